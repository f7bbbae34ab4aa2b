// The built page as a keyboard user and an assistive tool meet it: an automatic audit of every
// view, the keyboard walk, where focus goes after actions, the search states and the toasts.
import { mkdir, readFile } from 'node:fs/promises';
import { createRequire } from 'node:module';
import type { Page } from 'playwright-core';
import { join } from 'node:path';
import { afterAll, afterEach, beforeAll, describe, expect, test } from 'vitest';
import type { Settings } from '../src/api/types';
import { calls, pageErrors, SHOTS, startHarness, type Harness } from './support/harness';

let h: Harness;
let axeSource = '';
const open: Page[] = [];

beforeAll(async () => {
  h = await startHarness();
  await mkdir(SHOTS, { recursive: true });
  axeSource = await readFile(createRequire(import.meta.url).resolve('axe-core/axe.min.js'), 'utf8');
});
afterAll(async () => h?.close());
afterEach(async () => {
  for (const page of open.splice(0)) {
    expect(pageErrors(page)).toEqual([]);
    await page.close();
  }
});

async function launcher(options: Parameters<Harness['open']>[0] = {}): Promise<Page> {
  const page = await h.open(options);
  open.push(page);
  return page;
}

const appearance = (theme: string) => ({ appearance: { theme } }) as unknown as Partial<Settings>;
const go = (page: Page, route: string) => page.click(`[data-route=${route}]`);
const card = (page: Page, title: string) => page.locator('.res-card', { hasText: title });
const standIn = <T>(page: Page, fn: (c: NonNullable<Window['__kelStandIn']>) => T) =>
  page.evaluate(`(${fn.toString()})(window.__kelStandIn)`) as Promise<T>;
const focused = (page: Page) =>
  page.evaluate(() => {
    const el = document.activeElement as HTMLElement | null;
    return el ? `${el.tagName.toLowerCase()}${el.className ? `.${String(el.className).split(' ')[0]}` : ''}:${el.getAttribute('aria-label') ?? el.textContent?.trim().slice(0, 30)}` : 'none';
  });

/** Critical and serious findings of the audit, one line per element. */
async function audit(page: Page): Promise<string[]> {
  if (!(await page.evaluate(() => 'axe' in window))) await page.addScriptTag({ content: axeSource });
  return page.evaluate(async () => {
    const axe = (window as unknown as { axe: { run(c: Document): Promise<{ violations: { id: string; impact: string; nodes: { target: string[]; failureSummary: string }[] }[] }> } }).axe;
    const { violations } = await axe.run(document);
    return violations
      .filter((v) => v.impact === 'critical' || v.impact === 'serious')
      .flatMap((v) => v.nodes.map((n) => `${v.id}: ${n.target.join(' ')} — ${n.failureSummary.split('\n').slice(1, 2).join('')}`));
  });
}

/** Shown texts with Chinese characters in them that are drawn smaller than 12 px. */
function smallChineseText(page: Page): Promise<string[]> {
  return page.evaluate(() => {
    const small: string[] = [];
    const walker = document.createTreeWalker(document.body, NodeFilter.SHOW_TEXT);
    for (let node = walker.nextNode(); node; node = walker.nextNode()) {
      const text = node.textContent?.trim() ?? '';
      const el = node.parentElement;
      if (!el || !/[\u4e00-\u9fff]/.test(text) || !el.checkVisibility({ opacityProperty: true, visibilityProperty: true })) continue;
      if (el.closest('.sr-only') || el.getBoundingClientRect().width <= 1) continue;
      const size = parseFloat(getComputedStyle(el).fontSize);
      if (size < 12) small.push(`${text} (${size}px)`);
    }
    return small;
  });
}

