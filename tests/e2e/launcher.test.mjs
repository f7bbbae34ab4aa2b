// The whole launcher from a packaged install, in its real window, against the
// local fake site: driven through its page as a user would, with WebKit's WebDriver.
// Needs a display (run through tools/with-display) and a built test tree.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync, spawn } from 'node:child_process';
import { existsSync, mkdirSync, mkdtempSync, readdirSync, readFileSync, rmSync, statSync, writeFileSync, copyFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';
import { setTimeout as sleep } from 'node:timers/promises';

import { WebDriver, freePort, waitFor } from './webdriver.mjs';

const root = resolve(import.meta.dirname, '../..');
const buildDir = process.env.TOLVANE_BUILD_DIR ?? join(root, 'build');
const artifacts = join(buildDir, 'artifacts', 'e2e');
const work = mkdtempSync(join(tmpdir(), 'tolvane-e2e-'));
const pkg = join(work, 'pkg');
const gameDir = join(work, 'game');
// A private desktop home on the same volume as the game: the launcher's trash is its own.
const home = join(work, 'home');
const trashFiles = join(home, 'data', 'Trash', 'files');

const ONE_PIXEL_PNG =
  'iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8BQDwAEhQGAhKmMIQAAAABJRU5ErkJggg==';

let site;
let siteRoot;
let driver;
let shotNumber = 0;

async function shot(name) {
  shotNumber += 1;
  writeFileSync(join(artifacts, `${String(shotNumber).padStart(2, '0')}-${name}.png`), await driver.screenshot());
}

function launcherPids() {
  return readdirSync('/proc')
    .filter((entry) => /^\d+$/.test(entry))
    .filter((pid) => {
      try {
        return readFileSync(`/proc/${pid}/cmdline`, 'utf8').split('\0')[0] === join(pkg, 'tolvane-launcher-e2e');
      } catch {
        return false;
      }
    });
}

function gameProcesses() {
  return readdirSync('/proc')
    .filter((entry) => /^\d+$/.test(entry))
    .filter((pid) => {
      try {
        const stat = readFileSync(`/proc/${pid}/stat`, 'utf8');
        return readFileSync(`/proc/${pid}/cmdline`, 'utf8').includes(gameDir) && !/\) Z /.test(stat);
      } catch {
        return false;
      }
    });
}

const byText = (tag, text, scope = '//') => `${scope}${tag}[contains(normalize-space(.), '${text}')]`;

async function clickText(tag, text) {
  await driver.click(await waitFor(`${tag} “${text}”`, () => driver.findXPath(byText(tag, text))));
}

async function goTo(route) {
  await driver.click(await driver.find(`button[data-route="${route}"]`));
  await sleep(400);  // let the screen fade in
}

async function textOf(css) {
  return driver.textContent(await driver.find(css));
}

// The page's own audit library, as the page tests use it: its critical and serious findings.
const axeSource = readFileSync(join(root, 'frontend', 'node_modules', 'axe-core', 'axe.min.js'), 'utf8');
async function audit() {
  if (!(await driver.execute('return !!window.axe'))) await driver.execute(`${axeSource}; return true;`);
  return driver.executeAsync(`
    const done = arguments[arguments.length - 1];
    window.axe.run(document).then(
      (r) => done(r.violations.filter((v) => v.impact === 'critical' || v.impact === 'serious')
        .flatMap((v) => v.nodes.map((n) => v.id + ': ' + n.target.join(' ')))),
      (e) => done(['audit failed: ' + e]));`);
}

