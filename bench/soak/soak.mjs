// Soak: the packaged launcher, in its real window against the local fake site,
// driven through its page API for a long run (30 min; --quick: 3 min with a tenth
// of the work): searches whose result pages show their thumbnails, mod installs
// and removals, page reloads and one game install, spread evenly over the run.
// Every sampling interval it prints the PSS of all the launcher's processes, and
// the launcher's open descriptors and threads; at the end, PSS against PSS after
// the first sixth of the run (5 of 30 minutes), and descriptors and threads against
// their counts after start-up.
//   node bench/soak/soak.mjs BUILD_DIR [--quick]
import { mkdirSync, mkdtempSync, readdirSync, readFileSync, readlinkSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';
import { setTimeout as sleep } from 'node:timers/promises';

import { WebDriver, waitFor } from '../../tests/e2e/webdriver.mjs';
import { E2E_PROGRAM, installPackaged, startFakeSite } from '../support/packaged.mjs';

const PSS_TARGET = 1.05;
const SETTLE_MS = 5000;
// After the run: long enough for the launcher's idle worker threads and its kept-alive
// search connection, which both end after 30 s unused, to be gone.
const END_SETTLE_MS = 40_000;

const buildDir = resolve(process.argv[2] ?? 'build');
const quick = process.argv.includes('--quick');
const scale = quick ? 0.1 : 1;
const durationMs = (quick ? 3 : 30) * 60_000;
const sampleEveryMs = quick ? 15_000 : 60_000;
const work = {
  search: Math.round(1000 * scale),
  install: Math.round(200 * scale),
  reload: Math.max(2, Math.round(20 * scale)),
  game: 1,
};

const dir = mkdtempSync(join(tmpdir(), 'tolvane-soak-'));
const pkg = join(dir, 'pkg');
const program = join(pkg, E2E_PROGRAM);
const home = join(dir, 'home');

function childrenOf() {
  const parents = new Map();
  for (const entry of readdirSync('/proc')) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      const stat = readFileSync(`/proc/${entry}/stat`, 'utf8');
      const parent = Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1]);
      if (!parents.has(parent)) parents.set(parent, []);
      parents.get(parent).push(Number(entry));
    } catch {
      // gone meanwhile
    }
  }
  return parents;
}

function launcherPid() {
  for (const entry of readdirSync('/proc')) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      if (readFileSync(`/proc/${entry}/cmdline`, 'utf8').split('\0')[0] === program) return Number(entry);
    } catch {
      // gone meanwhile
    }
  }
  throw new Error('the launcher is not running');
}

function count(path) {
  try {
    return readdirSync(path).length;
  } catch {
    return 0;
  }
}

function pssKb(pid) {
  try {
    const line = readFileSync(`/proc/${pid}/smaps_rollup`, 'utf8').split('\n').find((l) => l.startsWith('Pss:'));
    return line ? Number(line.split(/\s+/)[1]) : 0;
  } catch {
    return 0;
  }
}

// PSS of the launcher and every process below it; descriptors and threads of each.
function sample() {
  const root = launcherPid();
  const parents = childrenOf();
  const tree = [];
  for (const todo = [root]; todo.length;) {
    const pid = todo.pop();
    tree.push(pid);
    todo.push(...(parents.get(pid) ?? []));
  }
  const fdTargets = [];
  try {
    for (const fd of readdirSync(`/proc/${root}/fd`)) {
      try {
        fdTargets.push(readlinkSync(`/proc/${root}/fd/${fd}`).replace(/\[\d+\]$/, ''));
      } catch {
        // closed meanwhile
      }
    }
  } catch {
    // gone
  }
  return {
    fdTargets,
    pssMb: tree.reduce((sum, pid) => sum + pssKb(pid), 0) / 1024,
    fds: count(`/proc/${root}/fd`),
    threads: count(`/proc/${root}/task`),
    allFds: tree.reduce((sum, pid) => sum + count(`/proc/${pid}/fd`), 0),
    allThreads: tree.reduce((sum, pid) => sum + count(`/proc/${pid}/task`), 0),
    processes: tree.length,
  };
}

