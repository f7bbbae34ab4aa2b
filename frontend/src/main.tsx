import { render } from 'preact';
import { App } from './app';
import { start } from './state';
import './styles/app.css';

async function boot() {
  // The stand-in page API lets the page run in a plain browser during development.
  if (import.meta.env.DEV && !window.kel) {
    const { installStandIn } = await import('./dev/standin');
    installStandIn({ seed: true, gameInstalled: true });
  }
  start();
  render(<App />, document.getElementById('app') as HTMLElement);
}

void boot();
