// Arranging the installed view's entries.
import { expect, test } from 'vitest';
import type { InstalledDetail } from '../src/api/types';
import { arrangeInstalled, formatInstallDate } from '../src/lib/installed';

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
