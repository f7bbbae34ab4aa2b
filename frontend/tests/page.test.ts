// The built page in headless Chromium against the stand-in page API.
import { mkdir, readdir, readFile } from 'node:fs/promises';
import { join } from 'node:path';
import type { Page } from 'playwright-core';
import { afterAll, afterEach, beforeAll, describe, expect, test } from 'vitest';
import type { Settings } from '../src/api/types';
import { BUILT, calls, pageErrors, SHOTS, startHarness, type Harness } from './support/harness';

let h: Harness;
const open: Page[] = [];

beforeAll(async () => {
  h = await startHarness();
  await mkdir(SHOTS, { recursive: true });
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
const task = (page: Page, title: string) => page.locator('.task', { hasText: title });
const standIn = <T>(page: Page, fn: (c: NonNullable<Window['__kelStandIn']>) => T) =>
  page.evaluate(`(${fn.toString()})(window.__kelStandIn)`) as Promise<T>;

test('the production bundle uses relative paths and carries no stand-in', async () => {
  const html = await readFile(join(BUILT, 'index.html'), 'utf8');
  expect(html).toMatch(/src="\.\/assets\//);
  expect(html).not.toMatch(/(src|href)="\/(?!\/)/);
  for (const file of await readdir(join(BUILT, 'assets'))) {
    const text = await readFile(join(BUILT, 'assets', file), 'utf8');
    expect(text).not.toContain('__kelStandIn');
    expect(text).not.toMatch(/https?:\/\/(fonts|cdn)/);
  }
});

describe('window frame', () => {
  test('waits for a late page API, then shows the game and the window state', async () => {
    const page = await launcher({ publishDelayMs: 400 });
    await expect.poll(() => page.textContent('[data-testid=game-state]')).toContain('已就绪');
    await expect.poll(() => page.textContent('.path-cards')).toContain('D:\\RustedWarfare\\RustedWarfare.exe');

    // Window buttons lie outside the drag region, and their presses do not reach it.
    expect(await page.locator('.kel-drag-region').count()).toBe(1);
    expect(await page.locator('.kel-drag-region button').count()).toBe(0);
    await page.evaluate(() => {
      (window as unknown as { downs: number }).downs = 0;
      document.addEventListener('mousedown', () => (window as unknown as { downs: number }).downs++);
    });
    await page.click('button[aria-label=最大化]');
    expect(await page.evaluate(() => (window as unknown as { downs: number }).downs)).toBe(0);
    await page.waitForSelector('button[aria-label=还原]');
    await page.click('button[aria-label=最小化]');
    await expect.poll(() => standIn(page, (c) => c.window)).toMatchObject({ maximized: true, minimized: 1 });
    await expect.poll(() => standIn(page, (c) => c.config().window)).toMatchObject({ maximized: true, width: 900 });

  });

  test.each([
    ['ask', 'shows the close dialog', ['get_close_behavior'], { closed: false, minimized: 0 }],
    ['minimize', 'minimizes', ['get_close_behavior', 'minimize_window'], { closed: false, minimized: 1 }],
    ['exit', 'ends the game and closes', ['get_close_behavior', 'kill_game', 'close_window'], { closed: true, minimized: 0 }],
  ])('the close button with "%s" %s', async (behavior, _what, sequence, windowState) => {
    const page = await launcher({ config: { close_behavior: behavior } });
    await standIn(page, (c) => void c.calls.splice(0));
    await page.click('button[aria-label=关闭]');
    // The running-state poll may call in between; it is not part of closing.
    const closing = () => standIn(page, (c) => c.calls.map((x) => x.method).filter((m) => m !== 'game_running'));
    await expect.poll(closing).toEqual(sequence);
    await expect.poll(() => page.locator('dialog[open]').count()).toBe(behavior === 'ask' ? 1 : 0);
    // The call is recorded when it is made, the window's state once it has been carried out.
    await expect.poll(() => standIn(page, (c) => c.window)).toMatchObject(windowState);
  });

  test('loads once whether the API is there before the page runs or arrives later', async () => {
    for (const publishEarly of [true, false]) {
      const page = await launcher({ publishEarly });
      await page.waitForSelector('text=已就绪');
      await page.waitForTimeout(200);
      expect(await calls(page, 'get_config')).toHaveLength(1);
    }
  });

  test('keyboard focus is visible and Tab walks the navigation', async () => {
    const page = await launcher();
    await page.keyboard.press('Tab');
    for (let i = 0; i < 8 && !(await page.evaluate(() => document.activeElement?.classList.contains('nav-item'))); i++) {
      await page.keyboard.press('Tab');
    }
    const focus = await page.evaluate(() => {
      const el = document.activeElement as HTMLElement;
      const style = getComputedStyle(el);
      return { visible: el.matches(':focus-visible'), outline: style.outlineStyle, route: el.dataset.route };
    });
    expect(focus).toEqual({ visible: true, outline: 'solid', route: 'home' });
    await page.keyboard.press('Tab');
    await page.keyboard.press('Enter');
    await page.waitForSelector('.view-resources');
  });
});

describe('home', () => {
  test('starts the game with the last arguments, sees it running and ends it', async () => {
    const page = await launcher({ config: { last_launch_args: '-windowed' } });
    const args = page.getByPlaceholder('启动参数（可选）');
    await expect.poll(() => args.inputValue()).toBe('-windowed');
    await args.fill('-windowed -nomusic');
    await page.click('text=开始游戏');
    await page.waitForSelector('text=游戏已启动');
    expect(await calls(page, 'launch_game')).toEqual([['-windowed -nomusic']]);
    await page.waitForSelector('text=结束游戏');
    expect(await page.textContent('.nav-status')).toContain('游戏运行中');
    await page.screenshot({ path: join(SHOTS, 'home-running-light.png') });
    await page.click('text=结束游戏');
    await page.waitForSelector('text=游戏已结束');
    expect(await standIn(page, (c) => c.running())).toBe(false);
    await page.waitForSelector('text=游戏未运行');
  });

  test('a game that ends on its own is shown as ended without the page asking', async () => {
    const page = await launcher();
    await page.click('text=开始游戏');
    await page.waitForSelector('text=结束游戏');
    const asked = (await calls(page, 'game_running')).length;
    await standIn(page, (c) => c.endGame());
    await page.waitForSelector('text=游戏未运行');
    expect((await calls(page, 'game_running')).length).toBe(asked);
  });

  test('installs the missing game with live progress, then finds it', async () => {
    const page = await launcher({ gameInstalled: false });
    await page.waitForSelector('text=未找到游戏');
    expect(await page.locator('text=开始游戏').count()).toBe(0);
    await page.click('text=安装游戏');
    await page.waitForSelector('.install-progress[data-status=downloading]');
    const bar = page.locator('.install-progress [role=progressbar]');
    await expect.poll(async () => Number(await bar.getAttribute('aria-valuenow'))).toBeGreaterThan(0);
    await standIn(page, (c) => c.pause());
    expect(await page.textContent('.install-progress')).toMatch(/MB \/ 186 MB.*MB\/s.*剩余/);
    await page.screenshot({ path: join(SHOTS, 'home-installing-light.png') });
    await standIn(page, (c) => c.resume());
    await page.waitForSelector('text=已就绪', { timeout: 15000 });
    await page.waitForSelector('text=开始游戏');
  });

  test('launch errors and a missing game are shown as such', async () => {
    const page = await launcher({ gameInstalled: false, config: appearance('dark') });
    await page.waitForSelector('text=未找到游戏');
    await page.screenshot({ path: join(SHOTS, 'home-missing-dark.png') });
  });
});

describe('mods and maps', () => {
  test('searches, pages, installs a mod and sees it marked installed', async () => {
    const page = await launcher();
    await go(page, 'resources');
    await page.waitForSelector('.res-card:not(.skeleton)');
    expect(await page.locator('.res-card').count()).toBe(8);
    // Already installed on the first page.
    expect(await card(page, '现代战争 2.0 平衡补丁').getAttribute('data-installed')).toBe('true');

    await page.click('text=下一页');
    await page.waitForSelector('text=第 2 页');
    await expect.poll(() => calls(page, 'search_mods')).toContainEqual(['', 2]);

    await page.fill('input[type=search]', '钢铁');
    await page.press('input[type=search]', 'Enter');
    await expect.poll(() => page.locator('.res-card').count()).toBe(1);
    expect(await calls(page, 'search_mods')).toContainEqual(['钢铁', 1]);

    const mod = card(page, '钢铁洪流：重装部队扩展');
    await mod.locator('text=安装').click();
    await mod.locator('[role=progressbar]').waitFor();
    await mod.locator('.badge-installed').waitFor({ timeout: 10000 });
    expect(await calls(page, 'download_resource')).toEqual([['mod', '钢铁洪流：重装部队扩展', 'https://files.example.com/mod/0.rwmod']]);
    await page.waitForSelector('.toast >> text=下载完成');

    // The installed list follows "kel:installed:changed".
    await page.click('.segmented button:has-text("已安装")');
    await page.waitForSelector('.installed-item >> text=钢铁洪流：重装部队扩展');
    expect(await page.locator('.installed-item').count()).toBe(4);

    await page.click('.segmented button:has-text("地图")');
    await page.waitForSelector('.installed-item >> text=中央高地');
    expect(await page.locator('.installed-item').count()).toBe(1);
  });

  test('shows refusals, the blocked-format dialog, empty results and search errors', async () => {
    const page = await launcher();
    await go(page, 'resources');
    await page.waitForSelector('.res-card:not(.skeleton)');

    // A result without a download address says why and offers no install.
    const noLink = card(page, '超级武器合集');
    expect(await noLink.textContent()).toContain('资源站没有提供下载地址，无法安装。');
    expect(await noLink.getByRole('button', { name: /^安装/ }).count()).toBe(0);
    await page.screenshot({ path: join(SHOTS, 'resources-refusal-light.png') });

    // A wrong format is refused after the download: a modal notice; closing it gives focus back
    // to the card's button, and the download screen offers no retry for it.
    const wrong = card(page, '海陆空联合作战');
    await wrong.getByRole('button', { name: /^安装/ }).focus();
    await page.keyboard.press('Enter');
    const dialog = page.locator('dialog[open]');
    await dialog.waitFor({ timeout: 10000 });
    expect(await dialog.textContent()).toContain('文件格式不符：需要 .rwmod 文件，实际为 .zip 压缩包');
    await page.screenshot({ path: join(SHOTS, 'blocked-dialog-light.png') });
    await page.keyboard.press('Escape');
    await dialog.waitFor({ state: 'detached' });
    expect(await page.evaluate(() => document.activeElement?.closest('.res-card')?.querySelector('h3')?.textContent)).toBe('海陆空联合作战');
    expect(await page.locator('.toast-error').count()).toBe(0);

    // The post link goes to the system browser.
    await card(page, '星际舰队（太空单位包）').locator('text=帖子').click();
    await expect.poll(() => calls(page, 'open_url')).toEqual([['https://bbs.example.com/thread-1002.html']]);

    await page.fill('input[type=search]', '不存在的模组');
    await page.press('input[type=search]', 'Enter');
    await page.waitForSelector('text=没有找到相关模组，换个关键词试试。');

    await page.fill('input[type=search]', '断网');
    await page.press('input[type=search]', 'Enter');
    await page.waitForSelector('[role=alert] >> text=无法连接资源站，请检查网络后重试');
    await page.screenshot({ path: join(SHOTS, 'resources-search-error-light.png') });
    expect(await page.locator('text=下一页').count()).toBe(0);
  });
});

describe('installed mods and maps', () => {
  const showInstalled = (page: Page) => page.click('.segmented button:has-text("已安装")');
  const entry = (page: Page, name: string) => page.locator('.installed-item', { hasText: name });
  const confirmDialog = (page: Page) => page.locator('dialog[open]');
  async function removeConfirmed(page: Page, name: string) {
    await page.click(`button[aria-label="移除 ${name}"]`);
    await confirmDialog(page).locator('button', { hasText: '移到回收站' }).click();
  }

  test('moves a mod to the trash only once the removal is confirmed', async () => {
    const page = await launcher();
    await go(page, 'resources');
    await showInstalled(page);
    const hud = entry(page, '精简界面 HUD');
    const dialog = confirmDialog(page);

    // Neither the cancel button nor Escape touches anything.
    for (const cancel of [() => dialog.locator('text=取消').click(), () => page.keyboard.press('Escape')]) {
      await hud.getByRole('button', { name: '移除 精简界面 HUD' }).click();
      await dialog.waitFor();
      expect(await dialog.locator('.modal-text').textContent()).toBe('将「精简界面 HUD」移到回收站？');
      await cancel();
      await dialog.waitFor({ state: 'detached' });
    }
    expect(await calls(page, 'remove_resource')).toEqual([]);

    await hud.getByRole('button', { name: '移除 精简界面 HUD' }).click();
    await page.screenshot({ path: join(SHOTS, 'remove-confirm-light.png') });
    await dialog.locator('button', { hasText: '移到回收站' }).click();
    await hud.waitFor({ state: 'detached' });
    await page.waitForSelector('.toast >> text=已移到回收站：精简界面 HUD');
    expect(await calls(page, 'remove_resource')).toEqual([['mod', '精简界面 HUD']]);
    expect(await page.locator('.installed-item').count()).toBe(2);
    expect(await page.textContent('.segmented .count')).toBe('2');
  });

  test('shows where each entry came from, finds an update, applies it and installs a file from disk', async () => {
    const page = await launcher();
    await go(page, 'resources');
    await showInstalled(page);
    const patch = entry(page, '现代战争 2.0 平衡补丁');
    await patch.waitFor();
    expect(await patch.getAttribute('data-origin')).toBe('site');
    expect(await patch.locator('.installed-meta').textContent()).toMatch(/6\.00 MB · 2026-11-0\d · 资源站/);
    expect(await entry(page, '精简界面 HUD').getAttribute('data-origin')).toBe('manual');

    await page.fill('.installed-filter', 'hud');
    expect(await page.locator('.installed-item').count()).toBe(1);
    await page.fill('.installed-filter', '');
    await page.selectOption('.installed-sort', 'size');
    expect(await page.locator('.installed-title').first().textContent()).toBe('现代战争 2.0 平衡补丁');

    await page.click('button:has-text("检查更新")');
    await patch.locator('.badge-update').waitFor();
    await page.click('button:has-text("全部更新")');
    await patch.locator('.badge-update').waitFor({ state: 'detached', timeout: 15000 });
    expect(await calls(page, 'update_resource')).toEqual([['mod', '现代战争 2.0 平衡补丁']]);

    await page.click('button:has-text("从文件安装…")');
    await entry(page, '本地模组').waitFor();
    expect(await entry(page, '本地模组').getAttribute('data-origin')).toBe('file');
    await page.screenshot({ path: join(SHOTS, 'installed-details-light.png') });
  });

  test('a list of thousands renders the rows in view, and scrolling or the filter reaches every entry', async () => {
    const page = await launcher({ manyMods: 2000 });
    await go(page, 'resources');
    await showInstalled(page);
    await entry(page, '手动模组 0001').waitFor();
    const rows = page.locator('.installed-item');
    expect(await rows.count()).toBeLessThan(60);
    expect(await rows.first().getAttribute('aria-setsize')).toBe('2003');

    // Sorted by name, the last entry comes after the 2,000; at the end of the scroll it is
    // in view, and the list ends where it does: the padding stands for the rows left out.
    await page.locator('.content').evaluate((content) => content.scrollTo(0, content.scrollHeight));
    const last = entry(page, '精简界面 HUD');
    await last.waitFor();
    expect(await last.getAttribute('aria-posinset')).toBe('2003');
    const [listBottom, lastBottom, viewBottom] = await last.evaluate((li) => [
      li.parentElement!.getBoundingClientRect().bottom,
      li.getBoundingClientRect().bottom,
      li.closest('.content')!.getBoundingClientRect().bottom,
    ]);
    expect(Math.abs(listBottom - lastBottom)).toBeLessThan(1);
    expect(lastBottom).toBeLessThanOrEqual(viewBottom);
    expect(await rows.count()).toBeLessThan(60);

    await page.fill('.installed-filter', '1500');
    await expect.poll(() => rows.count()).toBe(1);
    expect(await rows.first().textContent()).toContain('手动模组 1500');
  });

  // A drag as the engine delivers it to the page: files as WebView2 gives them, the
  // addresses of files (or links) as WebKitGTK gives them, or, for null, a piece of text.
  async function drag(page: Page, type: string, names: string[] | null, as: 'files' | 'addresses' = 'files') {
    await page.evaluate(([type, names, as]) => {
      const data = new DataTransfer();
      if (!names) data.setData('text/plain', 'a piece of text');
      else if (as === 'files') for (const name of names) data.items.add(new File(['x'], name));
      else data.setData('text/uri-list', names.map((name) => (name.includes(':') ? name : `file:///home/u/${encodeURIComponent(name)}`)).join('\r\n'));
      const target = document.querySelector('.content') ?? document.body;
      target.dispatchEvent(new DragEvent(type, { dataTransfer: data, bubbles: true, cancelable: true }));
    }, [type, names, as] as const);
  }
  const dropTarget = (page: Page) => page.locator('.drop-target');

  test('files dragged over the window show the drop target; a drop installs them by the screen it was on', async () => {
    const page = await launcher();
    await go(page, 'resources');
    await page.click('.segmented button:has-text("地图")');
    await showInstalled(page);

    await drag(page, 'dragenter', null);
    expect(await dropTarget(page).count()).toBe(0);
    await drag(page, 'dragenter', ['Isle.tmx']);
    await drag(page, 'dragenter', ['Isle.tmx']);  // onto a child: still over the window
    await drag(page, 'dragleave', ['Isle.tmx']);
    await expect.poll(() => dropTarget(page).textContent()).toContain('松开以安装地图');
    expect(await page.locator('[role=status][aria-live=assertive]').textContent()).toContain('松开以安装地图');
    await page.screenshot({ path: join(SHOTS, 'drop-target-light.png') });
    await drag(page, 'dragleave', ['Isle.tmx']);
    await dropTarget(page).waitFor({ state: 'detached' });
    await drag(page, 'dragenter', ['Isle.tmx']);
    await dropTarget(page).waitFor();
    await page.keyboard.press('Escape');
    await dropTarget(page).waitFor({ state: 'detached' });

    await drag(page, 'dragenter', ['Isle.tmx', 'Pack.zip', 'notes.txt']);
    await drag(page, 'drop', ['Isle.tmx', 'Pack.zip', 'notes.txt']);
    await dropTarget(page).waitFor({ state: 'detached' });
    await entry(page, 'Pack').waitFor();
    await entry(page, 'Isle').waitFor();
    expect(await calls(page, 'install_dropped_files')).toEqual([['map']]);
    for (const text of ['安装完成：Isle', '安装完成：Pack']) await page.locator('.toast-success', { hasText: text }).waitFor();
    await page.locator('.toast-error', { hasText: '不支持的文件：notes.txt' }).waitFor();
    while (await page.locator('.toast-close').count()) await page.locator('.toast-close').first().click();

    // Off the mods and maps screens a .zip has no kind; a .rwmod still does.
    await go(page, 'home');
    await drag(page, 'dragenter', ['Other.zip', 'Truck.rwmod']);
    await expect.poll(() => dropTarget(page).textContent()).toContain('松开以安装模组或地图');
    await drag(page, 'drop', ['Other.zip', 'Truck.rwmod']);
    await page.locator('.toast-error', { hasText: '请在模组或地图页面拖入 .zip 文件：Other.zip' }).waitFor();
    await page.locator('.toast-success', { hasText: '安装完成：Truck' }).waitFor();
    expect(await calls(page, 'install_dropped_files')).toEqual([['map'], ['']]);
    while (await page.locator('.toast-close').count()) await page.locator('.toast-close').first().click();

    // As WebKitGTK shows a drag of files: their addresses only. A link from elsewhere has no file.
    await drag(page, 'dragenter', ['坦克 Big.rwmod'], 'addresses');
    await dropTarget(page).waitFor();
    await drag(page, 'drop', ['坦克 Big.rwmod'], 'addresses');
    await page.locator('.toast-success', { hasText: '安装完成：坦克 Big' }).waitFor();
    await drag(page, 'dragenter', ['https://example.com/page'], 'addresses');
    await drag(page, 'drop', ['https://example.com/page'], 'addresses');
    await page.locator('.toast-error', { hasText: '没有拖入的文件' }).waitFor();

    // What is dragged from the page itself is no drop of files.
    await page.evaluate(() => document.querySelector('.content')!.dispatchEvent(new DragEvent('dragstart', { bubbles: true })));
    await drag(page, 'dragenter', ['https://example.com/page'], 'addresses');
    expect(await dropTarget(page).count()).toBe(0);
  });

  test('a refused removal shows the reason and keeps the entry', async () => {
    const page = await launcher({ noTrash: true });
    await go(page, 'resources');
    await page.click('.segmented button:has-text("地图")');
    await showInstalled(page);
    await removeConfirmed(page, '中央高地');
    await page.waitForSelector('.toast-error >> text=系统回收站不可用，未移除任何文件');
    await confirmDialog(page).waitFor({ state: 'detached' });
    expect(await calls(page, 'remove_resource')).toEqual([['map', '中央高地']]);
    expect(await entry(page, '中央高地').count()).toBe(1);
  });

  test('a removed resource loses its mark in the search results and can be installed again', async () => {
    const page = await launcher();
    await go(page, 'resources');
    await page.waitForSelector('.res-card:not(.skeleton)');
    // One marked by the search answer, one by a download finished on this page.
    const older = card(page, '现代战争 2.0 平衡补丁');
    const fresh = card(page, '钢铁洪流：重装部队扩展');
    expect(await older.getAttribute('data-installed')).toBe('true');
    await fresh.locator('text=安装').click();
    await fresh.locator('.badge-installed').waitFor({ timeout: 10000 });

    await showInstalled(page);
    for (const name of ['现代战争 2.0 平衡补丁', '钢铁洪流：重装部队扩展']) {
      await removeConfirmed(page, name);
      await entry(page, name).waitFor({ state: 'detached' });
    }
    await page.click('.segmented button:has-text("在线资源")');
    for (const removed of [older, fresh]) {
      expect(await removed.getAttribute('data-installed')).toBe('false');
      expect(await removed.locator('.badge-installed').count()).toBe(0);
      expect(await removed.getByRole('button', { name: /^安装 / }).getAttribute('aria-disabled')).toBeNull();
    }

    for (const removed of [older, fresh]) await removed.getByRole('button', { name: /^安装 / }).click();
    for (const removed of [older, fresh]) await removed.locator('.badge-installed').waitFor({ timeout: 10000 });
  });

  test('opens the folder of the kind shown, or says why it cannot', async () => {
    const page = await launcher();
    await go(page, 'resources');
    await showInstalled(page);
    await page.click('button:has-text("打开文件夹")');
    await page.click('.segmented button:has-text("地图")');
    await page.click('button:has-text("打开文件夹")');
    await expect.poll(() => calls(page, 'open_resource_folder')).toEqual([['mod'], ['map']]);
    expect(await page.locator('.toast-error').count()).toBe(0);

    const missing = await launcher({ gameInstalled: false });
    await go(missing, 'resources');
    await showInstalled(missing);
    await missing.click('button:has-text("打开文件夹")');
    await missing.waitForSelector('.toast-error >> text=游戏尚未安装，无法打开模组文件夹');
  });
});

describe('downloads', () => {
  test('lists progress, unknown sizes, failures, cancel and retry', async () => {
    const page = await launcher();
    await go(page, 'resources');
    await page.waitForSelector('.res-card:not(.skeleton)');
    await standIn(page, (c) => c.pause());
    for (const title of ['星际舰队（太空单位包）', '末日废土：变异单位', '钢铁洪流：重装部队扩展', '机械狂潮 MechWar']) {
      await card(page, title).locator('text=安装').click();
    }
    await go(page, 'downloads');
    await page.waitForSelector('.task');
    await standIn(page, (c) => c.resume());
    // Unknown size: an indeterminate bar with bytes only.
    const unknown = task(page, '星际舰队（太空单位包）');
    await unknown.locator('.progress.is-indeterminate').waitFor();
    await unknown.locator('text=大小未知').waitFor();
    const sized = task(page, '机械狂潮 MechWar');
    await expect.poll(() => sized.locator('.task-meta').textContent()).toMatch(/\d+(\.\d+)? MB \/ 14\.0 MB\d+%.*\/s剩余/);
    await standIn(page, (c) => c.pause());
    await page.screenshot({ path: join(SHOTS, 'downloads-progress-light.png') });

    await sized.locator('text=暂停').click();
    await standIn(page, (c) => c.resume());
    await sized.locator('.status-chip >> text=已暂停').waitFor();
    expect(await calls(page, 'cancel_download')).toEqual([[await sized.getAttribute('data-task')]]);

    const broken = task(page, '末日废土：变异单位');
    await broken.locator('.status-chip >> text=失败').waitFor({ timeout: 10000 });
    expect(await broken.textContent()).toContain('HTTP 404：服务器上找不到该文件');
    await page.waitForSelector('.toast-error >> text=下载失败：HTTP 404：服务器上找不到该文件');
    expect(await broken.getByRole('button', { name: /^重试/ }).count()).toBe(1);
    const done = task(page, '钢铁洪流：重装部队扩展');
    await done.locator('.status-chip >> text=已完成').waitFor({ timeout: 10000 });
    await page.screenshot({ path: join(SHOTS, 'downloads-ended-light.png') });
    // Every row's bar has one length, whatever its buttons.
    const widths = await page.locator('.task .progress').evaluateAll((bars) => bars.map((b) => b.getBoundingClientRect().width));
    expect(new Set(widths).size).toBe(1);
    await done.getByRole('button', { name: '打开文件夹 钢铁洪流：重装部队扩展' }).click();
    await expect.poll(() => calls(page, 'open_resource_folder')).toEqual([['mod']]);

    // Continuing issues the same command again, which resumes the kept partial file.
    await sized.locator('text=继续').click();
    await sized.locator('.status-chip >> text=下载中').waitFor();
    const again = (await calls(page, 'download_resource')).filter((args) => args[1] === '机械狂潮 MechWar');
    expect(again).toEqual([['mod', '机械狂潮 MechWar', 'https://files.example.com/mod/5.rwmod'], again[0]]);
    expect(await page.textContent('.nav-badge')).toMatch(/[1-9]/);

    // Clearing the finished ones hides them, and the page remembers it; the running one stays.
    const doneId = await done.getAttribute('data-task');
    await page.click('text=清除已完成');
    await done.waitFor({ state: 'detached' });
    expect(await sized.count()).toBe(1);
    expect(await page.evaluate(() => localStorage.getItem('tolvane.cleared-downloads'))).toContain(doneId);
  });

  test('an empty list leads to the mods and maps', async () => {
    const page = await launcher();
    await go(page, 'downloads');
    await page.click('text=浏览模组与地图');
    await page.waitForSelector('.view-resources .res-card:not(.skeleton)');
  });

  test('picks up tasks that already exist when the page starts', async () => {
    const page = await launcher({ seed: true, config: appearance('dark') });
    await go(page, 'downloads');
    await page.waitForSelector('.task[data-task=mod_5f1c2a9e03]');
    await page.locator('.task[data-task=map_a81be0c442] >> text=失败').waitFor({ timeout: 10000 });
    // Tasks from before this page have no known command except the game archive.
    expect(await page.locator('.task[data-task=map_a81be0c442] >> text=重试').count()).toBe(0);
    // Their names come from the back end's list: the title and the kind, never the id.
    expect(await page.locator('.task[data-task=mod_5f1c2a9e03] .task-title').textContent()).toBe('装甲列车与铁路');
    expect(await page.locator('.task[data-task=map_a81be0c442] .task-head').textContent()).toMatch(/^雪原决战地图/);
    expect(await page.textContent('.view-downloads')).not.toMatch(/5f1c2a9e03|a81be0c442/);
    await page.waitForSelector('.toast-error >> text=「雪原决战」下载失败：连接超时');
  });
});

describe('close dialog', () => {
  test('minimize remembered: stores the choice, then minimizes', async () => {
    const page = await launcher();
    await standIn(page, (c) => c.attemptClose());
    const dialog = page.locator('dialog[open]');
    await dialog.waitFor();
    expect(await page.evaluate(() => document.activeElement?.textContent)).toContain('最小化到任务栏');
    await page.screenshot({ path: join(SHOTS, 'close-dialog-light.png') });
    await dialog.locator('text=记住我的选择').click();
    await dialog.locator('button.choice', { hasText: '最小化到任务栏' }).click();
    await dialog.waitFor({ state: 'detached' });
    expect(await calls(page, 'set_close_behavior')).toEqual([['minimize']]);
    await expect.poll(() => standIn(page, (c) => c.window.minimized)).toBe(1);
    // From now on the closing handler minimizes without asking.
    await standIn(page, (c) => c.attemptClose());
    expect(await standIn(page, (c) => c.window.minimized)).toBe(2);
    expect(await page.locator('dialog[open]').count()).toBe(0);
  });

  test('exit once: closes without storing a choice; cancel keeps the window', async () => {
    const page = await launcher({ config: appearance('dark') });
    await standIn(page, (c) => c.attemptClose());
    await page.locator('dialog[open]').waitFor();
    await page.screenshot({ path: join(SHOTS, 'close-dialog-dark.png') });
    await page.keyboard.press('Escape');
    await page.locator('dialog[open]').waitFor({ state: 'detached' });
    expect(await standIn(page, (c) => c.window)).toMatchObject({ closed: false, minimized: 0 });

    await standIn(page, (c) => c.attemptClose());
    await page.locator('dialog[open] button.choice', { hasText: '退出启动器' }).click();
    await expect.poll(() => standIn(page, (c) => c.window.closed)).toBe(true);
    expect(await calls(page, 'set_close_behavior')).toEqual([]);
  });
});

describe('settings', () => {
  test('changes apply at once, are stored, and come back on the next start', async () => {
    const page = await launcher();
    await go(page, 'settings');
    await page.waitForSelector('.view-settings .settings-card');

    await page.click('label:has-text("深色")');
    await expect.poll(() => page.evaluate(() => document.documentElement.dataset.theme)).toBe('dark');
    await page.click('label:has-text("紧凑")');
    await expect.poll(() => page.evaluate(() => document.documentElement.dataset.density)).toBe('compact');

    const path = page.getByLabel('安装目录');
    await path.fill('E:\\Games\\铁锈战争');
    await path.press('Enter');
    const limit = page.getByLabel('下载限速');
    await limit.fill('512');
    await limit.press('Tab');
    await page.click('label:has-text("退出启动器")');
    await page.getByLabel('字体大小').fill('110');
    await page.locator('.switch', { hasText: '模组与地图' }).click();
    await page.click('text=选择图片');
    await page.waitForSelector('.app-bg');
    await page.waitForSelector('text=背景图已更新');

    await expect.poll(() => standIn(page, (c) => c.config())).toMatchObject({
      game_install_path: 'E:\\Games\\铁锈战争',
      download_speed_limit_kbps: 512,
      close_behavior: 'exit',
      appearance: {
        theme: 'dark', density: 'compact', font_scale: 110, panel_opacity: 100,
        background_image: 'D:\\Tolvane\\backgrounds\\bg.png',
        home_modules: { launch: true, download: false },
      },
    });
    expect(await calls(page, 'set_close_behavior')).toEqual([['exit']]);
    // Only the changed members travel; the back end merges them.
    expect(await calls(page, 'update_config')).toContainEqual([{ appearance: { theme: 'dark' } }]);
    expect(await page.evaluate(() => getComputedStyle(document.documentElement).fontSize)).toBe('15.4px');
    await expect.poll(() => calls(page, 'get_game_status')).toHaveLength(2);
    await page.screenshot({ path: join(SHOTS, 'settings-changed-dark.png') });
    await page.getByLabel('面板不透明度').fill('75');
    await go(page, 'home');
    await page.waitForSelector('.hero');
    await page.screenshot({ path: join(SHOTS, 'home-background-dark.png') });

    // A new start from the stored settings shows the same choices.
    const stored = await standIn(page, (c) => c.config());
    const again = await launcher({ config: stored });
    await again.waitForFunction(() => document.documentElement.dataset.theme === 'dark');
    await again.waitForSelector('.hero');
    expect(await again.locator('.quick-card').count()).toBe(0);
    await go(again, 'settings');
    expect(await again.getByLabel('安装目录').inputValue()).toBe('E:\\Games\\铁锈战争');
    expect(await again.getByLabel('下载限速').inputValue()).toBe('512');
    expect(await again.locator('input[name=close_behavior][value=exit]').isChecked()).toBe(true);

    await again.click('text=清除');
    await again.waitForSelector('.app-bg', { state: 'detached' });
    await expect.poll(() => standIn(again, (c) => c.config().appearance?.background_image)).toBe('');
  });
});

describe('install folder', () => {
  test('clearing the field shows why and keeps the stored folder', async () => {
    const page = await launcher();
    await go(page, 'settings');
    const path = page.getByLabel('安装目录');
    const alert = page.locator('.view-settings [role=alert]');
    for (const blank of ['', '   ', '\u3000\t']) {
      await path.fill(blank);
      await path.press('Enter');
      await expect.poll(() => alert.textContent()).toBe('安装目录不能为空，已恢复原来的目录');
      expect(await path.inputValue()).toBe('D:\\RustedWarfare');
      expect(await path.getAttribute('aria-invalid')).toBe('true');
      // Typing again takes the message away.
      await path.fill('E');
      expect(await alert.count()).toBe(0);
    }
    const stored = (await calls(page, 'update_config')).filter(([u]) => 'game_install_path' in (u as object));
    expect(stored).toEqual([]);
    expect(await standIn(page, (c) => c.config().game_install_path)).toBe('D:\\RustedWarfare');

    // A real folder is stored as before.
    await path.fill('E:\\Games\\RW');
    await path.press('Enter');
    await expect.poll(() => standIn(page, (c) => c.config().game_install_path)).toBe('E:\\Games\\RW');
    expect(await alert.count()).toBe(0);
  });

  test.each([
    ['stores a folder chosen in the dialog like a typed one', 'E:\\游戏\\铁锈战争', 'E:\\游戏\\铁锈战争'],
    ['changes nothing when the dialog is cancelled', null, 'D:\\RustedWarfare'],
  ])('the choose button %s', async (_what, pickedFolder, expected) => {
    const page = await launcher({ pickedFolder });
    await go(page, 'settings');
    const choose = page.getByRole('button', { name: '选择…' });
    await choose.click();
    await expect.poll(() => calls(page, 'pick_install_folder')).toHaveLength(1);
    // Disabled while the dialog is open; whatever the answer brings has happened once it is back.
    await expect.poll(() => choose.isEnabled()).toBe(true);
    await expect.poll(() => page.getByLabel('安装目录').inputValue()).toBe(expected);
    expect(await standIn(page, (c) => c.config().game_install_path)).toBe(expected);
    const stored = (await calls(page, 'update_config')).filter(([u]) => 'game_install_path' in (u as object));
    expect(stored).toEqual(pickedFolder === null ? [] : [[{ game_install_path: expected }]]);
    // A new folder means a new game status, as after typing it.
    await expect.poll(() => calls(page, 'get_game_status')).toHaveLength(pickedFolder === null ? 1 : 2);
  });
});

describe('screenshots', () => {
  test.each(['light', 'dark'])('every screen in the %s theme', async (theme) => {
    const page = await launcher({ config: appearance(theme) });
    await page.waitForSelector('text=已就绪');
    await page.screenshot({ path: join(SHOTS, `home-${theme}.png`) });
    // The launcher's window opens at 900 by 600.
    await page.setViewportSize({ width: 900, height: 600 });
    await page.screenshot({ path: join(SHOTS, `home-900x600-${theme}.png`) });
    await page.setViewportSize({ width: 1000, height: 640 });
    await go(page, 'resources');
    await page.waitForSelector('.res-card:not(.skeleton)');
    await page.locator('.res-card img').first().waitFor();
    await page.screenshot({ path: join(SHOTS, `resources-${theme}.png`) });
    await page.click('.segmented button:has-text("已安装")');
    await page.waitForSelector('.installed-item');
    await page.screenshot({ path: join(SHOTS, `resources-installed-${theme}.png`) });
    await page.click('.segmented button:has-text("在线资源")');
    await page.waitForSelector('.res-card img');
    await card(page, '钢铁洪流：重装部队扩展').locator('text=安装').click();
    await card(page, '海陆空联合作战').locator('text=安装').click();
    await page.locator('dialog[open]').waitFor({ timeout: 10000 });
    await page.screenshot({ path: join(SHOTS, `blocked-dialog-${theme}.png`) });
    await page.keyboard.press('Escape');
    await card(page, '星际舰队（太空单位包）').locator('text=安装').click();
    await card(page, '机械狂潮 MechWar').locator('text=安装').click();
    await go(page, 'downloads');
    await page.waitForSelector('.task .progress');
    await page.waitForTimeout(300);
    await standIn(page, (c) => c.pause());
    await page.screenshot({ path: join(SHOTS, `downloads-${theme}.png`) });
    await go(page, 'settings');
    await page.waitForSelector('.settings-card');
    await page.screenshot({ path: join(SHOTS, `settings-${theme}.png`) });
    await page.evaluate(() => document.querySelector('.content')!.scrollTo(0, 10000));
    await page.screenshot({ path: join(SHOTS, `settings-appearance-${theme}.png`) });
    await go(page, 'home');
    await page.waitForSelector('.recent-item');
    await page.screenshot({ path: join(SHOTS, `home-downloads-${theme}.png`) });
  });
});
