// The installed view opening on 2,000 installed mods, as a player sees it: the packaged
// launcher in its real window, its real back end reading the mods folder and
// resources.json, the pictures from the local fake site. Timed in the page from the
// click on "已安装" to the frame that shows the list: the list in the document, then
// two animation frames (the second starts once the first has been painted).
//   node bench/installed/view.mjs BUILD_DIR
import { mkdirSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';
import { setTimeout as sleep } from 'node:timers/promises';

import { WebDriver, waitFor } from '../../tests/e2e/webdriver.mjs';
import { E2E_PROGRAM, installPackaged, startFakeSite } from '../support/packaged.mjs';

const ENTRIES = 2000;
const RUNS = 11;
const TARGET_MS = 200;
const SETTLE_MS = 3000;  // after start-up, before the first open
const BETWEEN_MS = 500;  // lets the pictures of the last open finish before the next

const buildDir = resolve(process.argv[2] ?? 'build');
const dir = mkdtempSync(join(tmpdir(), 'tolvane-installed-view-'));
const pkg = join(dir, 'pkg');
const program = join(pkg, E2E_PROGRAM);
const mods = join(dir, 'game', 'mods', 'units');

// As bench_installed lays them out: one in ten a folder of five files, three in four
// with a record of the site they came from, each with a picture of its own.
function layOut(siteRoot) {
  const records = {};
  for (let i = 0; i < ENTRIES; i += 1) {
    const name = `模组 ${i}`;
    if (i % 10 === 0) {
      mkdirSync(join(mods, name), { recursive: true });
      for (let part = 0; part < 5; part += 1) writeFileSync(join(mods, name, `part${part}.ini`), 'x'.repeat(512));
    } else {
      writeFileSync(join(mods, `${name}.rwmod`), 'm'.repeat(2048));
    }
    if (i % 4 !== 0) {
      const slug = `mod-${String((i % 19) + 1).padStart(2, '0')}`;
      records[name] = {
        title: `${name} 的标题`,
        downurl: `${siteRoot}/files/mods/${slug}.zip?n=${i}`,
        bbsurl: `${siteRoot}/bbs/thread-${slug}.html`,
        img: `${siteRoot}/img/${slug}.png?n=${i}`,
        origin: 'site',
        installed_at: '2026-12-18T10:00:00Z',
      };
    }
  }
  writeFileSync(join(pkg, 'resources.json'), JSON.stringify({ mod: records, map: {} }));
}

// Runs in the page: clicks "已安装" and answers the milliseconds until the list is shown.
const OPEN_INSTALLED = `
  const done = arguments[arguments.length - 1];
  const button = [...document.querySelectorAll('div[aria-label="显示内容"] button')].find((b) => b.textContent.includes('已安装'));
  const listed = () => document.querySelector('ul.installed-details > li');
  const frame = () => new Promise((r) => requestAnimationFrame(r));
  const start = performance.now();
  button.click();
  new Promise((r) => {
    if (listed()) return r();
    const seen = new MutationObserver(() => { if (listed()) { seen.disconnect(); r(); } });
    seen.observe(document.body, { childList: true, subtree: true });
  }).then(frame).then(frame).then(() => done({
    ms: performance.now() - start,
    rows: document.querySelectorAll('ul.installed-details > li').length,
  }));`;

const BACK_TO_BROWSE = `
  const done = arguments[arguments.length - 1];
  [...document.querySelectorAll('div[aria-label="显示内容"] button')].find((b) => b.textContent.includes('在线资源')).click();
  const gone = () => !document.querySelector('ul.installed-details');
  const wait = () => (gone() ? done(true) : requestAnimationFrame(wait));
  wait();`;

let driver;
let site;

async function main() {
  installPackaged(buildDir, pkg);
  let siteRoot;
  ({ site, root: siteRoot } = await startFakeSite(buildDir, '/'));
  layOut(siteRoot);
  writeFileSync(join(pkg, 'config.json'), JSON.stringify({ game_install_path: join(dir, 'game'), resource_site_url: siteRoot }));
  process.env.HOME = join(dir, 'home');
  mkdirSync(process.env.HOME, { recursive: true });

  driver = await WebDriver.start();
  await driver.newSession(program);
  await waitFor('the page API', () => driver.execute('return !!(window.kel && window.kel.api && document.querySelector(".nav-item"))'));
  await driver.click(await driver.find('button[data-route="resources"]'));
  await waitFor('the resources view', () => driver.findXPath('//div[@aria-label="显示内容"]/button[contains(., "已安装")]'));
  await sleep(SETTLE_MS);

  const times = [];
  for (let run = 0; run < RUNS; run += 1) {
    const { ms, rows } = await driver.executeAsync(OPEN_INSTALLED);
    if (run === 0) console.log(`  ${rows} rows in the document`);
    times.push(ms);
    await sleep(BETWEEN_MS);
    await driver.executeAsync(BACK_TO_BROWSE);
    await sleep(BETWEEN_MS);
  }
  const later = times.slice(1).sort((a, b) => a - b);
  const median = later[Math.floor(later.length / 2)];
  console.log(
    `installed view, ${ENTRIES} mods, click to list shown: first open ${times[0].toFixed(0)} ms, ` +
      `later opens median ${median.toFixed(0)} ms (max ${later.at(-1).toFixed(0)} ms; target ${TARGET_MS} ms)`,
  );
  return Math.max(times[0], median) <= TARGET_MS;
}

let met = false;
try {
  met = await main();
} finally {
  await driver?.quit();
  site?.kill();
  rmSync(dir, { recursive: true, force: true });
}
process.exit(met ? 0 : 1);