// Each view as a user reaches it, from a fresh start.
const VIEWS: [string, (page: Page) => Promise<void>][] = [
  ['home', (page) => page.waitForSelector('text=已就绪').then(() => undefined)],
  ['resources', async (page) => {
    await go(page, 'resources');
    await page.waitForSelector('.res-card:not(.skeleton)');
  }],
  ['resources-installed', async (page) => {
    await page.click('.segmented button:has-text("已安装")');
    await page.waitForSelector('.installed-item');
  }],
  ['blocked-dialog', async (page) => {
    await page.click('.segmented button:has-text("在线资源")');
    await card(page, '海陆空联合作战').getByRole('button', { name: /^安装/ }).click();
    await page.locator('dialog[open]').waitFor({ timeout: 10000 });
  }],
  ['downloads', async (page) => {
    await page.keyboard.press('Escape');
    await page.locator('dialog[open]').waitFor({ state: 'detached' });
    await card(page, '机械狂潮 MechWar').getByRole('button', { name: /^安装/ }).click();
    await go(page, 'downloads');
    await page.waitForSelector('.task[data-status=downloading]');
    await standIn(page, (c) => c.pause());
  }],
  ['settings', async (page) => {
    await go(page, 'settings');
    await page.waitForSelector('.settings-card');
  }],
  ['close-dialog', async (page) => {
    await standIn(page, (c) => c.attemptClose());
    await page.locator('dialog[open]').waitFor();
  }],
];

describe('the audit', () => {
  test.each([
    ['light', 1280], ['dark', 1280], ['light', 640], ['dark', 640],
  ] as const)('finds nothing critical or serious in any view, %s theme, %d px wide', async (theme, width) => {
    const page = await launcher({ seed: true, config: appearance(theme) });
    await page.setViewportSize({ width, height: 800 });
    // The audit reads colours over several frames: the theme must not change under it.
    await page.waitForFunction((t) => document.documentElement.dataset.theme === t, theme);
    const findings: Record<string, string[]> = {};
    for (const [view, reach] of VIEWS) {
      await reach(page);
      findings[view] = [...(await audit(page)), ...(await smallChineseText(page)).map((t) => `small text: ${t}`)];
      await page.screenshot({ path: join(SHOTS, `audit-${view}-${theme}-${width}.png`) });
    }
    expect(findings).toEqual(Object.fromEntries(VIEWS.map(([view]) => [view, []])));
  });

  // The worst images there are for each theme, as solid colours the audit can measure through
  // the veil and the panels.
  test.each([
    ['light', '#000'], ['dark', '#fff'],
  ] as const)('text stays readable over the worst background image in the %s theme at the least panel opacity', async (theme, worst) => {
    const page = await launcher({ config: { appearance: { theme, panel_opacity: 40 } } as never });
    await page.waitForFunction((t) => document.documentElement.dataset.theme === t, theme);
    for (const route of ['home', 'resources', 'settings']) {
      await go(page, route);
      await page.waitForSelector(`.view-${route}`);
      await page.evaluate((colour) => {
        const app = document.querySelector('.app')!;
        app.classList.add('has-bg');
        if (!app.querySelector('.app-bg')) app.insertAdjacentHTML('afterbegin', `<div class="app-bg" style="background:${colour}"></div><div class="app-veil"></div>`);
      }, worst);
      expect(await audit(page), route).toEqual([]);
    }
    await page.screenshot({ path: join(SHOTS, `audit-worst-background-${theme}.png`) });
  });

  test('the missing game, its install and a background image pass too', async () => {
    const page = await launcher({ gameInstalled: false, config: { appearance: { theme: 'dark', panel_opacity: 40 } } as never });
    await page.waitForSelector('text=未找到游戏');
    expect(await audit(page)).toEqual([]);
    await page.click('text=安装游戏');
    await page.waitForSelector('.install-progress[data-status=downloading]');
    await standIn(page, (c) => c.pause());
    expect(await audit(page)).toEqual([]);
    // The game's state is said once while it installs: no second chip, no busy button.
    expect(await page.locator('.hero .status-chip').count()).toBe(0);
    expect(await page.locator('.hero .btn-hero').count()).toBe(0);
    await page.screenshot({ path: join(SHOTS, 'audit-home-installing-dark.png') });
    // Stored opacities below the least the settings allow are raised to it.
    expect(await page.evaluate(() => getComputedStyle(document.documentElement).getPropertyValue('--panel-alpha'))).toBe('90%');
  });
});

