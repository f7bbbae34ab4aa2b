// A small W3C WebDriver client for WebKitGTK's WebKitWebDriver.
import { spawn } from 'node:child_process';
import { createServer } from 'node:net';
import { setTimeout as sleep } from 'node:timers/promises';

export async function freePort() {
  return new Promise((resolve, reject) => {
    const server = createServer();
    server.unref();
    server.on('error', reject);
    server.listen(0, '127.0.0.1', () => {
      const { port } = server.address();
      server.close(() => resolve(port));
    });
  });
}

export async function waitFor(what, check, { timeoutMs = 20000, intervalMs = 100 } = {}) {
  const deadline = Date.now() + timeoutMs;
  let lastError;
  while (Date.now() < deadline) {
    try {
      const value = await check();
      if (value) return value;
    } catch (error) {
      lastError = error;
    }
    await sleep(intervalMs);
  }
  throw new Error(`timed out waiting for ${what}${lastError ? `: ${lastError.message}` : ''}`);
}

const ELEMENT_KEY = 'element-6066-11e4-a52e-4f735466cecf';

export class WebDriver {
  static async start() {
    const port = await freePort();
    const child = spawn('WebKitWebDriver', [`--port=${port}`], { stdio: ['ignore', 'inherit', 'inherit'] });
    const driver = new WebDriver(`http://127.0.0.1:${port}`, child);
    await waitFor('WebKitWebDriver', () => driver.request('GET', '/status').then(() => true), { timeoutMs: 10000 });
    return driver;
  }

  constructor(base, child) {
    this.base = base;
    this.child = child;
    this.session = null;
  }

  async request(method, path, body) {
    const response = await fetch(this.base + path, {
      method,
      headers: { 'content-type': 'application/json' },
      body: body === undefined ? undefined : JSON.stringify(body),
    });
    const payload = await response.json();
    if (!response.ok) {
      throw new Error(`${method} ${path}: ${JSON.stringify(payload.value ?? payload)}`);
    }
    return payload.value;
  }

  async newSession(binary, args = []) {
    const value = await this.request('POST', '/session', {
      capabilities: { alwaysMatch: { 'webkitgtk:browserOptions': { binary, args } } },
    });
    this.session = `/session/${value.sessionId}`;
    return value;
  }

  command(method, path, body) {
    return this.request(method, this.session + path, body);
  }

  title() {
    return this.command('GET', '/title');
  }

  // Runs an async function body in the page; it gets its arguments as `arguments`
  // and must call the last one (the callback) with its result.
  executeAsync(script, args = []) {
    return this.command('POST', '/execute/async', { script, args });
  }

  execute(script, args = []) {
    return this.command('POST', '/execute/sync', { script, args });
  }

  async find(css) {
    const element = await this.command('POST', '/element', { using: 'css selector', value: css });
    return element[ELEMENT_KEY];
  }

  // The first element matching the XPath expression, or null.
  async findXPath(xpath) {
    const elements = await this.command('POST', '/elements', { using: 'xpath', value: xpath });
    return elements.length ? elements[0][ELEMENT_KEY] : null;
  }

  async findIn(element, using, value) {
    const found = await this.command('POST', `/element/${element}/element`, { using, value });
    return found[ELEMENT_KEY];
  }

  async findAll(css) {
    const elements = await this.command('POST', '/elements', { using: 'css selector', value: css });
    return elements.map((element) => element[ELEMENT_KEY]);
  }

  click(element) {
    return this.command('POST', `/element/${element}/click`, {});
  }

  // Finds and clicks again until the click is taken: an element of a list that is
  // being rendered anew, or of a dialog that is opening, refuses clicks for a moment.
  clickWhenReady(what, find) {
    return waitFor(what, async () => {
      await this.click(await find());
      return true;
    });
  }

  async type(element, text) {
    await this.command('POST', `/element/${element}/clear`, {});
    return this.command('POST', `/element/${element}/value`, { text });
  }

  text(element) {
    return this.command('GET', `/element/${element}/text`);
  }

  // The element's whole text, also where it is clipped or scrolled out of view.
  textContent(element) {
    return this.execute('return arguments[0].textContent.trim();', [{ [ELEMENT_KEY]: element }]);
  }

  async screenshot() {
    return Buffer.from(await this.command('GET', '/screenshot'), 'base64');
  }

  async quit() {
    if (this.session) {
      await this.request('DELETE', this.session).catch(() => {});
      this.session = null;
    }
    this.child.kill();
  }
}