before(async () => {
  rmSync(artifacts, { recursive: true, force: true });
  mkdirSync(artifacts, { recursive: true });
  execFileSync('cmake', ['--install', buildDir, '--prefix', pkg], { stdio: 'ignore' });
  copyFileSync(join(buildDir, 'tolvane-launcher-e2e'), join(pkg, 'tolvane-launcher-e2e'));
  execFileSync('chmod', ['755', join(pkg, 'tolvane-launcher-e2e')]);
  assert.ok(existsSync(join(pkg, 'frontend', 'dist', 'index.html')), 'the packaged page is there');

  const port = await freePort();
  site = spawn(join(buildDir, 'tools', 'fake_site', 'tolvane-fake-site'), ['--port', String(port)], {
    stdio: 'ignore',
  });
  siteRoot = `http://127.0.0.1:${port}`;
  await waitFor('the fake site', () => fetch(`${siteRoot}/files/RustedWarfare.zip`, { method: 'HEAD' }).then((r) => r.ok));

  writeFileSync(
    join(pkg, 'config.json'),
    JSON.stringify({
      game_install_path: gameDir,
      resource_site_url: siteRoot,
      game_download_primary: `${siteRoot}/files/RustedWarfare.zip`,
      game_download_backup: '',
    }),
  );

  mkdirSync(home, { recursive: true });
  process.env.HOME = home;
  process.env.XDG_DATA_HOME = join(home, 'data');
  driver = await WebDriver.start();
  await driver.newSession(join(pkg, 'tolvane-launcher-e2e'));
  await waitFor('the page API', () => driver.execute('return !!(window.kel && window.kel.api)'));
  await waitFor('the home screen', () => driver.findXPath(byText('p', '未找到游戏')));
});

after(async () => {
  await driver?.quit();
  site?.kill();
  for (const pid of gameProcesses()) process.kill(Number(pid), 'SIGKILL');
  rmSync(work, { recursive: true, force: true });
});

test('starts packaged, logs the start and keeps its settings beside the program', async () => {
  await shot('home-game-missing');
  const logs = readdirSync(join(pkg, 'logs'));
  assert.equal(logs.length, 1);
  assert.match(readFileSync(join(pkg, 'logs', logs[0]), 'utf8'), /\[INFO\] tolvane: Tolvane Launcher 启动，frozen=True/);
});

test('installs the game archive and then finds the game', async () => {
  await clickText('button', '安装游戏');
  await waitFor('the game to be found', () => driver.findXPath(byText('p', '已就绪')), { timeoutMs: 60000 });
  await shot('home-game-installed');
  assert.ok(existsSync(join(gameDir, 'RustedWarfare', 'RustedWarfare.exe')));
  const exeCard = await textOf('.path-cards');
  assert.match(exeCard, /RustedWarfare\/RustedWarfare\.exe/);
});

test('searches mods, installs one and sees it marked installed', async () => {
  await goTo('resources');
  const card = await waitFor('a mod not yet installed', () =>
    driver.findXPath('//article[contains(@class, "res-card") and @data-installed="false"]'),
  );
  const title = await driver.textContent(await driver.findIn(card, 'css selector', '.res-title'));
  await shot('mods');
  await driver.click(await driver.findIn(card, 'xpath', byText('button', '安装', './/')));
  const installedCard = `//article[@data-installed="true"][.//h3[normalize-space(.)="${title}"]]`;
  await waitFor(`“${title}” marked installed`, () => driver.findXPath(installedCard), { timeoutMs: 30000 });
  await shot('mod-installed');
  const mods = readdirSync(join(gameDir, 'RustedWarfare', 'mods', 'units'));
  assert.ok(mods.some((name) => name.endsWith('.rwmod')), `a .rwmod in mods/units: ${mods}`);
});

