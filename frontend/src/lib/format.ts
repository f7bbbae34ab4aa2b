// Display rules for sizes, speeds and time left.

const UNITS = ['B', 'KB', 'MB', 'GB', 'TB'];

function validCount(n: unknown): n is number {
  return typeof n === 'number' && Number.isFinite(n) && n >= 0;
}

/** "0 B", "512 B", "1.50 KB", "12.3 MB", "123 MB" (binary units). */
export function formatBytes(bytes: unknown): string {
  if (!validCount(bytes)) return '0 B';
  if (bytes < 1024) return `${Math.floor(bytes)} B`;
  let value = bytes;
  let unit = 0;
  while (value >= 1024 && unit < UNITS.length - 1) {
    value /= 1024;
    unit += 1;
  }
  // Rounding can push a value to the next unit's threshold: 1023.99 KB -> "1.00 MB".
  let digits = value >= 100 ? 0 : value >= 10 ? 1 : 2;
  if (Number(value.toFixed(digits)) >= 1024 && unit < UNITS.length - 1) {
    value /= 1024;
    unit += 1;
    digits = 2;
  }
  return `${value.toFixed(digits)} ${UNITS[unit]}`;
}

/** Bytes per second as "1.20 MB/s"; nothing measured yet gives "—". */
export function formatSpeed(bytesPerSecond: unknown): string {
  if (!validCount(bytesPerSecond) || bytesPerSecond === 0) return '—';
  return `${formatBytes(bytesPerSecond)}/s`;
}

/** Seconds as "45 秒", "3 分 05 秒", "2 小时 10 分"; null beyond any sensible estimate. */
export function formatDuration(seconds: number): string | null {
  if (!Number.isFinite(seconds) || seconds < 0) return null;
  const s = Math.ceil(seconds);
  if (s < 60) return `${s} 秒`;
  if (s < 3600) {
    const m = Math.floor(s / 60);
    return `${m} 分 ${String(s % 60).padStart(2, '0')} 秒`;
  }
  const h = Math.floor(s / 3600);
  if (h >= 100) return '超过 99 小时';
  return `${h} 小时 ${Math.floor((s % 3600) / 60)} 分`;
}

/** Time left for a transfer, or null when it cannot be estimated. */
export function formatTimeLeft(downloaded: number, total: number, speed: number): string | null {
  if (!validCount(downloaded) || !validCount(total) || !validCount(speed)) return null;
  if (total === 0 || speed === 0 || downloaded >= total) return null;
  return formatDuration((total - downloaded) / speed);
}

/** Whole percent for a 0..1 fraction, clamped. */
export function formatPercent(fraction: number): string {
  if (!Number.isFinite(fraction)) return '0%';
  return `${Math.floor(Math.min(1, Math.max(0, fraction)) * 100)}%`;
}
