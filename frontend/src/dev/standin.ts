// A stand-in for the launcher's page API, for the development server and the browser tests.
// It keeps its state in memory and answers like the back end: same result shapes, same
// Chinese texts, download progress and status delivered as page events.
import {
  closeBehaviorOf,
  type CatalogueItem, type GameStatus, type InstalledDetail, type PageApi, type PageEvents, type ResourceKind, type Settings,
  type TaskSnapshot, type TaskStatus,
} from '../api/types';
import { formatRefusal, refusalMessage } from '../lib/downloads';

export interface StandInOptions {
  /** Milliseconds between progress reports. */
  tickMs?: number;
  /** Delay after the page's load event before the API is published. */
  publishDelayMs?: number;
  /** Publishes the API before the page's scripts run; "kel:api-ready" still follows the load. */
  publishEarly?: boolean;
  gameInstalled?: boolean;
  /** Adds a few finished tasks and installed resources, for a designer's first look. */
  seed?: boolean;
  /** Overrides of the stored settings. */
  config?: Partial<Settings>;
  /** The folder the install folder dialog answers; null stands for a dialog the user cancelled. */
  pickedFolder?: string | null;
  /** A system without a usable trash: removals are refused. */
  noTrash?: boolean;
  /** The file the open-file dialog answers; null stands for a dialog the user cancelled. */
  pickedFile?: string | null;
  /** This many more mods put there by hand ("手动模组 0001" on), for a long installed list. */
  manyMods?: number;
}

interface SimTask {
  snapshot: TaskSnapshot;
  kind: ResourceKind | 'game';
  folder: string;
  rate: number;
  failWith?: string;
  canceled: boolean;
  timer: number;
}

export interface StandInControl {
  calls: { method: string; args: unknown[] }[];
  window: { minimized: number; closed: boolean; maximized: boolean };
  /** What the closing handler does for a close request from the system. */
  attemptClose(): void;
  pause(): void;
  resume(): void;
  /** Searches made from now on wait until released; the release answers the newest first. */
  holdSearches(): void;
  releaseSearches(): void;
  running(): boolean;
  /** The game ends on its own, as the back end would tell the page. */
  endGame(): void;
  config(): Settings;
}

declare global {
  interface Window {
    __kelStandIn?: StandInControl;
  }
}

const PAGE_SIZE = 8;
const MAX_DROPPED_FILES = 20;

const MOD_TITLES = [
  '钢铁洪流：重装部队扩展', '现代战争 2.0 平衡补丁', '星际舰队（太空单位包）', '海陆空联合作战', '末日废土：变异单位',
  '机械狂潮 MechWar', '经典红警风格单位', '超级武器合集', '二战坦克大全', '未来科技树重制', '无限火力娱乐模组',
  '中国风建筑与防御塔', '精简界面 HUD', '舰船火炮特效增强', '极地冰原单位', 'AI 难度增强包', '空中霸主：航空扩展',
  '微缩战争 Mini Units', '原版单位高清重绘', '工程师与建造者', '装甲列车与铁路', '沙漠风暴主题包',
];
const MAP_TITLES = [
  '血色峡谷（4 人）', '群岛争霸 2v2', '冰封王座 8 人对战', '中央高地', '双子河流域', '沙漠绿洲防守图',
  '火山岛生存', '城市巷战 3v3', '大陆板块 10 人', '钢铁要塞塔防', '黎明海湾', '雪原决战', '迷雾森林',
];

const GRADIENTS = [
  ['#ff8a3d', '#7c2d12'], ['#60a5fa', '#1e3a8a'], ['#34d399', '#065f46'], ['#f472b6', '#831843'],
  ['#a78bfa', '#4c1d95'], ['#fbbf24', '#78350f'], ['#22d3ee', '#164e63'], ['#f87171', '#7f1d1d'],
];

