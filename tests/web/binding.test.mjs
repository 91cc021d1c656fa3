// The web binding drives the pages compiled to WebAssembly: a watcher's vote
// end to end with a scripted device, texts in UTF-8 both ways, and every
// misuse refused with its documented error instead of corrupting the page.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readFile } from 'node:fs/promises';
import { pathToFileURL } from 'node:url';
import path from 'node:path';

import { loadTulva, TulvaError, Gesture } from '../../bindings/web/tulva.js';

const buildDir = process.env.TULVA_WASM_DIR ?? path.resolve('build/wasm/bindings/web');

const tulva = await loadTulva({
  moduleUrl: pathToFileURL(path.join(buildDir, 'tulva_core.mjs')),
  wasmBinary: await readFile(path.join(buildDir, 'tulva_core.wasm')),
});

// A device whose network the test answers and whose clock it turns.
class ScriptedDevice {
  constructor({ uid = 'u1' } = {}) {
    this.uid = uid;
    this.cache = new Map();
    this.sent = [];
    this.toasts = [];
    this.now = 1_700_000_000_000;
    this.timers = new Map();
    this.nextTimer = 1;
    this.duringCallback = null;
  }
  os() { return 'ios'; }
  platformId() { return '100'; }
  roomId() { return '200'; }
  loggedInUser() { return { uid: this.uid }; }
  screenSize() { return { width: 375, height: 667 }; }
  nowMs() { return this.now; }
  windowHeight() { return 667; }
  startTimer(fire, delayMs, repeating) {
    const id = this.nextTimer++;
    this.timers.set(id, { at: this.now + delayMs, every: repeating ? delayMs : 0, fire });
    return id;
  }
  cancelTimer(id) { this.timers.delete(id); }
  send(request) {
    if (this.duringCallback) this.duringCallback();
    return new Promise((resolve) => this.sent.push({ request, resolve }));
  }
  cacheSave(key, value) { this.cache.set(key, value); }
  cacheRead(key) { return this.cache.get(key) ?? null; }
  cacheReadPrefix(prefix) {
    return Object.fromEntries([...this.cache].filter(([k]) => k.startsWith(prefix)));
  }
  cacheDelete(keys) { for (const k of keys) this.cache.delete(k); }
  toast(text) { this.toasts.push(text); }

  take(suffix) {
    const i = this.sent.findIndex((s) => s.request.url.endsWith(suffix));
    assert.ok(i >= 0, `no request to ${suffix}; sent: ${this.sent.map((s) => s.request.url)}`);
    return this.sent.splice(i, 1)[0];
  }
}

// A renderer's model of the page: nodes by id, built from the change stream.
class Screen {
  constructor() { this.nodes = new Map(); }
  apply(ops) {
    for (const op of ops) {
      if (op.op === 'create') this.nodes.set(op.id, { parent: op.parent, kind: op.kind, props: { ...op.props } });
      else if (op.op === 'update' && this.nodes.has(op.id)) Object.assign(this.nodes.get(op.id).props, op.props);
      else if (op.op === 'remove') this.removeTree(op.id);
    }
  }
  removeTree(id) {
    for (const [child, n] of this.nodes) if (n.parent === id) this.removeTree(child);
    this.nodes.delete(id);
  }
  shown(id) {
    for (let n = this.nodes.get(id); n; n = this.nodes.get(n.parent)) {
      if (n.props.hidden || n.props.alpha === 0) return false;
      if (n.parent === 0) return true;
    }
    return false;
  }
  texts() {
    const out = [];
    for (const [id, n] of this.nodes) {
      if (n.kind !== 'label' || !this.shown(id)) continue;
      const text = (n.props.spans ?? []).map((s) => s.text).join('');
      if (text) out.push(text);
    }
    return out;
  }
  label(text) {
    for (const [id, n] of this.nodes) {
      if (n.kind === 'label' && this.shown(id) && (n.props.spans ?? []).map((s) => s.text).join('') === text) return id;
    }
    return 0;
  }
}

const turn = () => new Promise((resolve) => setImmediate(resolve));

function voteTag(ended, counts, title = '今晚吃什么') {
  return {
    _id: 't1', t: 1, isDeleted: ended, options: counts.map((count) => ({ count })),
    ads: { t: 1, title, participatePrice: 0, optionDisplay: 2,
           options: [{ title: '火锅', pic: 'http://cdn/1.png' }, { title: '烧烤', pic: 'http://cdn/2.png' }] },
  };
}

function openOverlay(device) {
  const page = tulva.createPage('overlay', device, { root: 'http://svc.example/' });
  const screen = new Screen();
  const render = () => screen.apply(page.takeChanges());
  const answer = async (suffix, body) => {
    device.take(suffix).resolve({ body: typeof body === 'string' ? body : JSON.stringify(body) });
    await turn();
    render();
  };
  return { page, screen, render, answer };
}

// Up to the running vote on screen, as a watcher joining the room sees it.
async function joinRunningVote(device, title) {
  const o = openOverlay(device);
  o.page.call('show', []);
  await o.answer('v2/get_watcher_info', { status: 0, data: { streamer_id: 's1', watcherToken: 'wt' } });
  await o.answer('v2/hy_streamer_tag/get_list', { status: 0, data: { cdn: ['http://cdn.example/t1.json'] } });
  await o.answer('t1.json', voteTag(false, [3, 1], title));
  await o.answer('v2/hy_streamer_tag/get_specific', { status: 0, data: { isParticipated: 1 } });
  return o;
}

