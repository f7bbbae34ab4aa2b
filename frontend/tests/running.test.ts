// Whether the game runs: the page asks only when something may have changed and otherwise
// waits for the back end's "kel:game:status"; no timer keeps running while it is idle.
import { afterAll, beforeAll, expect, test, vi } from 'vitest';
import type { PageApi } from '../src/api/types';

type State = typeof import('../src/state');
let state: State;
const asked: string[] = [];
let running = false;

class FakeWindow extends EventTarget {
  kel?: { api: Partial<PageApi> };
  location = { hash: '' };
  history = { replaceState() {} };
  localStorage = new Map<string, string>() as unknown as Storage;
  setTimeout = (fn: () => void, ms?: number) => globalThis.setTimeout(fn, ms);
  clearTimeout = (id: number) => globalThis.clearTimeout(id);
  setInterval = (fn: () => void, ms?: number) => globalThis.setInterval(fn, ms);
  clearInterval = (id: number) => globalThis.clearInterval(id);
  requestAnimationFrame = (fn: () => void) => globalThis.setTimeout(fn, 16);
}
const win = new FakeWindow();
const doc = Object.assign(new EventTarget(), { visibilityState: 'visible', readyState: 'complete' });

const api: Partial<PageApi> = {
  game_running: async () => {
    asked.push('game_running');
    return { running };
  },
  get_config: async () => ({}) as never,
  background_image_data: async () => ({ ok: true, data: '' }),
  get_close_behavior: async () => 'ask' as never,
  get_game_status: async () => ({ exists: true, path: 'D:\\RW\\RustedWarfare.exe', game_dir: 'D:\\RW', game_root: 'D:\\RW' }),
  is_maximized: async () => false,
  get_downloads: async () => [],
  list_installed: async () => [],
};

beforeAll(async () => {
  vi.useFakeTimers();
  Object.assign(globalThis, { window: win, document: doc });
  state = await import('../src/state');
  win.kel = { api };
  state.start();
  win.dispatchEvent(new Event('kel:api-ready'));
  await vi.runAllTimersAsync();
});
afterAll(() => vi.useRealTimers());

test('after start-up the idle page keeps no timer and asks nothing more', async () => {
  expect(asked).toEqual(['game_running']);
  expect(vi.getTimerCount()).toBe(0);
  await vi.advanceTimersByTimeAsync(60_000);
  expect(asked).toEqual(['game_running']);
});

test('the end of the game reaches the page as an event', async () => {
  state.gameRunning.set(true);
  win.dispatchEvent(new CustomEvent('kel:game:status', { detail: { running: false } }));
  expect(state.gameRunning.get()).toBe(false);
  expect(asked).toEqual(['game_running']);
});

test('shown or focused again, the page asks once; hidden, it asks nothing', async () => {
  asked.length = 0;
  running = true;
  doc.visibilityState = 'hidden';
  doc.dispatchEvent(new Event('visibilitychange'));
  await vi.runAllTimersAsync();
  expect(asked).toEqual([]);

  // Restoring a window brings both events at once: one check serves them.
  doc.visibilityState = 'visible';
  doc.dispatchEvent(new Event('visibilitychange'));
  win.dispatchEvent(new Event('focus'));
  await vi.runAllTimersAsync();
  expect(asked).toEqual(['game_running']);
  expect(state.gameRunning.get()).toBe(true);
  expect(vi.getTimerCount()).toBe(0);
});
