// Shared page state and the actions that change it through the page API.
import { api, closeBehaviorOf, errorText, isReady, on, onApiReady, ready, setCloseHook } from './api/bridge';
import type { Appearance, CloseBehavior, GameStatus, ResourceKind, Settings, TaskSnapshot } from './api/bridge';
import {
  applyProgress, applyStatus, fromSnapshots, GAME_TASK_ID, isActive, kindOf, originOf, refusalMessage, refusedAgain, submitted,
  type TaskOrigin, type TaskView, type Tasks,
} from './lib/downloads';
import { stamp } from './lib/clock';
import { afterNextFrame } from './lib/schedule';
import { createStore } from './lib/store';

export type Route = 'home' | 'resources' | 'downloads' | 'settings';

export interface Toast {
  id: number;
  message: string;
  kind: 'success' | 'error';
  /** A later toast with the same key (the same download, the same text) takes this one's place. */
  key: string;
}

/** Which kind and list the mods and maps screen shows; the home screen's tiles choose it. */
export const resourceTab = createStore<{ kind: ResourceKind; mode: 'browse' | 'installed' }>({ kind: 'mod', mode: 'browse' });

export const DEFAULT_APPEARANCE: Appearance = {
  theme: 'light',
  density: 'comfortable',
  font_scale: 100,
  background_image: '',
  panel_opacity: 100,
  home_modules: { launch: true, download: true },
};

/**
 * The least panel opacity the settings allow: text over a background image stays readable
 * whatever the image, since the panels and the veil over the image let at most a tenth through.
 */
export const MIN_PANEL_OPACITY = 90;

const ROUTES: readonly Route[] = ['home', 'resources', 'downloads', 'settings'];
const initialRoute = window.location.hash.slice(1) as Route;

/** The screen shown; kept in the address's fragment so a reload stays on it. */
export const route = createStore<Route>(ROUTES.includes(initialRoute) ? initialRoute : 'home');
route.subscribe((r) => {
  try {
    window.history.replaceState(null, '', `#${r}`);
  } catch {
    // Some schemes refuse history changes; the screen still switches.
  }
});
export const settings = createStore<Settings | null>(null);
export const background = createStore<string>('');
export const tasks = createStore<Tasks>([]);
export const toasts = createStore<readonly Toast[]>([]);
export const blocked = createStore<readonly string[]>([]);
export const closeDialogOpen = createStore(false);
export const maximized = createStore(false);
export const game = createStore<GameStatus | null>(null);
export const gameRunning = createStore(false);
export const installed = createStore<Record<ResourceKind, readonly string[]>>({ mod: [], map: [] });
/**
 * The clock stamp taken when each kind's shown installed list was asked for. What the page
 * learned before it (a search answer's flag, a completed download) the list overrides: a removal
 * since then must not leave a resource marked installed.
 */
export const installedAsOf = createStore<Record<ResourceKind, number>>({ mod: 0, map: 0 });
export const loadError = createStore<string | null>(null);

const TOAST_MS = 4200;
/** Toasts shown at once; later ones wait in the queue until one goes. */
export const TOASTS_SHOWN = 3;
const ORIGINS_KEY = 'tolvane.download-origins';
const CLEARED_KEY = 'tolvane.cleared-downloads';
let nextToastId = 1;
const toastTimers = new Map<number, number>();

/** Success toasts go by themselves once shown; errors stay until dismissed or replaced. */
function timeShownToasts(list: readonly Toast[]): void {
  for (const t of list.slice(0, TOASTS_SHOWN)) {
    if (t.kind === 'success' && !toastTimers.has(t.id)) toastTimers.set(t.id, window.setTimeout(() => dismissToast(t.id), TOAST_MS));
  }
}
toasts.subscribe(timeShownToasts);

export function toast(message: string, kind: 'success' | 'error' = 'success', key: string = message): void {
  const id = nextToastId++;
  toasts.set((list) => {
    const i = list.findIndex((t) => t.key === key);
    if (i < 0) return [...list, { id, message, kind, key }];
    const prev = list[i];
    window.clearTimeout(toastTimers.get(prev.id));
    toastTimers.delete(prev.id);
    const copy = list.slice();
    copy[i] = { id, message, kind, key };
    return copy;
  });
}

export function dismissToast(id: number): void {
  window.clearTimeout(toastTimers.get(id));
  toastTimers.delete(id);
  toasts.set((list) => list.filter((t) => t.id !== id));
}