test('after a reload the downloads still say what they are, by kind and title', async () => {
  await driver.execute('location.reload(); return true;');
  await waitFor('the page API again', () => driver.execute('return !!(window.kel && window.kel.api && document.querySelector(".nav-item"))'));
  // As text from the page: WebDriver's own transfer does not keep the members' order.
  const list = JSON.parse(await driver.executeAsync(
    'const done = arguments[arguments.length - 1]; window.kel.api.get_downloads().then((l) => done(JSON.stringify(l)), (e) => done(String(e)));',
  ));
  const byKind = Object.fromEntries(list.map((t) => [t.kind, t]));
  assert.deepEqual(Object.keys(list[0]), ['task_id', 'status', 'downloaded', 'total', 'progress', 'speed', 'error', 'kind', 'title']);
  assert.equal(byKind.game.title, '游戏');
  assert.equal(byKind.game.task_id, 'game_install');
  assert.match(byKind.mod.task_id, /^mod_[0-9a-f]{10}$/);
  await goTo('downloads');
  const row = await waitFor('the mod row', () => driver.findXPath(`//li[@data-task="${byKind.mod.task_id}"]`));
  const rowText = await driver.textContent(row);
  assert.ok(rowText.includes(byKind.mod.title) && rowText.includes('模组'), rowText);
  assert.ok(!(await textOf('.view-downloads')).includes(byKind.mod.task_id.slice(4)), 'no task id on the screen');
  await shot('downloads-after-reload');
  await goTo('resources');
});

test('the page passes the accessibility audit on the real engine', async () => {
  const findings = {};
  for (const route of ['home', 'resources', 'downloads', 'settings']) {
    await goTo(route);
    findings[route] = await audit();
  }
  assert.deepEqual(findings, { home: [], resources: [], downloads: [], settings: [] });
  await goTo('resources');
  await waitFor('the search results', () => driver.findXPath('//article[contains(@class, "res-card")]'));
});

test('removes the installed mod to the trash from the page, and its search result is installable again', async () => {
  const modsDir = join(gameDir, 'RustedWarfare', 'mods', 'units');
  const [file] = readdirSync(modsDir).filter((name) => name.endsWith('.rwmod'));
  const name = file.slice(0, -'.rwmod'.length);
  await driver.click(await driver.findXPath('//div[@aria-label="显示内容"]/button[contains(., "已安装")]'));
  await driver.click(await waitFor(`the remove button of “${name}”`, () => driver.find(`button[aria-label="移除 ${name}"]`)));
  await shot('remove-confirm');
  await driver.clickWhenReady('the confirmation', () => driver.findXPath(byText('button', '移到回收站', '//dialog//')));
  await waitFor('the entry to leave the list', async () => !(await driver.findAll(`button[aria-label="移除 ${name}"]`)).length);
  // A modal dialog still open keeps the rest of the page from being clicked.
  await waitFor('the confirmation to close', async () => !(await driver.findAll('dialog[open]')).length);
  assert.ok(!existsSync(join(modsDir, file)), 'the mod left mods/units');
  assert.ok(existsSync(join(trashFiles, file)), `the mod is in the trash: ${readdirSync(trashFiles)}`);

  await driver.click(await driver.findXPath('//div[@aria-label="显示内容"]/button[contains(., "在线资源")]'));
  await waitFor('no card marked installed', async () => !(await driver.findAll('article.res-card[data-installed="true"]')).length);
  await shot('mod-removed');
});

