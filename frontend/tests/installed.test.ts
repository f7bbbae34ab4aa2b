// Arranging the installed view's entries.
import { expect, test } from 'vitest';
import type { InstalledDetail } from '../src/api/types';
import { arrangeInstalled, formatInstallDate, visibleRows } from '../src/lib/installed';

const detail = (name: string, size: number, installed_at: string | null, title?: string): InstalledDetail => ({
  name, size, installed_at, title, origin: 'manual',
});
const list = [
  detail('b', 30, '2026-01-02T00:00:00Z'),
  detail('a', 10, null, '坦克 Tank'),
  detail('c', 20, '2026-03-01T00:00:00Z'),
];

test.each([
  ['', 'name', ['b', 'a', 'c']],
  ['', 'size', ['b', 'c', 'a']],
  ['', 'date', ['c', 'b', 'a']],
  ['TANK', 'name', ['a']],
  ['  c ', 'name', ['c']],
  ['none', 'size', []],
] as const)('filter %j sorted by %s', (filter, sort, names) => {
  expect(arrangeInstalled(list, filter, sort).map((d) => d.name)).toEqual(names);
});

test('an unknown or unreadable date shows nothing', () => {
  expect(formatInstallDate(null)).toBe('');
  expect(formatInstallDate('yesterday')).toBe('');
  expect(formatInstallDate('2026-12-18T12:00:00Z')).toMatch(/^2026-12-1[89]$/);
});

// 100 rows 50 px apart, 2 rows of overscan.
test.each([
  ['the top of the list in view', 0, 400, { first: 0, end: 10 }],
  ['the list lower down the viewport', -120, 400, { first: 0, end: 8 }],
  ['scrolled to the middle', 2510, 400, { first: 48, end: 61 }],
  ['scrolled to the end', 4600, 400, { first: 90, end: 100 }],
  ['scrolled past the list', 9000, 400, { first: 100, end: 100 }],
  ['a viewport of no height', 1000, 0, { first: 18, end: 22 }],
] as const)('rows rendered with %s', (_what, viewTop, viewHeight, range) => {
  expect(visibleRows(100, 50, viewTop, viewHeight, 2)).toEqual(range);
});

test('an empty list renders nothing, and an unreadable viewport no more than the overscan', () => {
  expect(visibleRows(0, 50, 0, 400, 2)).toEqual({ first: 0, end: 0 });
  expect(visibleRows(100, 50, Number.NaN, 400, 2)).toEqual({ first: 0, end: 2 });
});