function thumb(index: number, label: string): string {
  const [a, b] = GRADIENTS[index % GRADIENTS.length];
  const svg = `<svg xmlns="http://www.w3.org/2000/svg" width="320" height="180" viewBox="0 0 320 180">
<defs><linearGradient id="g" x1="0" y1="0" x2="1" y2="1"><stop offset="0" stop-color="${a}"/><stop offset="1" stop-color="${b}"/></linearGradient></defs>
<rect width="320" height="180" fill="url(#g)"/>
<path d="M0 140 L60 100 L110 125 L170 80 L230 118 L320 70 V180 H0Z" fill="#000" opacity=".22"/>
<circle cx="${60 + (index * 37) % 200}" cy="48" r="18" fill="#fff" opacity=".25"/>
<text x="16" y="166" font-family="sans-serif" font-size="13" font-weight="700" fill="#fff" opacity=".85">${label}</text></svg>`;
  return `data:image/svg+xml;charset=utf-8,${encodeURIComponent(svg)}`;
}

function folderName(title: string): string {
  const cleaned = title.replace(/[\\/:*?"<>|]+/g, '_').trim().replace(/\s+/g, ' ');
  return Array.from(cleaned || 'untitled').slice(0, 60).join('');
}

function shortHash(text: string): string {
  let h1 = 0x811c9dc5;
  let h2 = 0x01000193;
  for (const ch of text) {
    const c = ch.codePointAt(0) ?? 0;
    h1 = Math.imul(h1 ^ c, 0x01000193) >>> 0;
    h2 = Math.imul(h2 + c, 0x85ebca6b) >>> 0;
  }
  return (h1.toString(16).padStart(8, '0') + h2.toString(16).padStart(8, '0')).slice(0, 10);
}

function defaultConfig(): Settings {
  return {
    game_install_path: 'D:\\RustedWarfare',
    game_exe_name: 'RustedWarfare.exe',
    game_download_primary: 'https://files.example.com/rustedwarfare/RustedWarfare.zip',
    game_download_backup: 'https://mirror.example.com/rustedwarfare/RustedWarfare.zip',
    download_speed_limit_kbps: 0,
    last_launch_args: '',
    close_behavior: 'ask',
    window: { width: 900, height: 600, x: null, y: null, maximized: false },
    appearance: {
      theme: 'light', density: 'comfortable', font_scale: 100, background_image: '', panel_opacity: 100,
      home_modules: { launch: true, download: true },
    },
  };
}

function makeBackground(): string {
  const canvas = document.createElement('canvas');
  canvas.width = 960;
  canvas.height = 600;
  const ctx = canvas.getContext('2d');
  if (!ctx) return '';
  const sky = ctx.createLinearGradient(0, 0, 0, 600);
  sky.addColorStop(0, '#1d3557');
  sky.addColorStop(0.55, '#e76f51');
  sky.addColorStop(1, '#2b2d42');
  ctx.fillStyle = sky;
  ctx.fillRect(0, 0, 960, 600);
  ctx.fillStyle = 'rgba(20,20,30,0.65)';
  ctx.beginPath();
  ctx.moveTo(0, 460);
  for (let x = 0; x <= 960; x += 60) ctx.lineTo(x, 420 + Math.sin(x / 90) * 40);
  ctx.lineTo(960, 600);
  ctx.lineTo(0, 600);
  ctx.fill();
  return canvas.toDataURL('image/png');
}

export function installStandIn(options: StandInOptions = {}): StandInControl {
  const tickMs = options.tickMs ?? 150;
  let config: Settings = { ...defaultConfig(), ...options.config };
  let gameInstalled = options.gameInstalled ?? true;
  let gameRunning = false;
  let paused = false;
  let background = '';
  const installed: Record<ResourceKind, Set<string>> = {
    mod: new Set(['现代战争 2.0 平衡补丁', '原版单位高清重绘', '精简界面 HUD']),
    map: new Set(['中央高地']),
  };
  for (let i = 1; i <= (options.manyMods ?? 0); i += 1) installed.mod.add(`手动模组 ${String(i).padStart(4, '0')}`);
  // What the launcher installed and where from; the rest of `installed` counts as put there by hand.
  const records: Record<ResourceKind, Map<string, Omit<InstalledDetail, 'name' | 'update'>>> = {
    mod: new Map([['现代战争 2.0 平衡补丁', {
      origin: 'site', title: '现代战争 2.0 平衡补丁', bbsurl: 'https://bbs.example.com/thread-1001.html',
      img: thumb(1, 'MOD'), size: 6 * 1024 * 1024, installed_at: '2026-11-02T08:30:00Z',
    }]]),
    map: new Map(),
  };
  const updateStates: Record<ResourceKind, Map<string, 'available' | 'current' | 'unknown'>> = { mod: new Map(), map: new Map() };
  const tasks = new Map<string, SimTask>();
  // The names of the files of the last drop onto the page, as the shell would keep their paths:
  // its File objects (WebView2), or the file addresses of its list (WebKitGTK).
  const dropped: string[] = [];
  window.addEventListener('drop', (e) => {
    const files = Array.from(e.dataTransfer?.files ?? [], (f) => f.name);
    const addresses = (e.dataTransfer?.getData('text/uri-list') ?? '').split(/\r?\n/).filter((line) => line.startsWith('file:'));
    const names = files.length > 0 ? files : addresses.map((line) => decodeURIComponent(line.split('/').pop() ?? ''));
    if (names.length > 0) dropped.splice(0, dropped.length, ...names);
  }, true);
  const installFile = (kind: ResourceKind, file: string) => {
    const ext = /\.[^.]+$/.exec(file)?.[0].toLowerCase() ?? '';
    if (ext !== (kind === 'mod' ? '.rwmod' : '.tmx') && ext !== '.zip')
      return { ok: false, error: `文件格式不正确（应为 ${kind === 'mod' ? '.rwmod' : '.tmx'} 或 .zip）：${file}` };
    const folder = folderName(file.slice(0, file.length - ext.length));
    if (installed[kind].has(folder)) return { ok: false, error: `已存在：${folder}`, installed: true };
    installed[kind].add(folder);
    records[kind].set(folder, { origin: 'file', title: folder, size: 1024 * 1024, installed_at: new Date().toISOString().replace(/\.\d+Z$/, 'Z') });
    emit('kel:installed:changed', { kind, task_id: null });
    emit('kel:toast', { message: `安装完成：${folder}`, kind: 'success' });
    return { ok: true, folder };
  };
  let searchesHeld = false;
  const heldSearches: (() => void)[] = [];
  const control: StandInControl = {
    calls: [],
    window: { minimized: 0, closed: false, maximized: false },
    attemptClose() {
      const behavior = config.close_behavior;
      if (behavior === 'exit') {
        gameRunning = false;
        control.window.closed = true;
      } else if (behavior === 'minimize') {
        control.window.minimized += 1;
      } else {
        window.__kel?.onCloseAttempt?.();
      }
    },
    holdSearches: () => void (searchesHeld = true),
    releaseSearches() {
      searchesHeld = false;
      for (const answer of heldSearches.splice(0).reverse()) answer();
    },
    pause: () => void (paused = true),
    resume: () => void (paused = false),
    running: () => gameRunning,
    endGame() {
      gameRunning = false;
      emit('kel:game:status', { running: false });
    },
    config: () => structuredClone(config),
  };

  const emit = <E extends keyof PageEvents>(name: E, detail: PageEvents[E]) =>
    window.dispatchEvent(new CustomEvent(name, { detail: JSON.parse(JSON.stringify(detail)) }));

  const root = () => `${config.game_install_path}`;
  // Like the back end: a blank install folder names no folder at all.
  const NO_INSTALL_FOLDER = '未设置游戏安装目录，请先在设置中选择安装目录';
  const hasInstallFolder = () => typeof config.game_install_path === 'string' && config.game_install_path.trim() !== '';
  const KIND_LABEL: Record<ResourceKind, string> = { mod: '模组', map: '地图' };
  const isKind = (kind: unknown): kind is ResourceKind => kind === 'mod' || kind === 'map';
  const status = (): GameStatus => {
    const dir = root();
    const exe = `${dir}\\${config.game_exe_name}`;
    return { exists: gameInstalled && hasInstallFolder(), path: exe, game_dir: dir, game_root: dir };
  };

  const setStatus = (task: SimTask, next: TaskStatus, error: string | null = null) => {
    task.snapshot.status = next;
    task.snapshot.error = error;
    if (next !== 'downloading') task.snapshot.speed = 0;
    if (next === 'completed' && task.kind !== 'game') {
      installed[task.kind].add(task.folder);
      const item = catalogue(task.kind).find((i) => i.folder === task.folder);
      records[task.kind].set(task.folder, {
        origin: 'site', title: item ? String(item.title) : task.folder, img: item?.img, bbsurl: item?.bbsurl,
        size: task.snapshot.total, installed_at: new Date().toISOString().replace(/\.\d+Z$/, 'Z'),
      });
      updateStates[task.kind].delete(task.folder);
      emit('kel:installed:changed', { kind: task.kind, task_id: task.snapshot.task_id });
    }
    if (next === 'completed') {
      if (task.kind === 'game') gameInstalled = true;
      emit('kel:toast', { message: '下载完成', kind: 'success' });
    }
    if (next === 'failed') {
      const refusal = refusalMessage(error);
      if (refusal !== null) emit('kel:blocked', { message: refusal });
      else emit('kel:toast', { message: `下载失败：${error || '未知错误'}`, kind: 'error' });
    }
    const { kind, title } = task.snapshot;
    emit('kel:download:status', { task_id: task.snapshot.task_id, status: next, error, kind, title });
  };

  const run = (task: SimTask, size: number) => {
    const s = task.snapshot;
    setStatus(task, 'downloading');
    task.timer = window.setInterval(() => {
      if (paused) return;
      if (task.canceled) {
        window.clearInterval(task.timer);
        setStatus(task, 'canceled', '用户取消');
        return;
      }
      const limit = Number(config.download_speed_limit_kbps) > 0 ? Number(config.download_speed_limit_kbps) * 1024 : Infinity;
      const speed = Math.min(task.rate * (0.85 + Math.random() * 0.3), limit);
      const step = Math.max(1, Math.round((speed * tickMs) / 1000));
      const goal = size || 9 * 1024 * 1024;
      s.downloaded = Math.min(goal, s.downloaded + step);
      s.speed = speed;
      s.total = size;
      s.progress = size ? s.downloaded / size : 0;
      const done = s.downloaded >= goal;
      if (task.failWith && s.downloaded >= goal * 0.6) {
        window.clearInterval(task.timer);
        setStatus(task, 'failed', task.failWith);
        return;
      }
      if (done) s.speed = 0;
      emit('kel:download:progress', { task_id: s.task_id, downloaded: s.downloaded, total: s.total, speed: s.speed, kind: s.kind, title: s.title });
      if (!done) return;
      window.clearInterval(task.timer);
      if (task.kind === 'game') {
        setStatus(task, 'extracting');
        window.setTimeout(() => setStatus(task, 'completed'), tickMs * 4);
      } else setStatus(task, 'completed');
    }, tickMs);
  };

  const submit = (id: string, kind: SimTask['kind'], title: string, size: number, rate: number, failWith?: string) => {
    const folder = kind === 'game' ? '' : folderName(title);
    const prev = tasks.get(id);
    if (prev && ['pending', 'downloading', 'extracting'].includes(prev.snapshot.status)) return prev;
    const task: SimTask = {
      snapshot: { task_id: id, status: 'pending', downloaded: 0, total: 0, progress: 0, speed: 0, error: null, kind, title },
      kind, folder, rate, failWith, canceled: false, timer: 0,
    };
    if (prev) tasks.delete(id);
    tasks.set(id, task);
    window.setTimeout(() => run(task, size), tickMs);
    return task;
  };

  const catalogue = (kind: ResourceKind): CatalogueItem[] =>
    (kind === 'mod' ? MOD_TITLES : MAP_TITLES).map((title, i) => {
      const folder = folderName(title);
      // A few entries stand for the site's odd cases: a wrong format, a dead link, no size, no link.
      const ext = i === 3 ? '.zip' : kind === 'mod' ? '.rwmod' : '.tmx';
      return {
        title,
        downurl: i === 7 ? '' : `https://files.example.com/${kind}/${i}${ext}`,
        img: i === 5 ? '' : thumb(i + (kind === 'map' ? 3 : 0), kind === 'mod' ? 'MOD' : 'MAP'),
        bbsurl: `https://bbs.example.com/thread-${1000 + i}.html`,
        kind,
        folder,
        installed: installed[kind].has(folder),
      };
    });

  const search = (kind: ResourceKind, keyword: unknown = '', page: unknown = 1) => {
    const kw = String(keyword ?? '').trim();
    if (kw === '断网') return { items: [], error: '无法连接资源站，请检查网络后重试' };
    const p = Math.max(1, Math.floor(Number(page) || 1));
    const all = catalogue(kind).filter((item) => !kw || String(item.title).includes(kw));
    return { items: all.slice((p - 1) * PAGE_SIZE, p * PAGE_SIZE), error: null };
  };

  const held = <T,>(answer: () => T): Promise<T> =>
    searchesHeld ? new Promise((resolve) => heldSearches.push(() => resolve(answer()))) : Promise.resolve(answer());

  const mergeOneLevel = (current: unknown, update: unknown) =>
    update && typeof update === 'object' && !Array.isArray(update)
      ? current && typeof current === 'object' && !Array.isArray(current)
        ? { ...current, ...update }
        : { ...update }
      : update;

  const impl: PageApi = {
    async background_image_data() {
      const path = config.appearance?.background_image;
      return { ok: true, data: path ? background : '' };
    },
    async begin_window_drag() { return true; },
    async cancel_download(taskId) {
      const t = tasks.get(String(taskId));
      if (t) t.canceled = true;
      return null;
    },
    async check_resource_updates(kind) {
      if (!isKind(kind)) return { ok: false, error: '未知资源类型' };
      const results: Record<string, { update: 'available' | 'current' | 'unknown'; error: string | null }> = {};
      for (const [name, record] of records[kind]) {
        if (record.origin !== 'site') continue;
        // The seeded balance patch has a new upload on its post.
        const update = name.includes('2.0') ? 'available' : 'current';
        updateStates[kind].set(name, update);
        results[name] = { update, error: null };
      }
      return { ok: true, results };
    },
    async close_window() {
      control.window.closed = true;
      return null;
    },
    async download_resource(kind, title, downurl) {
      if (kind !== 'mod' && kind !== 'map') return { ok: false, error: '未知资源类型' };
      if (!downurl) return { ok: false, error: '缺少下载链接' };
      if (!hasInstallFolder()) return { ok: false, error: NO_INSTALL_FOLDER };
      const folder = folderName(String(title));
      if (installed[kind].has(folder)) return { ok: false, error: `已存在：${folder}`, installed: true };
      const id = `${kind}_${shortHash(`${kind}:${title}:${downurl}`)}`;
      const index = Number(/\/(\d+)\.\w+$/.exec(String(downurl))?.[1] ?? 0);
      const rejected = String(downurl).endsWith('.zip');
      const broken = index === 4;
      const size = index === 2 ? 0 : (4 + index * 2) * 1024 * 1024;
      submit(id, kind, String(title), size, 3.5 * 1024 * 1024, rejected
        ? formatRefusal(`文件格式不符：需要 ${kind === 'mod' ? '.rwmod' : '.tmx'} 文件，实际为 .zip 压缩包`)
        : broken ? 'HTTP 404：服务器上找不到该文件' : undefined);
      return { ok: true, task_id: id, folder };
    },
    async game_running() { return { running: gameRunning }; },
    async get_close_behavior() { return config.close_behavior || 'ask'; },
    async get_config() { return structuredClone(config); },
    async get_downloads() { return [...tasks.values()].map((t) => ({ ...t.snapshot })); },
    async get_game_status() { return status(); },
    async install_game() {
      if (!hasInstallFolder()) throw new Error(NO_INSTALL_FOLDER);
      submit('game_install', 'game', '游戏', 186 * 1024 * 1024, 24 * 1024 * 1024);
      return 'game_install';
    },
    async install_local_resource(kind) {
      if (!isKind(kind)) return { ok: false, error: '未知资源类型' };
      const picked = options.pickedFile === undefined ? `D:\\下载\\本地${KIND_LABEL[kind]}.${kind === 'mod' ? 'rwmod' : 'tmx'}` : options.pickedFile;
      if (picked === null) return { ok: true, canceled: true };
      return installFile(kind, picked.split(/[\\/]/).pop() ?? '');
    },
    async install_dropped_files(screenKind) {
      const names = dropped.splice(0);
      if (names.length === 0) return { ok: false, error: '没有拖入的文件' };
      const files = names.slice(0, MAX_DROPPED_FILES).map((file) => {
        const ext = /\.[^.]+$/.exec(file)?.[0].toLowerCase() ?? '';
        const kind = ext === '.rwmod' ? 'mod' : ext === '.tmx' ? 'map' : ext === '.zip' && isKind(screenKind) ? screenKind : null;
        if (kind) return { file, kind, ...installFile(kind, file) };
        const error = ext === '.zip' ? `请在模组或地图页面拖入 .zip 文件：${file}` : `不支持的文件：${file}（只能安装 .rwmod、.tmx 或 .zip 文件）`;
        return { file, ok: false, error };
      });
      return { ok: true, files, left_out: names.length - files.length };
    },
    async is_maximized() { return control.window.maximized; },
    async kill_game() {
      if (!gameRunning) return { ok: true, killed: false };
      gameRunning = false;
      return { ok: true, killed: true };
    },
    async launch_game(rawArgs) {
      const s = status();
      if (!s.exists) return { ok: false, error: `游戏可执行文件未找到：${s.path}` };
      config.last_launch_args = rawArgs == null ? '' : String(rawArgs);
      gameRunning = true;
      control.window.minimized += 1;
      return { ok: true };
    },
    async list_installed(kind) {
      return [...installed[kind === 'mod' ? 'mod' : 'map']].sort((a, b) => (a < b ? -1 : a > b ? 1 : 0));
    },
    async list_installed_details(kind) {
      const k: ResourceKind = kind === 'mod' ? 'mod' : 'map';
      const names = await impl.list_installed(k);
      return names.map((name, i) => {
        const record = records[k].get(name);
        const update = updateStates[k].get(name);
        const detail: InstalledDetail = record
          ? { name, ...record }
          : { name, origin: 'manual', size: (1 + (i % 5)) * 512 * 1024, installed_at: '2026-10-01T12:00:00Z' };
        return update ? { ...detail, update } : detail;
      });
    },
    async minimize_window() {
      control.window.minimized += 1;
      return null;
    },
    async open_resource_folder(kind) {
      if (!isKind(kind)) return { ok: false, error: '未知资源类型' };
      if (!hasInstallFolder()) return { ok: false, error: NO_INSTALL_FOLDER };
      if (!gameInstalled) return { ok: false, error: `游戏尚未安装，无法打开${KIND_LABEL[kind]}文件夹` };
      return { ok: true };
    },
    async open_url(url) {
      return typeof url === 'string' && /^https?:\/\//.test(url.trim());
    },
    async pick_background_image() {
      background = makeBackground();
      return { ok: true, path: 'D:\\Tolvane\\backgrounds\\bg.png', data_uri: background };
    },
    async pick_install_folder() {
      const picked = options.pickedFolder === undefined ? 'D:\\Games\\RustedWarfare' : options.pickedFolder;
      return picked === null ? { ok: true, canceled: true } : { ok: true, path: picked };
    },
    async remove_resource(kind, name) {
      if (!isKind(kind)) return { ok: false, error: '未知资源类型' };
      const text = typeof name === 'string' ? name : '';
      if (!text || text === '.' || text === '..' || /[\\/:\0]/.test(text)) return { ok: false, error: '无效的资源名称' };
      if (!installed[kind].has(text)) return { ok: false, error: `未安装：${text}` };
      const downloading = [...tasks.values()].some(
        (t) => t.kind === kind && t.folder === text && ['pending', 'downloading', 'extracting'].includes(t.snapshot.status),
      );
      if (downloading) return { ok: false, error: `「${text}」正在下载，请等下载结束或取消后再移除` };
      if (options.noTrash) return { ok: false, error: '系统回收站不可用，未移除任何文件' };
      installed[kind].delete(text);
      records[kind].delete(text);
      updateStates[kind].delete(text);
      emit('kel:installed:changed', { kind, task_id: null });
      return { ok: true };
    },
    async search_maps(keyword = '', page = 1) { return held(() => search('map', keyword, page)); },
    async search_mods(keyword = '', page = 1) { return held(() => search('mod', keyword, page)); },
    async set_close_behavior(behavior) {
      config.close_behavior = closeBehaviorOf(behavior);
      return null;
    },
    async toggle_max_window() {
      control.window.maximized = !control.window.maximized;
      return null;
    },
    async update_config(updates) {
      if (!updates || typeof updates !== 'object' || Array.isArray(updates)) return null;
      const next: Record<string, unknown> = { ...config };
      for (const [key, value] of Object.entries(updates)) {
        next[key] = key === 'window' || key === 'appearance' ? mergeOneLevel(next[key], value) : value;
      }
      config = structuredClone(next) as Settings;
      return null;
    },
    async update_resource(kind, name) {
      if (!isKind(kind)) return { ok: false, error: '未知资源类型' };
      const text = typeof name === 'string' ? name : '';
      const record = records[kind].get(text);
      if (!record || record.origin !== 'site') return { ok: false, error: `「${text}」不是从网站安装的，无法更新` };
      const id = `${kind}_${shortHash(`${kind}:${record.title}:update`)}`;
      submit(id, kind, text, 7 * 1024 * 1024, 3.5 * 1024 * 1024);
      return { ok: true, task_id: id, folder: text };
    },
  };

  if (options.seed) {
    submit('mod_5f1c2a9e03', 'mod', '装甲列车与铁路', 6 * 1024 * 1024, 6 * 1024 * 1024);
    const failed = submit('map_a81be0c442', 'map', '雪原决战', 4 * 1024 * 1024, 2 * 1024 * 1024, '连接超时');
    failed.rate = 1024 * 1024;
  }

  // Every call is recorded and answered asynchronously, with JSON copies like a real bridge.
  const api = new Proxy(impl, {
    get(target, method: string) {
      const fn = (target as unknown as Record<string, (...a: unknown[]) => Promise<unknown>>)[method];
      if (typeof fn !== 'function') return undefined;
      return async (...args: unknown[]) => {
        control.calls.push({ method, args: JSON.parse(JSON.stringify(args)) });
        await new Promise((r) => window.setTimeout(r, 5));
        const result = await fn.apply(target, args);
        return result === undefined ? null : JSON.parse(JSON.stringify(result));
      };
    },
  });

  if (options.publishEarly) window.kel = { api };
  const publish = () => {
    window.setTimeout(() => {
      window.kel = { api };
      window.dispatchEvent(new Event('kel:api-ready'));
    }, options.publishDelayMs ?? 30);
  };
  if (document.readyState === 'complete') publish();
  else window.addEventListener('load', publish, { once: true });
  window.__kelStandIn = control;
  return control;
}