test('installs a zipped mod folder and a map with its preview, and removes each whole', async () => {
  const modsDir = join(gameDir, 'RustedWarfare', 'mods', 'units');
  const mapsDir = join(gameDir, 'RustedWarfare', 'mods', 'maps');
  const card = (title, installed) =>
    `//article[contains(@class, "res-card") and @data-installed="${installed}"][.//h3[normalize-space(.)="${title}"]]`;
  const showing = async (what) =>
    driver.click(await driver.findXPath(`//div[@aria-label="显示内容"]/button[contains(., "${what}")]`));
  async function install(title) {
    const found = await waitFor(`“${title}” to be installable`, () => driver.findXPath(card(title, false)));
    await driver.click(await driver.findIn(found, 'xpath', byText('button', '安装', './/')));
    await waitFor(`“${title}” marked installed`, () => driver.findXPath(card(title, true)), { timeoutMs: 30000 });
  }
  async function remove(name) {
    await showing('已安装');
    await driver.clickWhenReady(`the remove button of “${name}”`, () => driver.find(`button[aria-label="移除 ${name}"]`));
    await driver.clickWhenReady('the confirmation', () => driver.findXPath(byText('button', '移到回收站', '//dialog//')));
    await waitFor(`“${name}” to leave the list`, async () => !(await driver.findAll(`button[aria-label="移除 ${name}"]`)).length);
    await waitFor('the confirmation to close', async () => !(await driver.findAll('dialog[open]')).length);
    await showing('在线资源');
  }

  // Zipped on a Chinese Windows: the folder's names are in code page 936.
  const mod = '钢铁洪流 单位包';
  await install(mod);
  await shot('mod-folder-installed');
  assert.ok(existsSync(join(modsDir, mod, 'mod-info.txt')), `mod-info.txt directly in the mod folder: ${readdirSync(modsDir)}`);
  assert.equal(readFileSync(join(modsDir, mod, '单位', '坦克.ini'), 'utf8'), '[core]\nname: tank\n');
  assert.ok(!existsSync(join(gameDir, '_kel_tmp', `${mod}.tmp`)), 'the download went once the mod was in place');
  await remove(mod);
  assert.ok(!existsSync(join(modsDir, mod)), 'the mod folder left mods/units');
  assert.ok(existsSync(join(trashFiles, mod, 'mod-info.txt')), `the mod folder is in the trash: ${readdirSync(trashFiles)}`);

  await driver.click(await driver.findXPath('//div[@aria-label="资源类型"]/button[contains(., "地图")]'));
  const map = '沙漠绿洲 Desert Oasis';
  await install(map);
  await shot('map-with-preview-installed');
  assert.ok(existsSync(join(mapsDir, `${map}.tmx`)), `the map: ${readdirSync(mapsDir)}`);
  assert.ok(existsSync(join(mapsDir, `${map}_map.png`)), `its preview beside it: ${readdirSync(mapsDir)}`);
  await showing('已安装');
  await waitFor(`“${map}” in the installed list`, () => driver.find(`button[aria-label="移除 ${map}"]`));
  assert.equal((await driver.findAll(`button[aria-label="移除 ${map}_map"]`)).length, 0, 'the preview is no map of its own');
  await showing('在线资源');
  await remove(map);
  for (const file of [`${map}.tmx`, `${map}_map.png`]) {
    assert.ok(!existsSync(join(mapsDir, file)), `${file} left mods/maps`);
    assert.ok(existsSync(join(trashFiles, file)), `${file} is in the trash: ${readdirSync(trashFiles)}`);
  }
  await driver.click(await driver.findXPath('//div[@aria-label="资源类型"]/button[contains(., "模组")]'));
});