export function appearanceOf(s: Settings | null): Appearance {
  const a = s?.appearance && typeof s.appearance === 'object' && !Array.isArray(s.appearance) ? s.appearance : {};
  const merged = { ...DEFAULT_APPEARANCE, ...a };
  if (!merged.home_modules || typeof merged.home_modules !== 'object' || Array.isArray(merged.home_modules)) merged.home_modules = {};
  return merged;
}

/** Merges like the back end does: `window` and `appearance` one level deep. */
function mergeSettings(current: Settings, updates: Partial<Settings>): Settings {
  const next: Settings = { ...current, ...updates };
  for (const key of ['window', 'appearance'] as const) {
    const u = updates[key];
    const c = current[key];
    if (u && typeof u === 'object' && c && typeof c === 'object') {
      (next as Record<string, unknown>)[key] = { ...c, ...u };
    }
  }
  return next;
}

/** Stores settings at once in the page, then in the back end. */
export async function saveSettings(updates: Partial<Settings>): Promise<void> {
  const current = settings.get();
  if (current) settings.set(mergeSettings(current, updates));
  try {
    await api.update_config(updates);
  } catch (err) {
    toast(`保存设置失败：${errorText(err)}`, 'error');
    return;
  }
  if ('game_install_path' in updates || 'game_exe_name' in updates) {
    void refreshGame();
    void refreshInstalled();
  }
}

export function saveAppearance(updates: Partial<Appearance>): Promise<void> {
  return saveSettings({ appearance: updates });
}

// --- game ---------------------------------------------------------------

export async function refreshGame(): Promise<void> {
  try {
    game.set(await api.get_game_status());
  } catch (err) {
    loadError.set(`无法读取游戏状态：${errorText(err)}`);
  }
}

let runningCheck: Promise<void> | null = null;

/**
 * Asks once whether the game runs; checks asked for while one is under way share it. The back end
 * follows the game from then on and says when it ends ("kel:game:status"), so nothing polls.
 */
export function refreshRunning(): Promise<void> {
  runningCheck ??= (async () => {
    try {
      const r = await api.game_running();
      gameRunning.set(Boolean(r?.running));
    } catch {
      // The next check (window shown or focused, launch, kill) tries again.
    } finally {
      runningCheck = null;
    }
  })();
  return runningCheck;
}

// --- installed resources -------------------------------------------------

export async function refreshInstalled(kind?: ResourceKind): Promise<void> {
  const kinds: ResourceKind[] = kind ? [kind] : ['mod', 'map'];
  await Promise.all(
    kinds.map(async (k) => {
      const asked = stamp();
      try {
        const names = await api.list_installed(k);
        // An answer that arrives after that of a later request is older than the list shown.
        if (asked < installedAsOf.get()[k]) return;
        installed.set((prev) => ({ ...prev, [k]: Array.isArray(names) ? names : [] }));
        installedAsOf.set((prev) => ({ ...prev, [k]: asked }));
      } catch (err) {
        toast(`读取已安装${k === 'mod' ? '模组' : '地图'}失败：${errorText(err)}`, 'error');
      }
    }),
  );
}

// --- downloads -------------------------------------------------------------

function loadOrigins(): Record<string, TaskOrigin> {
  try {
    const raw = window.localStorage.getItem(ORIGINS_KEY);
    const parsed: unknown = raw ? JSON.parse(raw) : {};
    return parsed && typeof parsed === 'object' ? (parsed as Record<string, TaskOrigin>) : {};
  } catch {
    return {};
  }
}

function rememberOrigin(taskId: string, origin: TaskOrigin): void {
  try {
    const all = loadOrigins();
    all[taskId] = origin;
    window.localStorage.setItem(ORIGINS_KEY, JSON.stringify(all));
  } catch {
    // Without storage a retry works until the page reloads.
  }
}

function withStoredOrigins(list: Tasks): Tasks {
  const stored = loadOrigins();
  return list.map((t) => (t.origin || !stored[t.task_id] ? t : { ...t, origin: stored[t.task_id] }));
}

function loadCleared(): string[] {
  try {
    const parsed: unknown = JSON.parse(window.localStorage.getItem(CLEARED_KEY) || '[]');
    return Array.isArray(parsed) ? parsed.filter((id): id is string => typeof id === 'string') : [];
  } catch {
    return [];
  }
}

