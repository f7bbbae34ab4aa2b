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

export interface RowRange {
  first: number;
  /** One past the last row to render. */
  end: number;
}

/**
 * The rows of a list of equal rows `pitch` pixels apart (a row and the gap after it) that
 * a viewport shows, with `overscan` rows either side: the view renders only these, so a
 * list of thousands opens as fast as a short one. `viewTop` is the viewport's top as seen
 * from the list's top (negative while the list starts lower down the viewport).
 */
export function visibleRows(count: number, pitch: number, viewTop: number, viewHeight: number, overscan: number): RowRange {
  if (count <= 0) return { first: 0, end: 0 };
  if (!(pitch > 0) || !Number.isFinite(viewTop) || !Number.isFinite(viewHeight)) return { first: 0, end: Math.min(count, overscan) };
  const top = Math.floor(Math.max(0, viewTop) / pitch);
  const bottom = Math.ceil(Math.max(0, viewTop + Math.max(0, viewHeight)) / pitch);
  const first = Math.min(Math.max(0, top - overscan), count);
  const end = Math.min(count, Math.max(first, bottom + overscan));
  return { first, end };
}
