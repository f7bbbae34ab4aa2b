// The WebView2 page scripts in a script engine, against a stand-in for
// window.chrome.webview: calls carry numbers, replies settle exactly their own
// promise, and the drag region reports presses.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import vm from 'node:vm';

const scripts = JSON.parse(execFileSync(process.env.TOLVANE_WEBVIEW2_SCRIPT_PRINTER, { encoding: 'utf8' }));

class Element {
  constructor(classes = [], parent = null, tag = 'div') {
    Object.assign(this, { classes, parent, tag });
  }
  closest(selector) {
    for (let node = this; node; node = node.parent) {
      const matches = selector.startsWith('.')
        ? node.classes.includes(selector.slice(1))
        : selector.split(',').some((part) => part.trim() === node.tag);
      if (matches) return node;
    }
    return null;
  }
  contains(other) {
    for (let node = other; node; node = node.parent) if (node === this) return true;
    return false;
  }
}

function openPage({ postFails = false } = {}) {
  const posted = [];
  const messageListeners = [];
  const documentListeners = {};
  const windowListeners = [];
  const webview = {
    postMessage(text) {
      if (postFails) throw new Error('host gone');
      posted.push(JSON.parse(text));
    },
    postMessageWithAdditionalObjects(text, objects) {
      posted.push({ ...JSON.parse(text), objects });
    },
    addEventListener(type, listener) {
      if (type === 'message') messageListeners.push(listener);
    },
  };
  const page = {
    chrome: { webview },
    document: { addEventListener: (type, listener) => { documentListeners[type] = listener; } },
    addEventListener: (type, listener, capture) => windowListeners.push({ type, listener, capture }),
    requestAnimationFrame: (callback) => callback(),
    Element,
  };
  page.window = page;
  vm.createContext(page);
  vm.runInContext(scripts.api, page);
  vm.runInContext(scripts.shell, page);
  vm.runInContext(scripts.drop, page);
  const deliver = (data) => messageListeners.forEach((listener) => listener({ data }));
  const reply = (id, envelope) => deliver(JSON.stringify({ id, envelope }));
  const calls = () => posted.filter((message) => message.kind === 'call');
  return { page, posted, calls, deliver, reply, documentListeners, windowListeners };
}

// Values made inside the page's context have that context's prototypes.
const plain = (value) => JSON.parse(JSON.stringify(value));

const settledState = (promise) =>
  Promise.race([promise.then(() => 'resolved', () => 'rejected'), new Promise((r) => setImmediate(() => r('pending')))]);

test('every published method posts a numbered call and gets its own reply, in any order', async () => {
  const { page, calls, reply } = openPage();
  const names = page.kel.functions.map((entry) => entry.func);
  assert.ok(names.includes('get_config') && names.includes('download_resource'));
  assert.deepEqual(plain(Object.keys(page.kel.api).sort()), plain([...names].sort()));

  const config = page.kel.api.get_config();
  const search = page.kel.api.search_mods('坦克 "mod"', 2);
  const [first, second] = calls();
  assert.deepEqual(JSON.parse(first.call), { method: 'get_config', args: [] });
  assert.deepEqual(JSON.parse(second.call), { method: 'search_mods', args: ['坦克 "mod"', 2] });
  assert.notEqual(first.id, second.id);

  reply(second.id, JSON.stringify({ ok: true, value: { items: [], error: '' } }));
  reply(first.id, JSON.stringify({ ok: true, value: { theme: 'dark' } }));
  assert.deepEqual(plain(await search), { items: [], error: '' });
  assert.deepEqual(plain(await config), { theme: 'dark' });
});

test('a failed call rejects with the error text', async () => {
  const { page, calls, reply } = openPage();
  const result = page.kel.api.launch_game('-x');
  reply(calls()[0].id, JSON.stringify({ ok: false, error: '未找到游戏：\n"C:\\Games"' }));
  await assert.rejects(result, (error) => error.name === 'Error' && error.message === '未找到游戏：\n"C:\\Games"');
});

test('replies that are not for a pending call settle nothing', async () => {
  const { page, calls, deliver, reply } = openPage();
  const pending = page.kel.api.get_downloads();
  const { id } = calls()[0];
  for (const data of [
    JSON.stringify({ id: id + 1, envelope: '{"ok": true, "value": 1}' }),
    JSON.stringify({ id: String(id), envelope: '{"ok": true, "value": 1}' }),
    JSON.stringify({ id, envelope: { ok: true, value: 1 } }),
    'not json',
    { id, envelope: '{"ok": true, "value": 1}' },
  ]) {
    deliver(data);
  }
  assert.equal(await settledState(pending), 'pending');
  reply(id, '{"ok": true, "value": [1]}');
  assert.deepEqual(plain(await pending), [1]);
  reply(id, '{"ok": true, "value": [2]}');  // a second reply to the same call is ignored
});

test('a call the host cannot take is rejected at once', async () => {
  const { page } = openPage({ postFails: true });
  await assert.rejects(page.kel.api.get_config(), /host gone/);
});

test('a press in the drag region asks the host to move the window; controls inside keep their clicks', () => {
  const { posted, documentListeners } = openPage();
  const titleBar = new Element(['kel-drag-region']);
  const title = new Element([], titleBar, 'span');
  const closeButton = new Element([], titleBar, 'button');
  const press = (target, button = 0) =>
    documentListeners.mousedown({ button, target, preventDefault() {} });
  press(title);
  press(closeButton);
  press(title, 2);
  press(new Element([]));
  const drags = posted.filter((message) => message.kind === 'shell' && message.message === 'drag');
  assert.equal(drags.length, 1);
});

test('a drop of files hands them to the host before the page hears of the drop', async () => {
  const { page, posted, windowListeners } = openPage();
  const drop = windowListeners.find((entry) => entry.type === 'drop');
  assert.ok(drop && drop.capture === true, 'no drop listener in the capture phase');
  const files = [{ name: 'Tank.rwmod' }];
  drop.listener({ dataTransfer: { files } });
  const call = page.kel.api.install_dropped_files('mod');
  assert.deepEqual(posted.map((message) => message.kind), ['drop', 'call']);
  assert.equal(posted[0].objects, files);

  // Text or links carry no files: nothing goes to the host.
  drop.listener({ dataTransfer: { files: [] } });
  drop.listener({ dataTransfer: null });
  assert.equal(posted.length, 2);
  void call;
});
