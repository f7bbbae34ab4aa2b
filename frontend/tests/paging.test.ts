import { describe, expect, test } from 'vitest';
import type { CatalogueItem } from '../src/api/types';
import { joinPages, sitePages, spanFor } from '../src/lib/paging';

const items = (n: number, from = 0) =>
  Array.from({ length: n }, (_, i) => ({ title: `t${from + i}`, kind: 'mod', folder: `t${from + i}`, installed: false }) as CatalogueItem);

describe('site pages per screen page', () => {
  test.each([
    ['the launcher at its opening size', 760, 560, 1],
    ['1280 by 800', 1040, 760, 2],
    ['maximized at 1920 by 1080', 1690, 1040, 3],
    ['a narrow window', 420, 360, 1],
    ['no layout yet', 0, 0, 1],
  ])('%s', (_what, width, height, span) => expect(spanFor(width, height, 14)).toBe(span));

  test('screen page 2 of two site pages each is site pages 3 and 4', () => {
    expect(sitePages(2, 2)).toEqual([3, 4]);
    expect(sitePages(1, 1)).toEqual([1]);
  });
});

describe('joining site pages', () => {
  test('full pages join, and a short one is the last', () => {
    expect(joinPages([{ items: items(8), error: null }, { items: items(8, 8), error: null }])).toMatchObject({ last: false });
    const short = joinPages([{ items: items(8), error: null }, { items: items(3, 8), error: null }]);
    expect(short).toMatchObject({ last: true, error: null });
    expect(short.items).toHaveLength(11);
  });

  test('nothing after a short page counts, and an error stands for the whole page', () => {
    expect(joinPages([{ items: items(2), error: null }, { items: items(8, 2), error: null }]).items).toHaveLength(2);
    expect(joinPages([{ items: items(8), error: null }, { items: [], error: '网络请求失败：超时' }])).toEqual({
      items: [], error: '网络请求失败：超时', last: true,
    });
  });
});