test('sees an installed mod in the installed view, finds a new upload on its post and updates it', async () => {
  const modsDir = join(gameDir, 'RustedWarfare', 'mods', 'units');
  const title = 'Air Superiority';
  const slug = 'mod-05';
  const file = join(modsDir, `${title}.rwmod`);
  const row = `//li[contains(@class, "installed-detail")][.//span[contains(@class, "installed-title") and normalize-space(.)="${title}"]]`;
  const badge = `${row}//span[contains(@class, "badge-update")]`;
  const showing = async (what) =>
    driver.click(await driver.findXPath(`//div[@aria-label="显示内容"]/button[contains(., "${what}")]`));
  const uploadOf = (path) => /^upload: (\d+)$/m.exec(execFileSync('unzip', ['-p', path, 'mod-info.txt'], { encoding: 'utf8' }))?.[1] ?? '1';
  // Presses "检查更新" and waits for its verdict; earlier notices are closed first so
  // that the one awaited is this check's.
  async function checkUpdates(verdict) {
    for (const close of await driver.findAll('.toast-close')) await driver.click(close).catch(() => {});
    await waitFor('the notices to close', async () => !(await driver.findAll('.toast')).length);
    await clickText('button', '检查更新');
    await waitFor(`the notice “${verdict}”`, () => driver.findXPath(byText('span', verdict, '//section[@aria-label="通知"]//')));
  }
  async function published() {
    const response = await fetch(`${siteRoot}/control/publish?slug=${slug}`, { method: 'POST' });
    assert.equal(response.status, 200);
    return (await response.json()).downurl;
  }

  const card = `//article[contains(@class, "res-card") and @data-installed="false"][.//h3[normalize-space(.)="${title}"]]`;
  await driver.click(await driver.findIn(await waitFor(`“${title}” to be installable`, () => driver.findXPath(card)), 'xpath', byText('button', '安装', './/')));
  await waitFor(`“${title}” marked installed`, () => driver.findXPath(card.replace('"false"', '"true"')), { timeoutMs: 30000 });

  // What the view tells of it: title, size, date, origin, picture and post.
  await showing('已安装');
  const entry = await waitFor(`“${title}” in the installed view`, () => driver.findXPath(row));
  const meta = await driver.textContent(await driver.findIn(entry, 'css selector', '.installed-meta'));
  const now = new Date();
  const today = `${now.getFullYear()}-${String(now.getMonth() + 1).padStart(2, '0')}-${String(now.getDate()).padStart(2, '0')}`;
  assert.equal(meta, `${statSync(file).size} B · ${today} · 资源站`);
  const picture = await waitFor('its picture to load', () =>
    driver.execute('const img = arguments[0].querySelector("img"); return img && img.complete && img.naturalWidth > 0 ? img.src : null;', [
      { 'element-6066-11e4-a52e-4f735466cecf': entry },
    ]),
  );
  assert.equal(picture, `${siteRoot}/img/${slug}.png`);
  assert.ok(await driver.findIn(entry, 'css selector', `button[aria-label="打开 ${title} 的发布页"]`), 'a link to its post');
  const details = await driver.executeAsync('const done = arguments[arguments.length - 1]; window.kel.api.list_installed_details("mod").then(done, (e) => done(String(e)));');
  assert.equal(details.find((d) => d.name === title)?.bbsurl, `${siteRoot}/bbs/thread-${slug}.html`);
  await shot('installed-details');

  await checkUpdates('全部是最新版本');
  assert.equal((await driver.findAll('.badge-update')).length, 0, 'nothing to update before the site has a new upload');

  // A new upload on the same post: "更新" on its entry.
  const first = readFileSync(file);
  const secondAddress = await published();
  await checkUpdates('1 个模组有更新');
  await waitFor('“有更新” on its entry', () => driver.findXPath(badge));
  await shot('update-available');
  await driver.clickWhenReady('its update button', () => driver.findXPath(`${row}//button[normalize-space(.)="更新"]`));
  await waitFor('the new upload in place', () => uploadOf(file) === '2', { timeoutMs: 30000 });
  await waitFor('the entry to show it current', async () => (await driver.findXPath(row)) && !(await driver.findXPath(badge)));
  assert.ok(readFileSync(join(trashFiles, `${title}.rwmod`)).equals(first), `the old file is in the trash: ${readdirSync(trashFiles)}`);
  const tasks = await driver.executeAsync('const done = arguments[arguments.length - 1]; window.kel.api.get_downloads().then(done, (e) => done(String(e)));');
  const update = tasks.find((t) => t.status === 'completed' && t.kind === 'mod' && t.title === title && t.task_id.startsWith('mod_'));
  assert.ok(update, `the update is a download task named for the mod: ${JSON.stringify(tasks)}`);
  const stored = JSON.parse(readFileSync(join(pkg, 'resources.json'), 'utf8')).mod[title];
  assert.equal(stored.downurl, secondAddress);

  // Another one: "全部更新".
  const second = readFileSync(file);
  await published();
  await checkUpdates('1 个模组有更新');
  await waitFor('“有更新” on its entry', () => driver.findXPath(badge));
  await clickText('button', '全部更新');
  await waitFor('the newest upload in place', () => uploadOf(file) === '3', { timeoutMs: 30000 });
  await waitFor('the entry to show it current', async () => (await driver.findXPath(row)) && !(await driver.findXPath(badge)));
  const trashed = readdirSync(trashFiles).filter((name) => name.startsWith(title)).map((name) => readFileSync(join(trashFiles, name)));
  assert.equal(trashed.length, 2);
  assert.ok(trashed.some((bytes) => bytes.equals(second)), 'the upload it replaced is in the trash too');
  await checkUpdates('全部是最新版本');
  await shot('updated');
  await showing('在线资源');
});