describe('keyboard', () => {
  /** Tabs from the top through the whole page; answers each stop and what went wrong at it. */
  async function walk(page: Page) {
    // Every element gets a number, so that the stops and the controls compare one to one.
    await page.evaluate(() => {
      document.querySelectorAll<HTMLElement>('body *').forEach((el, i) => (el.dataset.w = String(i)));
    });
    const stops: string[] = [];
    const faults: string[] = [];
    for (let i = 0; i < 80; i++) {
      await page.keyboard.press('Tab');
      const stop = await page.evaluate(() => {
        const el = document.activeElement as HTMLElement;
        const ring = el.matches('.segmented input, .switch input') ? el.closest('label')! : el;
        const style = getComputedStyle(el.matches('.switch input') ? el.nextElementSibling! : ring);
        const app = document.querySelector('.app')!.getBoundingClientRect();
        return {
          key: el === document.body ? 'body' : `${el.dataset.w} ${el.outerHTML.replace(/ data-w="\d+"/g, '').slice(0, 70)}`,
          visible: el.matches(':focus-visible') && style.outlineStyle === 'solid' && parseFloat(style.outlineWidth) >= 2,
          frameMoved: window.scrollX !== 0 || window.scrollY !== 0 || app.top !== 0 || app.left !== 0,
        };
      });
      if (stops.includes(stop.key) || stop.key === 'body') break;
      stops.push(stop.key);
      if (!stop.visible) faults.push(`no visible ring: ${stop.key}`);
      if (stop.frameMoved) faults.push(`frame scrolled: ${stop.key}`);
    }
    return { stops, faults };
  }

  test.each([
    ['home', '.hero'],
    ['resources', '.res-card:not(.skeleton)'],
    ['settings', '.settings-card'],
  ] as const)('reaches every control of %s in order, each with a visible ring, without moving the frame', async (route, shown) => {
    for (const width of [1000, 640]) {
      const page = await launcher();
      await page.setViewportSize({ width, height: 400 });
      // Opened on the screen itself, so that no click has set where Tab starts.
      await page.evaluate((r) => (location.hash = `#${r}`), route);
      await page.reload();
      await page.waitForSelector(shown);
      await page.waitForFunction(() => window.__kelStandIn?.calls.some((c) => c.method === 'list_installed'));
      const { stops, faults } = await walk(page);
      expect(faults).toEqual([]);
      // Every enabled control is a stop, in document order, the skip link first.
      const controls = await page.evaluate(() =>
        [...document.querySelectorAll<HTMLElement>('a[href], button, input, [tabindex="0"]')]
          .filter((el) => !(el as HTMLButtonElement).disabled && el.checkVisibility({ visibilityProperty: true }) && !el.closest('dialog'))
          .filter((el) => !(el instanceof HTMLInputElement && el.type === 'radio' && !el.checked))
          .map((el) => `${el.dataset.w} ${el.outerHTML.replace(/ data-w="\d+"/g, '').slice(0, 70)}`),
      );
      expect(stops).toEqual(controls);
      expect(stops[0]).toContain('skip-link');
      await page.close();
      open.splice(open.indexOf(page), 1);
    }
  });

  test('the skip link leads past the title bar and the navigation', async () => {
    const page = await launcher();
    await page.keyboard.press('Tab');
    expect(await focused(page)).toBe('a.skip-link:跳到主要内容');
    expect(await page.locator('.skip-link').evaluate((el) => el.getBoundingClientRect().top >= 0)).toBe(true);
    await page.keyboard.press('Enter');
    expect(await page.evaluate(() => document.activeElement?.id)).toBe('content');
    expect(await page.evaluate(() => location.hash)).not.toBe('#content'); // the fragment names the screen
    await page.keyboard.press('Tab');
    expect(await page.evaluate(() => !!document.activeElement?.closest('main'))).toBe(true);
  });

  test('each screen has one top heading and the frame its landmarks', async () => {
    const page = await launcher();
    for (const route of ['home', 'resources', 'downloads', 'settings']) {
      await go(page, route);
      await page.waitForSelector(`.view-${route}`);
      expect(await page.locator('h1').count(), route).toBe(1);
    }
    expect(await page.locator('header.titlebar, nav[aria-label=主导航], main#content').count()).toBe(3);
  });

  test('the collapsed navigation keeps its names and shows them as tooltips', async () => {
    const page = await launcher();
    await page.setViewportSize({ width: 640, height: 480 });
    for (const name of ['首页', '模组与地图', '下载', '设置']) expect(await page.getByRole('button', { name, exact: true }).count()).toBe(1);
    const tip = page.locator('[data-route=downloads] .nav-label');
    expect(await tip.evaluate((el) => getComputedStyle(el).opacity)).toBe('0');
    await page.hover('[data-route=downloads]');
    await expect.poll(() => tip.evaluate((el) => getComputedStyle(el).opacity)).toBe('1');
    const [nav, label] = await Promise.all([
      page.locator('.sidenav').boundingBox(), tip.boundingBox(),
    ]);
    expect(label!.x).toBeGreaterThan(nav!.x + nav!.width - 1);
  });

  test('focus after installing, removing, paging and closing a dialog', async () => {
    const page = await launcher();
    await go(page, 'resources');
    await page.waitForSelector('.res-card:not(.skeleton)');

    // Installing: focus stays on the card's button, which shows the new state.
    const mod = card(page, '钢铁洪流：重装部队扩展');
    await mod.getByRole('button', { name: /^安装/ }).focus();
    await page.keyboard.press('Enter');
    await mod.locator('.badge-installed').waitFor({ timeout: 10000 });
    expect(await focused(page)).toBe('button.btn:已安装 钢铁洪流：重装部队扩展');

    // Paging: the new page starts at the top with focus on its first result.
    await page.setViewportSize({ width: 1000, height: 420 });
    await page.getByRole('button', { name: '下一页' }).scrollIntoViewIfNeeded();
    expect(await page.evaluate(() => document.getElementById('content')!.scrollTop)).toBeGreaterThan(0);
    await page.getByRole('button', { name: '下一页' }).focus();
    await page.keyboard.press('Enter');
    await page.waitForSelector('text=第 2 页');
    await expect.poll(() => page.evaluate(() => document.activeElement?.querySelector('h3')?.textContent)).toBe('二战坦克大全');
    expect(await page.evaluate(() => document.getElementById('content')!.scrollTop)).toBe(0);

    // Removing: focus goes to the entry that took its place, then to the one before the last.
    await page.click('.segmented button:has-text("已安装")');
    await page.waitForSelector('.installed-item');
    for (const which of ['first', 'last'] as const) {
      const names = await page.locator('.btn-remove').evaluateAll((buttons) => buttons.map((b) => b.getAttribute('aria-label')!.replace(/^移除 /, '')));
      const [name, next] = which === 'first' ? [names[0], names[1]] : [names[names.length - 1], names[names.length - 2]];
      await page.getByRole('button', { name: `移除 ${name}` }).focus();
      await page.keyboard.press('Enter');
      await page.locator('dialog[open] button', { hasText: '移到回收站' }).click();
      await page.locator('dialog[open]').waitFor({ state: 'detached' });
      await expect.poll(() => focused(page)).toBe(`button.btn:移除 ${next}`);
    }

    // A dialog closed gives focus back to what opened it.
    await page.getByRole('button', { name: /^移除/ }).first().focus();
    await page.keyboard.press('Enter');
    await page.locator('dialog[open]').waitFor();
    const opener = await page.evaluate(() => document.querySelector('dialog[open]') && document.querySelector('.btn-remove')?.getAttribute('aria-label'));
    await page.keyboard.press('Escape');
    await page.locator('dialog[open]').waitFor({ state: 'detached' });
    expect(await focused(page)).toBe(`button.btn:${opener}`);
    expect(await calls(page, 'remove_resource')).toHaveLength(2);
  });

  test('pausing a download keeps focus on its row, on the button that continues it', async () => {
    const page = await launcher();
    await go(page, 'resources');
    await page.waitForSelector('.res-card:not(.skeleton)');
    await card(page, '机械狂潮 MechWar').getByRole('button', { name: /^安装/ }).click();
    await go(page, 'downloads');
    await page.getByRole('button', { name: '暂停 机械狂潮 MechWar' }).focus();
    await page.keyboard.press('Enter');
    await page.waitForSelector('.task >> text=已暂停');
    await expect.poll(() => focused(page)).toBe('button.btn:继续 机械狂潮 MechWar');
  });
});