const describe = (s) =>
  `PSS ${s.pssMb.toFixed(1)} MB in ${s.processes} processes; launcher fds ${s.fds} threads ${s.threads}; ` +
  `all fds ${s.allFds} threads ${s.allThreads}`;

let driver;
let site;

async function page(script, ...args) {
  // The script's last argument is the WebDriver callback; it gets [ok, value].
  const [ok, value] = await driver.request('POST', `${driver.session}/execute/async`, {
    script: `const done = arguments[arguments.length - 1];
      (async (...a) => { ${script} })(...Array.from(arguments).slice(0, -1)).then(
        (v) => done([true, v ?? null]), (e) => done([false, String(e && e.message || e)]));`,
    args,
  });
  if (!ok) throw new Error(value);
  return value;
}

const apiReady = () => waitFor('the page API', () => driver.execute('return !!(window.kel && window.kel.api)'));

// One page of search results with its thumbnails shown on the page until they have loaded.
const SEARCH = `
  const [kind, keyword, pageNumber] = a;
  const found = await window.kel.api['search_' + kind + 's'](keyword, pageNumber);
  const shelf = document.body.appendChild(document.createElement('div'));
  shelf.style.cssText = 'position:fixed;left:0;top:0;display:flex;gap:2px;z-index:9999';
  await Promise.all((found.items || []).map((item) => new Promise((done) => {
    const img = shelf.appendChild(new Image(64, 40));
    img.onload = img.onerror = done;
    img.src = item.img;
  })));
  await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
  shelf.remove();
  return (found.items || []).length;`;

// Installs the first mod of a page that is not installed yet, waits for it, removes it.
const INSTALL_AND_REMOVE = `
  const [pageNumber] = a;
  const api = window.kel.api;
  const found = await api.search_mods('', pageNumber);
  const item = (found.items || []).find((i) => !i.installed);
  if (!item) return 'none';
  const started = await api.download_resource('mod', item.title, item.downurl);
  if (!started.ok) return 'refused: ' + started.error;
  for (;;) {
    const task = (await api.get_downloads()).find((t) => t.task_id === started.task_id);
    if (task && ['completed', 'failed', 'canceled'].includes(task.status)) {
      if (task.status !== 'completed') return task.status;
      break;
    }
    await new Promise((r) => setTimeout(r, 50));
  }
  const removed = await api.remove_resource('mod', started.folder);
  return removed.ok ? 'ok' : 'remove: ' + removed.error;`;

const INSTALL_GAME = `
  const api = window.kel.api;
  await api.install_game();
  for (;;) {
    const task = (await api.get_downloads()).find((t) => t.task_id === 'game_install');
    if (task && ['completed', 'failed', 'canceled'].includes(task.status)) return task.status;
    await new Promise((r) => setTimeout(r, 100));
  }`;

// The steps in an even mix: each kind spread over the whole run.
function schedule() {
  const steps = [];
  for (const [kind, n] of Object.entries(work)) {
    for (let i = 0; i < n; i += 1) steps.push({ kind, i, at: (i + 0.5) / n });
  }
  return steps.sort((a, b) => a.at - b.at);
}

async function run(step, pagesOf) {
  switch (step.kind) {
    case 'search': {
      const kind = step.i % 3 === 2 ? 'map' : 'mod';
      const keyword = step.i % 4 === 0 ? '' : ['坦克', '地图', 'war', '单位'][step.i % 4];
      return page(SEARCH, kind, keyword, 1 + (step.i % pagesOf));
    }
    case 'install':
      return page(INSTALL_AND_REMOVE, 1 + (step.i % pagesOf));
    case 'reload':
      await driver.request('POST', `${driver.session}/refresh`, {});
      return apiReady();
    case 'game':
      return page(INSTALL_GAME);
  }
}

