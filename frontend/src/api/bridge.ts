// The only module that touches the window shell's page API, its page events
// and the close hook. Everything else imports from here.
import type { PageApi, PageEvents } from './types';

export * from './types';

const READY_EVENT = 'kel:api-ready';

let pending: Promise<PageApi> | null = null;

function currentApi(): PageApi | null {
  return window.kel?.api ?? null;
}

export function isReady(): boolean {
  return currentApi() !== null;
}

/** Resolves with the page API once the shell has published it. */
export function ready(): Promise<PageApi> {
  const api = currentApi();
  if (api) return Promise.resolve(api);
  if (!pending) {
    pending = new Promise<PageApi>((resolve) => {
      const onReady = () => {
        const published = currentApi();
        if (!published) return;
        window.removeEventListener(READY_EVENT, onReady);
        pending = null;
        resolve(published);
      };
      window.addEventListener(READY_EVENT, onReady);
    });
  }
  return pending;
}

/** Calls one page-API method; rejects with the back end's message on failure. */
export async function call<M extends keyof PageApi>(
  method: M,
  ...args: Parameters<PageApi[M]>
): Promise<Awaited<ReturnType<PageApi[M]>>> {
  const api = await ready();
  const fn = api[method] as ((...a: unknown[]) => Promise<Awaited<ReturnType<PageApi[M]>>>) | undefined;
  if (typeof fn !== 'function') throw new Error(`启动器缺少功能：${String(method)}`);
  try {
    return await fn.apply(api, args);
  } catch (err) {
    throw err instanceof Error ? err : new Error(String(err));
  }
}

/** Typed proxy: `api.get_config()` instead of `call('get_config')`. */
export const api: PageApi = new Proxy({} as PageApi, {
  // "then" stays undefined so that the proxy is never mistaken for a promise.
  get: (_t, method: string | symbol) =>
    typeof method !== 'string' || method === 'then'
      ? undefined
      : (...args: unknown[]) => (call as (m: string, ...a: unknown[]) => Promise<unknown>)(method, ...args),
});

/** Listens for one page event; returns the function that stops listening. */
export function on<E extends keyof PageEvents>(name: E, handler: (detail: PageEvents[E]) => void): () => void {
  const listener = (ev: Event) => {
    const detail = (ev as CustomEvent<PageEvents[E]>).detail;
    if (detail && typeof detail === 'object') handler(detail);
  };
  window.addEventListener(name, listener);
  return () => window.removeEventListener(name, listener);
}

/** Runs the handler after every publication of the API (the first and each reload). */
export function onApiReady(handler: () => void): () => void {
  window.addEventListener(READY_EVENT, handler);
  return () => window.removeEventListener(READY_EVENT, handler);
}

/** Installs the hook the shell calls when the user tries to close the window. */
export function setCloseHook(onCloseAttempt: () => void): void {
  window.__kel = { onCloseAttempt };
}

/** Message text of a failed call. */
export function errorText(err: unknown): string {
  if (err instanceof Error && err.message) return err.message;
  return typeof err === 'string' && err ? err : '未知错误';
}
