// Display rules of the installed view.
import type { InstalledDetail } from '../api/types';

export type InstalledSort = 'name' | 'date' | 'size';

/** The entries to show: those whose title or folder name holds the filter, in the chosen order. */
export function arrangeInstalled(details: readonly InstalledDetail[], filter: string, sort: InstalledSort): InstalledDetail[] {
  const needle = filter.trim().toLowerCase();
  const shown = needle
    ? details.filter((d) => d.name.toLowerCase().includes(needle) || (d.title ?? '').toLowerCase().includes(needle))
    : [...details];
  if (sort === 'date') shown.sort((a, b) => (b.installed_at ?? '').localeCompare(a.installed_at ?? ''));
  else if (sort === 'size') shown.sort((a, b) => b.size - a.size);
  return shown;
}

/** "2026-12-18" in the user's own time zone; empty for an unknown date. */
export function formatInstallDate(iso: string | null): string {
  if (!iso) return '';
  const date = new Date(iso);
  if (Number.isNaN(date.getTime())) return '';
  const pad = (n: number) => String(n).padStart(2, '0');
  return `${date.getFullYear()}-${pad(date.getMonth() + 1)}-${pad(date.getDate())}`;
}