/** Finished tasks the user cleared from the list; the back end keeps them, the page hides them. */
export const cleared = createStore<readonly string[]>(loadCleared());
cleared.subscribe((ids) => {
  try {
    window.localStorage.setItem(CLEARED_KEY, JSON.stringify(ids));
  } catch {
    // Without storage the list comes back after a reload.
  }
});
// A cleared id that runs again (a new submission) shows again.
tasks.subscribe((list) => {
  const running = new Set(list.filter((t) => isActive(t.status)).map((t) => t.task_id));
  if (cleared.get().some((id) => running.has(id))) cleared.set((ids) => ids.filter((id) => !running.has(id)));
});

export function clearFinished(): void {
  const done = tasks.get().filter((t) => t.status === 'completed').map((t) => t.task_id);
  cleared.set((ids) => [...new Set([...ids, ...done])]);
}

export async function refreshDownloads(): Promise<void> {
  const asked = stamp();
  try {
    const snaps: TaskSnapshot[] = await api.get_downloads();
    tasks.set((prev) => withStoredOrigins(fromSnapshots(prev, Array.isArray(snaps) ? snaps : [], asked)));
  } catch (err) {
    toast(`读取下载列表失败：${errorText(err)}`, 'error');
  }
}

export async function installGame(): Promise<void> {
  try {
    const id = await api.install_game();
    const taskId = typeof id === 'string' && id ? id : GAME_TASK_ID;
    tasks.set((prev) => submitted(prev, taskId, { kind: 'game' }));
  } catch (err) {
    toast(`无法开始下载游戏：${errorText(err)}`, 'error');
  }
}

/** Starts a mod or map download; answers the refusal text, or null when it started. */
export async function downloadResource(kind: ResourceKind, title: string, downurl: string): Promise<string | null> {
  try {
    const r = await api.download_resource(kind, title, downurl);
    if (r?.ok && r.task_id) {
      const origin: TaskOrigin = { kind, title, downurl };
      rememberOrigin(r.task_id, origin);
      tasks.set((prev) => submitted(prev, r.task_id as string, origin));
      return null;
    }
    if (r?.installed) void refreshInstalled(kind);
    return r?.error || '无法开始下载';
  } catch (err) {
    return errorText(err);
  }
}

export async function cancelDownload(taskId: string): Promise<void> {
  try {
    await api.cancel_download(taskId);
  } catch (err) {
    toast(`取消失败：${errorText(err)}`, 'error');
  }
}

/** Retries a failed task, or continues a paused one: the same download again resumes its partial file. */
export async function retryDownload(task: TaskView): Promise<void> {
  const origin = originOf(task);
  if (!origin) return;
  if (origin.kind === 'game') return installGame();
  const refusal = await downloadResource(origin.kind, origin.title, origin.downurl);
  if (refusal) {
    tasks.set((prev) => refusedAgain(prev, task.task_id, refusal));
    toast(refusal, 'error');
  }
}

const UNNAMED: Record<string, string> = { mod: '未命名模组', map: '未命名地图', game: '游戏' };

/** A display name for a task: the title it was submitted with. Never its id. */
export function taskTitle(task: TaskView): string {
  const origin = originOf(task);
  const title = task.title || (origin && origin.kind !== 'game' ? origin.title : '');
  return title || UNNAMED[kindOf(task) ?? ''] || '下载任务';
}

/** The page's own toast for a download's end, naming the item; the back end's generic one is left out. */
function downloadToast(taskId: string, status: string, error: string | null): void {
  if (status !== 'completed' && status !== 'failed') return;
  if (status === 'failed' && refusalMessage(error) !== null) return; // shown as a blocking notice
  const task = tasks.get().find((t) => t.task_id === taskId);
  const name = task ? `「${taskTitle(task)}」` : '';
  if (status === 'completed') toast(`${name}下载完成`, 'success', `task:${taskId}`);
  else toast(`${name}下载失败：${error || '未知错误'}`, 'error', `task:${taskId}`);
}

/** The back end's toasts at the end of a download; the page names the item in its own. */
const isDownloadToast = (message: string) => message === '下载完成' || message.startsWith('下载失败：');

// --- window ----------------------------------------------------------------

export async function refreshMaximized(): Promise<void> {
  try {
    maximized.set(Boolean(await api.is_maximized()));
  } catch {
    maximized.set(false);
  }
}

export async function toggleMaximized(): Promise<void> {
  try {
    await api.toggle_max_window();
  } catch {
    // The state read below shows what really happened.
  }
  await refreshMaximized();
  void saveSettings({ window: { maximized: maximized.get() } });
}