describe('searching', () => {
  test('a slow search replaces what was shown; a superseded one is dropped; a short page ends paging', async () => {
    const page = await launcher();
    await go(page, 'resources');
    await page.waitForSelector('.res-card:not(.skeleton)');

    // Slow: only the loading state, no old results and none of their buttons.
    await standIn(page, (c) => c.holdSearches());
    await page.fill('input[type=search]', '钢铁');
    await page.press('input[type=search]', 'Enter');
    await page.waitForSelector('[data-testid=results-loading]');
    expect(await page.locator('.res-card:not(.skeleton)').count()).toBe(0);
    expect(await page.locator('.view-resources button', { hasText: /^安装|下一页/ }).count()).toBe(0);
    expect(await page.getAttribute('.results', 'aria-busy')).toBe('true');

    // Superseded: the newer search's answer comes first, the older one's after it, and is dropped.
    await page.fill('input[type=search]', '战争');
    await page.press('input[type=search]', 'Enter');
    await standIn(page, (c) => c.releaseSearches());
    await page.waitForSelector('.res-card:not(.skeleton)');
    await page.waitForTimeout(100);
    expect(await page.locator('.res-title').allTextContents()).toEqual(['现代战争 2.0 平衡补丁', '微缩战争 Mini Units']);

    // A page shorter than the site's page size is the last.
    expect(await page.getByRole('button', { name: '下一页' }).isDisabled()).toBe(true);
    await page.fill('input[type=search]', '');
    await page.press('input[type=search]', 'Enter');
    await page.waitForSelector('text=第 1 页');
    for (const expected of [2, 3]) {
      await page.getByRole('button', { name: '下一页' }).click();
      await page.waitForSelector(`text=第 ${expected} 页`);
    }
    expect(await page.locator('.res-card').count()).toBe(6);
    expect(await page.getByRole('button', { name: '下一页' }).isDisabled()).toBe(true);
  });

  test('a wide window fills with two site pages per page, and pages by them', async () => {
    const page = await launcher();
    await page.setViewportSize({ width: 1280, height: 800 });
    await go(page, 'resources');
    await page.waitForSelector('.res-card:not(.skeleton)');
    expect(await page.locator('.res-card').count()).toBe(16);
    expect(await calls(page, 'search_mods')).toEqual([['', 1], ['', 2]]);
    await page.getByRole('button', { name: '下一页' }).click();
    await page.waitForSelector('text=第 2 页');
    await expect.poll(() => page.locator('.res-card:not(.skeleton)').count()).toBe(6);
    expect((await calls(page, 'search_mods')).slice(2)).toEqual([['', 3], ['', 4]]);
    expect(await page.getByRole('button', { name: '下一页' }).isDisabled()).toBe(true);
  });

  test('an error replaces the results, and a slow retry replaces the error', async () => {
    const page = await launcher();
    await go(page, 'resources');
    await page.waitForSelector('.res-card:not(.skeleton)');
    await page.fill('input[type=search]', '断网');
    await page.press('input[type=search]', 'Enter');
    await page.waitForSelector('[role=alert] >> text=无法连接资源站，请检查网络后重试');
    expect(await page.locator('.res-card').count()).toBe(0);
    await standIn(page, (c) => c.holdSearches());
    await page.click('.empty-error button:has-text("重试")');
    await page.waitForSelector('[data-testid=results-loading]');
    expect(await page.locator('.empty-error').count()).toBe(0);
    await standIn(page, (c) => c.releaseSearches());
    await page.waitForSelector('.empty-error');
  });
});

