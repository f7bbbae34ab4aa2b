import { render } from 'preact';
import { isReady } from './api/bridge';
import { App, preloadScreens } from './app';
import { afterLoadAndFrame } from './lib/schedule';
import { start } from './state';
import './styles/app.css';

const STAND_IN_GRACE_MS = 1000;

/**
 * On the development server the page may run in a plain browser, where no shell publishes
 * the page API: the stand-in takes its place then (at once with "?standin" in the address).
 * Inside the launcher the real API arrives first and the stand-in is never loaded.
 */
async function devStandIn(): Promise<void> {
  if (!new URLSearchParams(window.location.search).has('standin')) {
    if (document.readyState !== 'complete') await new Promise((r) => window.addEventListener('load', r, { once: true }));
    await new Promise((r) => window.setTimeout(r, STAND_IN_GRACE_MS));
    if (isReady()) return;
  }
  const { installStandIn } = await import('./dev/standin');
  installStandIn({ seed: true });
}

start();
render(<App />, document.getElementById('app') as HTMLElement);
void afterLoadAndFrame().then(preloadScreens);
if (import.meta.env.DEV) void devStandIn();
