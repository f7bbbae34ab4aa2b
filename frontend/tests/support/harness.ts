// Builds the page, serves it on loopback under a sub-path (as the launcher's own URI scheme
// would, so only relative asset paths work), and drives it in headless Chromium with the
// stand-in page API injected before the page's own scripts.
import { build as bundle } from 'esbuild';
import { mkdtemp, readFile, rm } from 'node:fs/promises';
import { createServer, type Server } from 'node:http';
import { tmpdir } from 'node:os';
import { extname, join, normalize, resolve } from 'node:path';
import { chromium, type BrowserContext, type Page } from 'playwright-core';
import { build } from 'vite';
import type { StandInOptions } from '../../src/dev/standin';

export const ROOT = resolve(import.meta.dirname, '../..');
export const BUILT = join(ROOT, 'test-results', 'page');
export const SHOTS = join(ROOT, 'test-results', 'screenshots');
const OUT = BUILT;
const MOUNT = '/launcher/';

const TYPES: Record<string, string> = {
  '.html': 'text/html; charset=utf-8',
  '.js': 'text/javascript; charset=utf-8',
  '.css': 'text/css; charset=utf-8',
  '.svg': 'image/svg+xml',
  '.png': 'image/png',
};

export interface Harness {
  url: string;
  context: BrowserContext;
  /** A new page with the stand-in installed; resolves once the page has its settings. */
  open(options?: StandInOptions): Promise<Page>;
  close(): Promise<void>;
}

async function serve(dir: string): Promise<{ server: Server; url: string }> {
  const server = createServer(async (req, res) => {
    const path = decodeURIComponent(new URL(req.url ?? '/', 'http://x').pathname);
    if (!path.startsWith(MOUNT)) {
      res.writeHead(404).end();
      return;
    }
    const rel = normalize(path.slice(MOUNT.length) || 'index.html');
    const file = join(dir, rel);
    if (!file.startsWith(dir)) {
      res.writeHead(403).end();
      return;
    }
    try {
      const body = await readFile(file);
      res.writeHead(200, { 'content-type': TYPES[extname(file)] ?? 'application/octet-stream' }).end(body);
    } catch {
      res.writeHead(404).end();
    }
  });
  await new Promise<void>((ok) => server.listen(0, '127.0.0.1', ok));
  const address = server.address();
  const port = typeof address === 'object' && address ? address.port : 0;
  return { server, url: `http://127.0.0.1:${port}${MOUNT}index.html` };
}

async function standInScript(): Promise<string> {
  const out = await bundle({
    entryPoints: [join(ROOT, 'src/dev/standin.ts')],
    bundle: true,
    write: false,
    format: 'iife',
    globalName: 'KelStandIn',
    target: 'es2020',
  });
  return out.outputFiles[0].text;
}

export async function startHarness(): Promise<Harness> {
  // The test runner sets NODE_ENV to "test", which would make Vite build a development bundle.
  const nodeEnv = process.env.NODE_ENV;
  process.env.NODE_ENV = 'production';
  try {
    await build({ root: ROOT, mode: 'production', logLevel: 'warn', build: { outDir: OUT, emptyOutDir: true } });
  } finally {
    process.env.NODE_ENV = nodeEnv;
  }
  const [{ server, url }, script] = await Promise.all([serve(OUT), standInScript()]);
  const profile = await mkdtemp(join(tmpdir(), 'tolvane-page-'));
  const context = await chromium.launchPersistentContext(profile, {
    executablePath: '/usr/bin/chromium',
    headless: true,
    args: [
      '--headless', '--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run',
      '--disable-background-networking', '--disable-component-update', '--disable-sync',
    ],
    viewport: { width: 1000, height: 640 },
    locale: 'zh-CN',
    reducedMotion: 'reduce',
  });
  // The launcher runs offline: any request off the loopback page is a fault.
  await context.route(/^(?!http:\/\/127\.0\.0\.1|data:|blob:)/, (route) => route.abort());

  return {
    url,
    context,
    async open(options: StandInOptions = {}) {
      const page = await context.newPage();
      const errors: string[] = [];
      page.on('pageerror', (err) => errors.push(String(err)));
      (page as Page & { errors?: string[] }).errors = errors;
      await page.addInitScript(`${script};KelStandIn.installStandIn(${JSON.stringify({ tickMs: 60, ...options })});`);
      await page.goto(url);
      // Start-up is over once its last calls, made after the first frame, have gone out.
      await page.waitForFunction(() => {
        const made = new Set(window.__kelStandIn?.calls.map((c) => c.method));
        return document.querySelector('.nav-item') && made.has('get_config') && made.has('list_installed');
      });
      return page;
    },
    async close() {
      await context.close();
      server.close();
      await rm(profile, { recursive: true, force: true });
    },
  };
}

export function pageErrors(page: Page): string[] {
  return (page as Page & { errors?: string[] }).errors ?? [];
}

export function calls(page: Page, method: string): Promise<unknown[][]> {
  return page.evaluate((m) => window.__kelStandIn!.calls.filter((c) => c.method === m).map((c) => c.args), method);
}