export async function minimizeWindow(): Promise<void> {
  try {
    await api.minimize_window();
  } catch (err) {
    toast(`无法最小化窗口：${errorText(err)}`, 'error');
  }
}

let exitInProgress = false;

/**
 * The title bar's close button does what closing from the system does: the closing handler's
 * rules, applied here because destroying the window through close_window skips that handler.
 */
export async function requestClose(): Promise<void> {
  let behavior: CloseBehavior = 'ask';
  try {
    behavior = closeBehaviorOf(await api.get_close_behavior());
  } catch {
    // Unknown choice: ask.
  }
  if (behavior === 'minimize') return minimizeWindow();
  if (behavior !== 'exit') {
    closeDialogOpen.set(true);
    return;
  }
  try {
    await api.kill_game();
  } catch {
    // Ending the game is best effort; the launcher still exits.
  }
  return exitLauncher();
}

/** Remembers how closing should behave from now on: at once in the page, then in the back end. */
export async function rememberCloseChoice(choice: CloseBehavior): Promise<void> {
  settings.set((s) => (s ? { ...s, close_behavior: choice } : s));
  try {
    await api.set_close_behavior(choice);
  } catch (err) {
    toast(`无法保存关闭方式：${errorText(err)}`, 'error');
  }
}

/** Exit chosen in the close dialog; a close attempt that our own close raises must not ask again. */
export async function exitLauncher(): Promise<void> {
  exitInProgress = true;
  try {
    await closeWindow();
  } finally {
    exitInProgress = false;
  }
}

export async function closeWindow(): Promise<void> {
  try {
    await api.close_window();
  } catch (err) {
    toast(`无法关闭窗口：${errorText(err)}`, 'error');
  }
}

// --- start-up ------------------------------------------------------------------

async function loadAll(): Promise<void> {
  await ready();
  loadError.set(null);
  const [config, bg, close] = await Promise.allSettled([
    api.get_config(), api.background_image_data(), api.get_close_behavior(),
  ]);
  if (config.status === 'fulfilled') {
    // The closing handler's own reading of the choice wins over the raw setting.
    const behavior = close.status === 'fulfilled' && typeof close.value === 'string' ? close.value : undefined;
    settings.set(behavior ? { ...config.value, close_behavior: behavior } : config.value);
  } else loadError.set(`无法读取设置：${errorText(config.reason)}`);
  background.set(bg.status === 'fulfilled' && bg.value?.data ? bg.value.data : '');
  await Promise.all([refreshGame(), refreshRunning(), refreshMaximized()]);
  // What the home screen's first frame does not need follows that frame.
  await afterNextFrame();
  await Promise.all([refreshDownloads(), refreshInstalled()]);
}

/** Wires the page events and loads everything; call once. */
export function start(): void {
  setCloseHook(() => {
    if (!exitInProgress) closeDialogOpen.set(true);
  });
  on('kel:toast', (d) => {
    const message = String(d.message ?? '');
    if (!isDownloadToast(message)) toast(message, d.kind === 'error' ? 'error' : 'success');
  });
  on('kel:blocked', (d) => blocked.set((q) => [...q, String(d.message ?? '')]));
  on('kel:download:progress', (d) => tasks.set((t) => applyProgress(t, d)));
  on('kel:download:status', (d) => {
    tasks.set((t) => applyStatus(t, d));
    downloadToast(String(d.task_id), String(d.status), typeof d.error === 'string' ? d.error : null);
    if (d.task_id === GAME_TASK_ID && d.status === 'completed') {
      // The unpacked game may move the game root, and with it the installed mods and maps.
      void refreshGame();
      void refreshInstalled();
    }
  });
  on('kel:installed:changed', (d) => void refreshInstalled(d.kind === 'map' ? 'map' : 'mod'));
  on('kel:game:status', (d) => gameRunning.set(Boolean(d.running)));
  // A game started outside the launcher is seen when the player comes back to the window.
  const recheck = () => {
    if (isReady() && document.visibilityState !== 'hidden') void refreshRunning();
  };
  document.addEventListener('visibilitychange', recheck);
  window.addEventListener('focus', recheck);
  // The API may already be there when this runs, or arrive with "kel:api-ready"; load once.
  let loading: Promise<void> | null = null;
  const loadOnce = () => {
    loading ??= loadAll().catch((err) => {
      loading = null;
      loadError.set(`无法连接启动器：${errorText(err)}`);
    });
  };
  onApiReady(loadOnce);
  if (isReady()) loadOnce();
}
