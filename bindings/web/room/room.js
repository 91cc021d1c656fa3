// A live room's web page: a watcher (or the streamer's overlay) runs in the
// browser itself, its pages compiled to WebAssembly, drawn by the same
// renderer as the developer rig's phones.
//
// The address says who and where: ?uid=watcher1&platform=P&room=R (and
// &os=android). The service is this page's origin. The push link's broker
// and its subscribe-only account come from push.json beside the page
// ({"url": "ws://HOST:PORT/mqtt", "username": ..., "password": ...}),
// written by whoever serves it.
import { loadTulva, EditPhase, Gesture, WindowEvent } from './tulva.js';
import { WebHost, PushLink } from './web_host.js';
import { SceneRenderer } from './renderer.js';
import mqtt from './mqtt.esm.js';

const params = new URLSearchParams(location.search);
const uid = params.get('uid') ?? 'watcher1';
const service = `${location.origin}/`;
const screenEl = document.getElementById('screen');
const pages = new Map();  // name → { page, renderer, layer }

async function login() {
  const reply = await fetch(`${service}dev/login`, {
    method: 'POST', headers: { 'Content-Type': 'application/x-www-form-urlencoded' },
    body: `uid=${encodeURIComponent(uid)}`,
  });
  const envelope = await reply.json();
  if (envelope.status !== 0) throw new Error(`login failed for ${uid}: ${envelope.msg ?? reply.status}`);
  return envelope.data.session;
}

function toast(text) {
  const el = document.createElement('div');
  el.className = 'toast';
  el.textContent = text;
  screenEl.appendChild(el);
  setTimeout(() => el.remove(), 2000);
}

// The page a "turn://" or "turnOff://" names: its file name, plain or in
// base64, with or without a directory and an extension.
const PAGE_FILES = { tulva_active_main: 'overlay', tulva_active_draw: 'lottery', tulva_main: 'console' };

export function pageFor(value) {
  const rest = String(value).replace(/^[a-zA-Z]+:\/\//, '');
  let name = rest;
  try {
    const decoded = atob(rest);
    if (decoded && !decoded.includes('\0')) name = decoded;
  } catch { /* not base64: the name itself */ }
  name = name.slice(name.lastIndexOf('/') + 1).split('.')[0];
  return PAGE_FILES[name] ?? (Object.values(PAGE_FILES).includes(name) ? name : null);
}

function open(tulva, host, name, showArgs = []) {
  close(name);
  const layer = document.createElement('div');
  layer.className = `layer ${name}`;
  layer.dataset.page = name;
  layer.style.width = '375px';
  layer.style.height = '667px';
  screenEl.appendChild(layer);
  // Each page closes itself only.
  const pageHost = Object.assign(Object.create(host), { closePage: () => queueMicrotask(() => close(name)) });
  const page = tulva.createPage(name, pageHost, { root: service });
  const renderer = new SceneRenderer(layer, (action, node, extra = {}) => input(page, action, node, extra));
  pages.set(name, { page, renderer, layer });
  page.call('show', showArgs);
  page.window(WindowEvent.SHOWN);
}

// Closes as a person would see it (the page's onDestroy), then frees it.
function close(name) {
  const open = pages.get(name);
  if (!open) return;
  pages.delete(name);
  try {
    open.page.call('onDestroy', []);
  } catch (e) {
    if (e.code !== 'not_found') console.error(e);
  }
  open.page.destroy();
  open.layer.remove();
}

function input(page, action, node, extra) {
  try {
    if (action === 'tap') page.gesture(node, Gesture.TAP);
    else if (action === 'longPress') page.gesture(node, Gesture.LONG_PRESS);
    else if (action === 'textBegin') page.editText(node, EditPhase.BEGIN);
    else if (action === 'textChange') page.editText(node, EditPhase.CHANGE, extra.text ?? '');
    else if (action === 'textEnd') page.editText(node, EditPhase.END);
    else if (action === 'scroll') page.scroll(node, extra.offset ?? 0);
    else if (action === 'pullDown') page.pullDown(node);
  } catch (e) {
    // A view that takes no input now, as on a device: nothing happens.
    if (e.code !== 'refused' && e.code !== 'not_found') console.error(e);
  }
}

// Draws what changed on every frame; a page that changed nothing hands over
// an empty list.
function draw() {
  for (const { page, renderer } of pages.values()) {
    if (!page.destroyed) renderer.apply(page.takeChanges());
  }
  requestAnimationFrame(draw);
}

function onPush(tulva, host, text) {
  pages.get('overlay')?.page.call('updateActive', [text]);
  let message = null;
  try { message = JSON.parse(text); } catch { return; }
  if (message?.type === 'hy_CreateStreamerTag' && message?.msg?.t === 2) open(tulva, host, 'lottery');
  else pages.get('lottery')?.page.call('updateActive', [text]);
}

async function main() {
  const session = await login();
  document.getElementById('who').textContent = uid;
  const tulva = await loadTulva();
  const host = new WebHost({
    session, user: { uid }, platformId: params.get('platform'), roomId: params.get('room'),
    os: params.get('os') === 'android' ? 'android' : 'ios', storagePrefix: `tulva:${uid}:`,
    onToast: toast,
    // A page opens or closes another: later, not inside the page's call.
    onTurn: (value, payload, on) => queueMicrotask(() => {
      const name = pageFor(value);
      if (!name) return;
      if (on) open(tulva, host, name, payload === null || payload === undefined ? [] : [payload]);
      else close(name);
    }),
  });
  open(tulva, host, 'overlay');
  requestAnimationFrame(draw);
  const reply = await fetch('push.json');
  if (reply.ok) {
    const push = await reply.json();
    const state = document.getElementById('push-state');
    new PushLink({
      connect: mqtt.connect, url: push.url, username: push.username, password: push.password,
      topic: `tulva/room/${params.get('room')}`,
      onMessage: (text) => onPush(tulva, host, text),
      onRestored: () => pages.get('overlay')?.page.pushLinkRestored(),
      onState: (s) => { state.textContent = `push: ${s}`; state.dataset.state = s; },
    });
  }
}

main().catch((e) => {
  console.error(e);
  document.body.dataset.failed = String(e.message ?? e);
  document.getElementById('who').textContent = `${uid}: ${e.message ?? e}`;
});
