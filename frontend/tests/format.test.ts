import { describe, expect, test } from 'vitest';
import { formatBytes, formatDuration, formatPercent, formatSpeed, formatTimeLeft } from '../src/lib/format';

describe('sizes', () => {
  test.each([
    [0, '0 B'],
    [1023, '1023 B'],
    [1024, '1.00 KB'],
    [1536, '1.50 KB'],
    [10 * 1024 * 1024 + 300 * 1024, '10.3 MB'],
    [123.4 * 1024 * 1024, '123 MB'],
    // Rounding up must not show "1024 KB".
    [1024 * 1024 - 1, '1.00 MB'],
    [3 * 1024 ** 3, '3.00 GB'],
    [-5, '0 B'],
    [Number.NaN, '0 B'],
    ['12' as unknown as number, '0 B'],
  ])('%s bytes -> %s', (bytes, text) => expect(formatBytes(bytes)).toBe(text));
});

describe('speeds', () => {
  test.each([
    [0, '—'],
    [512, '512 B/s'],
    [1.2 * 1024 * 1024, '1.20 MB/s'],
    [Number.POSITIVE_INFINITY, '—'],
  ])('%s B/s -> %s', (bps, text) => expect(formatSpeed(bps)).toBe(text));
});

describe('time left', () => {
  test.each([
    [0, 1000, 100, '10 秒'],
    [0, 1000, 300, '4 秒'],
    [0, 185, 1, '3 分 05 秒'],
    [0, 2 * 3600 + 10 * 60, 1, '2 小时 10 分'],
    [0, 500 * 3600, 1, '超过 99 小时'],
  ])('%s of %s at %s B/s -> %s', (done, total, speed, text) => expect(formatTimeLeft(done, total, speed)).toBe(text));

  test.each([
    ['unknown size', 10, 0, 100],
    ['no speed measured', 10, 100, 0],
    ['finished', 100, 100, 50],
    ['past the total', 120, 100, 50],
  ])('none when %s', (_why, done, total, speed) => expect(formatTimeLeft(done, total, speed)).toBeNull());

  test('a fraction of a second counts as one second', () => expect(formatDuration(0.2)).toBe('1 秒'));
});

test('percent is whole and clamped', () => {
  expect([formatPercent(0.999), formatPercent(1.5), formatPercent(-1), formatPercent(Number.NaN)]).toEqual(['99%', '100%', '0%', '0%']);
});