describe('toasts', () => {
  test('name the item, show three at most and queue the rest, and never cover a control', async () => {
    const page = await launcher();
    await go(page, 'resources');
    await page.waitForSelector('.res-card:not(.skeleton)');
    await page.setViewportSize({ width: 900, height: 600 });
    for (let i = 1; i <= 5; i++) await page.evaluate((n) => window.dispatchEvent(new CustomEvent('kel:toast', { detail: { message: `出错了 ${n}`, kind: 'error' } })), i);
    await page.waitForSelector('.toast-more >> text=还有 2 条通知');
    expect(await page.locator('.toast').allTextContents()).toEqual(['出错了 1', '出错了 2', '出错了 3']);

    // Checked on the real layout: no toast box meets the box of any other control.
    const overlaps = () => page.evaluate(() => {
      const boxes = [...document.querySelectorAll('.toast')].map((t) => t.getBoundingClientRect());
      const main = document.getElementById('content')!.getBoundingClientRect();
      const hits: string[] = [];
      for (const el of document.querySelectorAll('button, input, a[href], [role=progressbar]')) {
        if (el.closest('.toasts')) continue;
        // What the content scrolls out of its box is not on screen.
        const box = el.getBoundingClientRect();
        const clip = el.closest('#content') ? main : box;
        const r = { left: Math.max(box.left, clip.left), right: Math.min(box.right, clip.right), top: Math.max(box.top, clip.top), bottom: Math.min(box.bottom, clip.bottom) };
        if (r.right <= r.left || r.bottom <= r.top) continue;
        if (boxes.some((b) => r.left < b.right && b.left < r.right && r.top < b.bottom && b.top < r.bottom)) hits.push(el.outerHTML.slice(0, 60));
      }
      return hits;
    });
    const content = page.locator('#content');
    for (const scroll of [0, 10000]) {
      await content.evaluate((el, y) => el.scrollTo(0, y), scroll);
      expect(await overlaps()).toEqual([]);
    }
    await page.screenshot({ path: join(SHOTS, 'toasts-queued-light.png') });

    // Errors stay until dismissed; the queued ones then follow.
    await page.waitForTimeout(300);
    await page.locator('.toast-close').first().click();
    expect(await page.locator('.toast').allTextContents()).toEqual(['出错了 2', '出错了 3', '出错了 4']);
    for (let i = 0; i < 3; i++) await page.locator('.toast-close').first().click();
    expect(await page.locator('.toast').allTextContents()).toEqual(['出错了 5']);
    await page.locator('.toast-close').first().click();

    // A finished download is named; the back end's plain "下载完成" is not shown beside it, and the
    // success toast goes by itself.
    await card(page, '钢铁洪流：重装部队扩展').getByRole('button', { name: /^安装/ }).click();
    await page.waitForSelector('.toast >> text=「钢铁洪流：重装部队扩展」下载完成', { timeout: 10000 });
    expect(await page.locator('.toast').allTextContents()).toEqual(['「钢铁洪流：重装部队扩展」下载完成']);
    expect(await overlaps()).toEqual([]);
    await page.locator('.toast').waitFor({ state: 'detached', timeout: 10000 });
  });
});

