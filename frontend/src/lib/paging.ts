// Screen pages of search results: in a window with room for more than the site's page, one
// screen page shows several site pages.
import type { CatalogueItem, SearchResult } from '../api/bridge';

/** The site answers this many results per page; fewer means the last page. */
export const SITE_PAGE_SIZE = 8;
const MAX_SPAN = 3;
/** A result card's least width and the text below its picture, in rem (see .grid and .res-body). */
const CARD_MIN_REM = 13;
const CARD_BODY_REM = 7.5;
const GAP_PX = 16;

/** How many site pages fill a results area of this size: whole rows of cards that fit, at least one page. */
export function spanFor(width: number, height: number, remPx: number): number {
  if (!(width > 0 && height > 0 && remPx > 0)) return 1;
  const columns = Math.max(1, Math.floor((width + GAP_PX) / (CARD_MIN_REM * remPx + GAP_PX)));
  const cardWidth = (width - (columns - 1) * GAP_PX) / columns;
  const cardHeight = (cardWidth * 9) / 16 + CARD_BODY_REM * remPx;
  const rows = Math.max(1, Math.floor(height / (cardHeight + GAP_PX)));
  return Math.min(MAX_SPAN, Math.max(1, Math.ceil((columns * rows) / SITE_PAGE_SIZE)));
}

/** The site's page numbers behind one screen page. */
export function sitePages(screenPage: number, span: number): number[] {
  return Array.from({ length: span }, (_, i) => (screenPage - 1) * span + 1 + i);
}

export interface ScreenPage {
  items: CatalogueItem[];
  error: string | null;
  /** No page after this one: a site page came back short. */
  last: boolean;
}

/** The site pages' answers, in page order, as one screen page: up to the first short one, or the first error. */
export function joinPages(answers: readonly SearchResult[]): ScreenPage {
  const items: CatalogueItem[] = [];
  for (const answer of answers) {
    if (answer.error) return { items: [], error: answer.error, last: true };
    const got = Array.isArray(answer.items) ? answer.items : [];
    items.push(...got);
    if (got.length < SITE_PAGE_SIZE) return { items, error: null, last: true };
  }
  return { items, error: null, last: false };
}
