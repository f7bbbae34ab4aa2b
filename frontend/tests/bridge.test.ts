import { beforeAll, expect, test } from 'vitest';
import type { PageApi } from '../src/api/types';

type Bridge = typeof import('../src/api/bridge');
let bridge: Bridge;
const win = new EventTarget() as EventTarget & { kel?: { api: Partial<PageApi> }; __kel?: { onCloseAttempt(): void } };

beforeAll(async () => {
  (globalThis as unknown as { window: typeof win }).window = win;
  bridge = await import('../src/api/bridge');
});

test('calls wait for the shell to publish the API, then pass arguments and results through', async () => {
  const seen: unknown[][] = [];
  const pending = bridge.api.search_mods('坦克', 2);
  const also = bridge.call('game_running');
  expect(bridge.isReady()).toBe(false);

  win.kel = {
    api: {
      search_mods: async (...args: unknown[]) => {
        seen.push(args);
        return { items: [], error: null };
      },
      game_running: async () => ({ running: true }),
      kill_game: () => Promise.reject(new Error('游戏进程无法结束')),
      open_url: () => Promise.reject('not an Error'),
    },
  };
  win.dispatchEvent(new Event('kel:api-ready'));

  expect(await pending).toEqual({ items: [], error: null });
  expect(await also).toEqual({ running: true });
  expect(seen).toEqual([['坦克', 2]]);
  await expect(bridge.api.kill_game()).rejects.toThrow('游戏进程无法结束');
  await expect(bridge.api.open_url('x')).rejects.toThrow('not an Error');
  await expect(bridge.api.cancel_download('mod_1')).rejects.toThrow('启动器缺少功能：cancel_download');
  // The proxy is not a thenable, so it can be passed around and awaited safely.
  expect(await Promise.resolve(bridge.api)).toBe(bridge.api);
});

test('page events reach listeners until they stop listening; malformed ones are dropped', () => {
  const got: unknown[] = [];
  const stop = bridge.on('kel:toast', (d) => got.push(d));
  win.dispatchEvent(new CustomEvent('kel:toast', { detail: { message: '下载完成', kind: 'success' } }));
  win.dispatchEvent(new CustomEvent('kel:toast', { detail: null }));
  win.dispatchEvent(new CustomEvent('kel:toast', { detail: 'text' }));
  stop();
  win.dispatchEvent(new CustomEvent('kel:toast', { detail: { message: 'late', kind: 'success' } }));
  expect(got).toEqual([{ message: '下载完成', kind: 'success' }]);
});

test('the close hook is the one the shell calls', () => {
  let attempts = 0;
  bridge.setCloseHook(() => attempts++);
  win.__kel?.onCloseAttempt();
  expect(attempts).toBe(1);
});