describe('appearance', () => {
  test('"跟随系统" follows the system setting as it changes; the default stays light', async () => {
    const page = await launcher();
    const theme = () => page.evaluate(() => document.documentElement.dataset.theme);
    await page.emulateMedia({ colorScheme: 'dark' });
    expect(await theme()).toBe('light');
    await go(page, 'settings');
    await page.click('label:has-text("跟随系统")');
    await expect.poll(theme).toBe('dark');
    await page.emulateMedia({ colorScheme: 'light' });
    await expect.poll(theme).toBe('light');
    await page.emulateMedia({ colorScheme: 'dark' });
    await expect.poll(theme).toBe('dark');
    await expect.poll(() => standIn(page, (c) => c.config().appearance?.theme)).toBe('system');
  });

  test('the indeterminate bar always moves, and stands still when motion is to be reduced', async () => {
    const page = await launcher();
    await go(page, 'resources');
    await page.waitForSelector('.res-card:not(.skeleton)');
    await card(page, '星际舰队（太空单位包）').getByRole('button', { name: /^安装/ }).click();
    await go(page, 'downloads');
    const fill = page.locator('.progress.is-indeterminate .progress-fill');
    await fill.waitFor();
    const look = () => fill.evaluate((el) => ({ name: getComputedStyle(el).animationName, image: getComputedStyle(el).backgroundImage }));
    expect((await look()).name).toBe('none');
    await page.emulateMedia({ reducedMotion: 'no-preference' });
    expect((await look()).name).toBe('indeterminate');
    // Bright segments repeat at half the bar's width, so a part of the bar is lit at every moment.
    expect(await fill.evaluate((el) => getComputedStyle(el).backgroundSize)).toBe('50% 100%');
    expect((await look()).image).toMatch(/linear-gradient/);
  });

  test('the home tiles open the installed mods, the installed maps and the downloads', async () => {
    const page = await launcher();
    await page.waitForSelector('text=已就绪');
    for (const [tile, expected] of [['已安装模组', '现代战争 2.0 平衡补丁'], ['已安装地图', '中央高地']] as const) {
      await go(page, 'home');
      await page.click(`.stat:has-text("${tile}")`);
      await page.waitForSelector(`.installed-item >> text=${expected}`);
    }
    await go(page, 'home');
    await page.click('.stat:has-text("进行中的下载")');
    await page.waitForSelector('.view-downloads');
    // The root is the install folder here, so only two locations are shown, each in full on pointing.
    await go(page, 'home');
    expect(await page.locator('.path-card .card-label').allTextContents()).toEqual(['安装目录', '可执行文件']);
    expect(await page.locator('.path-value').first().getAttribute('title')).toBe('D:\\RustedWarfare');
  });
});