async function main() {
  installPackaged(buildDir, pkg);
  let siteRoot;
  ({ site, root: siteRoot } = await startFakeSite(buildDir, '/files/RustedWarfare.zip', { method: 'HEAD' }));
  writeFileSync(join(pkg, 'config.json'), JSON.stringify({
    game_install_path: join(dir, 'game'),
    resource_site_url: siteRoot,
    game_download_primary: `${siteRoot}/files/RustedWarfare.zip`,
    game_download_backup: '',
  }));
  // A private home: removed mods go to a trash of the run's own.
  mkdirSync(home, { recursive: true });
  process.env.HOME = home;
  process.env.XDG_DATA_HOME = join(home, 'data');

  driver = await WebDriver.start();
  await driver.newSession(program);
  await apiReady();
  await sleep(SETTLE_MS);
  const atStart = sample();
  console.log(`soak ${quick ? '(quick) ' : ''}over ${durationMs / 60_000} min: ${work.search} searches, ` +
    `${work.install} mod installs and removals, ${work.reload} reloads, ${work.game} game install`);
  console.log(`  after start-up: ${describe(atStart)}`);
  const pagesOf = Math.max(1, await page(`
    const found = await window.kel.api.search_mods('', 1);
    return Math.ceil((found.total || (found.items || []).length) / Math.max(1, (found.items || []).length));`));

  const started = Date.now();
  const referenceAt = started + durationMs / 6;
  let reference = null;
  let nextSample = started + sampleEveryMs;
  const outcomes = {};
  for (const step of schedule()) {
    const due = started + step.at * durationMs;
    while (Date.now() < due) {
      if (Date.now() >= nextSample) {
        console.log(`  ${((Date.now() - started) / 60_000).toFixed(1).padStart(5)} min: ${describe(sample())}`);
        nextSample += sampleEveryMs;
      }
      if (!reference && Date.now() >= referenceAt) reference = sample();
      await sleep(Math.min(250, Math.max(0, due - Date.now())));
    }
    let outcome;
    try {
      outcome = String(await run(step, pagesOf));
    } catch (error) {
      outcome = `error: ${error.message}`;
    }
    const key = `${step.kind}: ${/^\d+$/.test(outcome) ? 'ok' : outcome}`;
    outcomes[key] = (outcomes[key] ?? 0) + 1;
  }
  while (Date.now() < started + durationMs) await sleep(250);
  reference ??= sample();
  await sleep(END_SETTLE_MS);
  const atEnd = sample();
  console.log(`  after the run: ${describe(atEnd)}`);
  console.log(`  outcomes: ${Object.entries(outcomes).map(([k, n]) => `${k} x${n}`).join(', ')}`);
  const ratio = atEnd.pssMb / reference.pssMb;
  console.log(`  PSS after the run / after the first sixth: ${atEnd.pssMb.toFixed(1)} / ${reference.pssMb.toFixed(1)} MB ` +
    `= ${ratio.toFixed(3)} (target <= ${PSS_TARGET}) ${ratio <= PSS_TARGET ? 'ok' : 'OVER'}`);
  const added = [...atEnd.fdTargets];
  for (const target of atStart.fdTargets) {
    const at = added.indexOf(target);
    if (at >= 0) added.splice(at, 1);
  }
  if (added.length) console.log(`  descriptors the launcher holds beyond its start-up ones: ${added.join(', ')}`);
  console.log(`  launcher descriptors ${atEnd.fds} (start-up ${atStart.fds}) ${atEnd.fds <= atStart.fds ? 'ok' : 'OVER'}; ` +
    `threads ${atEnd.threads} (start-up ${atStart.threads}) ${atEnd.threads <= atStart.threads ? 'ok' : 'OVER'}`);
}

try {
  await main();
} catch (error) {
  console.error(`soak: ${error.message}`);
  process.exitCode = 1;
} finally {
  await driver?.quit().catch(() => {});
  site?.kill();
  rmSync(dir, { recursive: true, force: true });
}