test('starts the game and ends it', async () => {
  await goTo('home');
  await clickText('button', '开始游戏');
  await waitFor('the game to run', () => driver.findXPath(byText('div', '游戏运行中')), { timeoutMs: 20000 });
  assert.ok(gameProcesses().length > 0, 'the fake game runs');
  await shot('game-running');
  await clickText('button', '结束游戏');
  await waitFor('the game to end', () => gameProcesses().length === 0, { timeoutMs: 20000 });
  await waitFor('the page to see it', () => driver.findXPath(byText('div', '游戏未运行')), { timeoutMs: 20000 });
});

test('sets a background image through the system file dialog', async () => {
  const picture = join(work, 'wallpaper.png');
  writeFileSync(picture, Buffer.from(ONE_PIXEL_PNG, 'base64'));
  await goTo('settings');
  await clickText('button', '选择图片');
  // Type the file's path into the system dialog as a user would; a busy machine can
  // lose keys typed while the dialog is still coming up, so type again if need be.
  const copy = join(pkg, 'backgrounds', 'bg.png');
  for (let attempt = 1; !existsSync(copy); attempt += 1) {
    const dialogs = execFileSync('xdotool', ['search', '--sync', '--name', '选择文件'], { encoding: 'utf8', timeout: 15000 });
    await sleep(700 * attempt);
    execFileSync('xdotool', ['windowfocus', '--sync', dialogs.trim().split('\n')[0]]);
    execFileSync('xdotool', ['key', '--delay', '100', 'ctrl+l', 'ctrl+a']);
    execFileSync('xdotool', ['type', '--delay', '40', picture]);
    await sleep(500);
    execFileSync('xdotool', ['key', 'Return']);
    const copied = await waitFor('the background copy', () => existsSync(copy), { timeoutMs: 8000 }).catch(() => false);
    if (!copied && attempt === 3) assert.fail('the dialog never took the typed path');
  }
  const config = await waitFor('the stored choice', () => {
    const stored = JSON.parse(readFileSync(join(pkg, 'config.json'), 'utf8'));
    return stored.appearance?.background_image ? stored : null;
  });
  assert.equal(config.appearance.background_image, join(pkg, 'backgrounds', 'bg.png'));
  assert.equal(statSync(join(pkg, 'backgrounds', 'bg.png')).size, statSync(picture).size);
  await shot('settings-background');
});

test('closing with "exit" chosen ends the game and the launcher', async () => {
  await clickText('label', '退出启动器');
  await waitFor('the stored close behaviour', () =>
    JSON.parse(readFileSync(join(pkg, 'config.json'), 'utf8')).close_behavior === 'exit',
  );
  await goTo('home');
  await clickText('button', '开始游戏');
  await waitFor('the game to run', () => gameProcesses().length > 0, { timeoutMs: 20000 });
  await shot('before-close');
  await driver.click(await driver.find('button[aria-label="关闭"]'));
  await waitFor('the launcher to exit', () => launcherPids().length === 0, { timeoutMs: 20000 });
  await waitFor('the game to end with it', () => gameProcesses().length === 0, { timeoutMs: 20000 });
});