test('a watcher joins a running vote, votes, and sees the counts a push brings', async () => {
  const device = new ScriptedDevice();
  const { page, screen, render, answer } = await joinRunningVote(device);
  assert.ok(screen.texts().includes('今晚吃什么'));
  assert.ok(screen.texts().includes('免费投票'));
  assert.equal(device.cache.get('TULVA_ACTIVE_USER_WATCHER_TOKEN'), 'wt');

  page.gesture(screen.label('烧烤'), Gesture.TAP);
  render();
  const vote = device.take('v2/hy_streamer_tag/post_participate');
  assert.equal(vote.request.method, 'POST');
  assert.equal(vote.request.form.optionIdx, 1);
  vote.resolve({ body: JSON.stringify({ status: 0, data: { options: [{ count: 3 }, { count: 2 }] } }) });
  await turn();
  render();
  assert.ok(screen.texts().includes('已投票,感谢你宝贵的一票'));

  page.call('updateActive', [JSON.stringify({ type: 'hy_SyncTagData', msg: voteTag(false, [4, 2]) })]);
  render();
  assert.ok(screen.texts().includes('4'), screen.texts().join('|'));
  page.call('updateActive', [JSON.stringify({ type: 'hy_RemoveStreamerTag', msg: voteTag(true, [5, 2]) })]);
  render();
  assert.ok(screen.texts().includes('已结束'));
  page.call('onDestroy', []);
  render();
  assert.deepEqual(screen.texts(), []);
  page.destroy();
});

test('texts outside the basic plane cross both ways intact', async () => {
  const device = new ScriptedDevice({ uid: 'u🦊1' });
  const o = openOverlay(device);
  o.page.call('show', []);
  const info = device.take('v2/get_watcher_info');
  assert.equal(info.request.form.uid, 'u🦊1', 'the library sent the nickname as given');
  info.resolve({ body: JSON.stringify({ status: 0, data: { streamer_id: 's1', watcherToken: 'wt' } }) });
  await turn();
  await o.answer('v2/hy_streamer_tag/get_list', { status: 0, data: { cdn: ['http://cdn.example/t1.json'] } });
  await o.answer('t1.json', voteTag(false, [3, 1], '🍲 今晚吃什么 🎉'));
  assert.ok(o.screen.texts().includes('🍲 今晚吃什么 🎉'), o.screen.texts().join('|'));
  o.page.destroy();
});

test('a device that answers at once is answered on a later turn, not inside its callback', async () => {
  const device = new ScriptedDevice();
  device.send = (request) => {
    device.sent.push({ request });
    return { body: JSON.stringify({ status: 0, data: { streamer_id: 's1', watcherToken: 'now' } }) };
  };
  const page = tulva.createPage('overlay', device, { root: 'http://svc.example/' });
  page.call('show', []);
  assert.equal(device.cache.get('TULVA_ACTIVE_USER_WATCHER_TOKEN'), undefined, 'answered inside send');
  await turn();
  assert.equal(device.cache.get('TULVA_ACTIVE_USER_WATCHER_TOKEN'), 'now');
  page.destroy();
});

test('misuse is refused with the documented error and leaves the page working', async () => {
  const device = new ScriptedDevice();
  const expectError = (code, body) => assert.throws(body, (e) => e instanceof TulvaError && e.code === code);

  expectError('unknown_page', () => tulva.createPage('no-such-page', device));
  expectError('settings', () => tulva.createPage('overlay', device, ['not', 'an', 'object']));
  expectError('settings', () => tulva.createPage('overlay', device, { root: 'ftp://svc.example/' }));
  assert.ok(tulva.entries('tulva_active_main').includes('updateActive'));
  assert.equal(tulva.entries('no-such-page'), null);

  const { page, screen, render } = await joinRunningVote(device);
  expectError('not_found', () => page.call('noSuchEntry', []));
  expectError('not_found', () => page.gesture(987654321));

  // Called back into the library from inside a callback: refused there.
  let inside = null;
  device.duringCallback = () => {
    try {
      page.takeChanges();
      inside = 'accepted';
    } catch (e) {
      inside = e.code;
    }
  };
  page.gesture(screen.label('烧烤'));
  device.duringCallback = null;
  assert.equal(inside, 'reentrant');

  // A reply that is no JSON at all is the page's to survive.
  device.take('v2/hy_streamer_tag/post_participate').resolve({ body: '<html>502' });
  await turn();
  render();
  assert.ok(screen.texts().includes('今晚吃什么'));

  // After destroy: every call refused, and what arrives late is dropped.
  const timersBefore = device.timers.size;
  page.call('updateActive', [JSON.stringify({ type: 'hy_SyncTagData', msg: voteTag(false, [9, 9]) })]);
  page.destroy();
  expectError('destroyed', () => page.takeChanges());
  expectError('destroyed', () => page.call('show', []));
  assert.ok(device.timers.size <= timersBefore, 'the page left timers running');
  for (const { resolve } of device.sent) resolve({ body: '{"status":0}' });
  await turn();
  page.destroy();  // twice is fine
});
