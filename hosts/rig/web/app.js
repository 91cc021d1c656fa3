// The rig's browser page: one card per phone with its controls, the phone
// drawn from its scenes over a video placeholder, and its logs.
import { SceneRenderer } from './renderer.js';
import { h } from './dom.js';
import { LogPanels, setServiceRoot } from './panels.js';
import { FaultControls } from './faults.js';
import { PushConsole } from './push_console.js';
import { setupClock, applyClock, paceNewAnimations, clockText } from './clock.js';
import { Inspector } from './inspector.js';
import { setupStories, setStories, storyProgress, storyChecked, storyCheckOf } from './stories.js';

const TYPES = [
  { t: 1, name: '投票' },
  { t: 3, name: '猜字谜' },
  { t: 4, name: '点赞' },
];
const PAGES = [
  { page: 'overlay', name: '叠加层' },
  { page: 'lottery', name: '抽奖页' },
  { page: 'console', name: '控制台' },
];
const LAYOUTS = [
  { layout: 'portraitFull', name: '竖屏全屏' },
  { layout: 'portraitHalf', name: '竖屏半屏' },
  { layout: 'landscape', name: '横屏' },
];

const TOAST_SHOWN_MS = 2200;
const ZOOM_KEY = 'tulva-rig-zoom';

const state = { phones: new Map(), seed: {}, admin: false, lastLottery: null, panels: {} };
let socket = null;
const trace = [];

function send(message) {
  if (socket && socket.readyState === WebSocket.OPEN) socket.send(JSON.stringify(message));
}

function notice(text) {
  const el = document.getElementById('notice');
  el.textContent = text;
  el.hidden = false;
  clearTimeout(notice.timer);
  notice.timer = setTimeout(() => { el.hidden = true; }, 3500);
}

function watcherUids() {
  const fromSeed = (state.seed.watchers || []).map((w) => w.uid).filter(Boolean);
  return fromSeed.length ? fromSeed : Array.from({ length: 8 }, (_, i) => `watcher${i + 1}`);
}

function streamerUids() {
  const list = [state.seed.streamer || 'streamer1'];
  if (state.seed.otherStreamer && state.seed.otherStreamer.uid) list.push(state.seed.otherStreamer.uid);
  return list;
}

class PhoneView {
  constructor(desc) {
    this.id = desc.id;
    this.desc = {};
    this.layers = new Map();
    // The card's panels as the rig kept them (they survive a reload and a restart).
    const saved = state.panels[String(desc.id)] || {};
    this.inspector = new Inspector(this, send);
    this.build();
    this.update(desc);
    if (saved.inspector) this.inspector.toggle(true);
    this.inspectButton.classList.toggle('on', this.inspector.open);
    if (typeof saved.tab === 'string' && saved.tab in this.panels.tabButtons) {
      this.panels.activeTab = saved.tab;
      this.panels.render();
    }
    for (const button of Object.values(this.panels.tabButtons)) button.addEventListener('click', () => this.reportPanels());
  }

  reportPanels() {
    send({ t: 'panels', phone: this.id, panels: { tab: this.panels.activeTab, inspector: this.inspector.open } });
  }

  build() {
    const id = this.id;
    this.roleBadge = h('span', { class: 'role' });
    this.mqttBadge = h('span', { class: 'mqtt' });
    this.uidSelect = h('select', { class: 'uid', onchange: () => send({ t: 'configure', phone: id, uid: this.uidSelect.value }) });
    this.roleSelect = h('select', { class: 'role-select', onchange: () => send({ t: 'configure', phone: id, role: this.roleSelect.value }) },
      h('option', { value: 'watcher' }, '观众'), h('option', { value: 'streamer' }, '主播'));
    this.osSelect = h('select', { class: 'os', onchange: () => send({ t: 'configure', phone: id, os: this.osSelect.value }) },
      h('option', { value: 'ios' }, 'iOS'), h('option', { value: 'android' }, 'Android'));
    this.roomSelect = h('select', { class: 'room-select', title: '房间', onchange: () => send({ t: 'configure', phone: id, roomId: this.roomSelect.value }) });
    this.layoutSelect = h('select', { class: 'layout', onchange: () => send({ t: 'layout', phone: id, layout: this.layoutSelect.value }) },
      LAYOUTS.map((l) => h('option', { value: l.layout }, l.name)));
    this.loginBox = h('input', { type: 'checkbox', class: 'login', onchange: () => send({ t: 'configure', phone: id, loggedIn: this.loginBox.checked }) });
    this.windowBox = h('input', { type: 'checkbox', class: 'window', onchange: () => send({ t: 'window', phone: id, visible: this.windowBox.checked }) });
    this.faultControls = new FaultControls(id, send);
    this.mqttButton = h('button', { type: 'button', class: 'mqtt-cut', onclick: () => send({ t: 'mqttCut', phone: id, cut: !this.desc.mqttCut }) }, '断开 MQTT');
    this.pageButtons = PAGES.map((p) => h('button', {
      type: 'button', class: `page-${p.page}`,
      onclick: () => {
        const open = (this.desc.pages || []).includes(p.page);
        send({ t: open ? 'closePage' : 'openPage', phone: id, page: p.page });
      },
    }, p.name));

    // The streamer works from the console on the phone; this panel starts
    // an interaction without it, for demos, and stays folded until asked for.
    this.quickStartButton = h('button', { type: 'button', class: 'quick-start', onclick: () => { this.startPanel.hidden = !this.startPanel.hidden; } }, '快速开启');
    this.approveButton = h('button', { type: 'button', class: 'approve-pending', title: '以管理员身份通过该主播所有审核中的资源', onclick: () => send({ t: 'approvePending', phone: id }) }, '通过审核');
    this.streamerControls = h('div', { class: 'controls streamer-controls' }, this.quickStartButton, this.approveButton);
    this.startPanel = h('div', { class: 'start-panel', hidden: true },
      h('div', { class: 'row' }, h('b', {}, '开启互动'), h('button', { type: 'button', class: 'reload-resources', onclick: () => this.loadResources() }, '刷新资源'),
        h('button', { type: 'button', class: 'continue', onclick: () => send({ t: 'continue', phone: id }) }, '继续互动')),
      TYPES.map((type) => {
        const select = h('select', { class: `resources-${type.t}` }, h('option', { value: '' }, '（第一个可用的）'));
        const button = h('button', { type: 'button', class: `primary start-${type.t}`, onclick: () => send({ t: 'start', phone: id, type: type.t, resource: select.value }) }, `开启${type.name}`);
        return h('div', { class: 'row' }, h('span', {}, type.name), select, button);
      }));

    // The page area holds only what the pages draw over: a video without
    // words and the room's chat as bare bubbles, so no placeholder text shows
    // under a widget or through a translucent panel.
    this.screen = h('div', { class: 'screen' });
    this.video = h('div', { class: 'video' }, h('div', { class: 'stage-light' }));
    this.chat = h('div', { class: 'chat' }, [62, 45, 74].map((width) => h('div', { class: 'bubble', style: `width:${width}%` })));
    this.screen.append(this.video, this.chat);
    // The device's own bars sit outside the page area, as on a phone.
    this.notch = h('div', { class: 'notch' });
    this.statusBar = h('div', { class: 'status-bar' }, h('span', { class: 'time' }, clockText()), this.notch, h('span', { class: 'icons' }, '▂▄▆ ▮'));
    this.homeIndicator = h('div', { class: 'home-indicator' });
    this.androidKeys = h('div', { class: 'android-keys' }, h('span', {}, '◁'), h('span', {}, '○'), h('span', {}, '□'));
    this.navBar = h('div', { class: 'nav-bar' }, this.homeIndicator, this.androidKeys);
    this.device = h('div', { class: 'device' }, this.statusBar, this.screen, this.navBar);
    this.exportButton = h('button', { type: 'button', class: 'export-session', title: '把这部手机的整个会话（请求与回复、推送、事件、每一步的画面）存成一个文件',
      onclick: () => send({ t: 'export', phone: id }) }, '导出会话');
    this.inspectButton = h('button', { type: 'button', class: 'inspect', title: '场景检查器：节点树、命中测试', onclick: () => {
      this.inspector.toggle();
      this.inspectButton.classList.toggle('on', this.inspector.open);
      this.reportPanels();
    } }, '检查器');

    this.panels = new LogPanels(id, send, (endpoints) => this.faultControls.setEndpoints(endpoints));

    this.el = h('section', { class: 'phone-card', dataset: { phone: String(id) } },
      h('div', { class: 'title' }, this.roleBadge, h('span', { class: 'uid-label' }), this.mqttBadge,
        h('button', { type: 'button', class: 'remove', title: '移除', onclick: () => send({ t: 'remove', phone: id }) }, '×')),
      h('div', { class: 'controls' },
        this.roleSelect, this.uidSelect, this.roomSelect, this.osSelect, this.layoutSelect,
        h('button', { type: 'button', class: 'rotate', onclick: () => send({ t: 'rotate', phone: id }) }, '旋转'),
        h('label', {}, this.loginBox, '已登录'), h('label', {}, this.windowBox, '窗口可见')),
      h('div', { class: 'controls faults' },
        this.faultControls.el, this.mqttButton, this.pageButtons, this.inspectButton, this.exportButton),
      this.streamerControls,
      this.startPanel,
      h('div', { class: 'device-wrap' }, this.device),
      this.inspector.el,
      this.panels.el);
  }

  loadResources() {
    for (const type of TYPES) send({ t: 'resources', phone: this.id, type: type.t });
  }

  resources(type, list) {
    const select = this.startPanel.querySelector(`.resources-${type}`);
    if (!select) return;
    const keep = select.value;
    select.textContent = '';
    select.appendChild(h('option', { value: '' }, '（第一个可用的）'));
    for (const r of list) {
      const audit = { 1: '审核中', 2: '审核通过', 3: '审核拒绝' }[r.auditStatus] || '';
      const owner = r.remark === 2 ? '官方' : '自有';
      select.appendChild(h('option', { value: r._id }, `${r.title || r._id} · ${owner}${audit ? ` · ${audit}` : ''}`));
    }
    select.value = keep;
  }

  update(desc) {
    const wasStreamer = this.desc.role === 'streamer';
    this.desc = desc;
    const el = this.el;
    el.dataset.uid = desc.uid;
    el.dataset.role = desc.role;
    el.dataset.layout = desc.layout;
    el.dataset.os = desc.os;
    el.dataset.mqtt = desc.mqtt;
    el.dataset.pages = (desc.pages || []).join(' ');
    this.roleBadge.textContent = desc.role === 'streamer' ? '主播' : '观众';
    this.roleBadge.classList.toggle('streamer', desc.role === 'streamer');
    el.querySelector('.uid-label').textContent = desc.uid + (desc.loggedIn ? '' : '（未登录）');
    this.mqttBadge.className = `mqtt ${desc.mqtt}`;
    this.mqttBadge.textContent = `MQTT ${{ connected: '已连接', connecting: '连接中', waiting: '重连中', cut: '已断开', off: '关闭' }[desc.mqtt] || desc.mqtt}`;
    const uids = desc.role === 'streamer' ? streamerUids() : watcherUids();
    if (!uids.includes(desc.uid)) uids.push(desc.uid);
    this.uidSelect.textContent = '';
    for (const uid of uids) this.uidSelect.appendChild(h('option', { value: uid }, uid));
    this.uidSelect.value = desc.uid;
    const rooms = [state.seed.roomId || '200'];
    if (state.seed.otherStreamer && state.seed.otherStreamer.roomId) rooms.push(state.seed.otherStreamer.roomId);
    if (!rooms.includes(desc.roomId)) rooms.push(desc.roomId);
    this.roomSelect.textContent = '';
    for (const room of rooms) this.roomSelect.appendChild(h('option', { value: room }, `房间 ${room}`));
    this.roomSelect.value = desc.roomId;
    this.roleSelect.value = desc.role;
    this.osSelect.value = desc.os;
    this.layoutSelect.value = desc.layout;
    this.loginBox.checked = !!desc.loggedIn;
    this.windowBox.checked = !!desc.windowVisible;
    this.faultControls.update(desc.faults);
    this.mqttButton.textContent = desc.mqttCut ? '恢复 MQTT' : '断开 MQTT';
    this.mqttButton.classList.toggle('on', !!desc.mqttCut);
    PAGES.forEach((p, i) => this.pageButtons[i].classList.toggle('on', (desc.pages || []).includes(p.page)));
    this.streamerControls.hidden = desc.role !== 'streamer';
    if (desc.role !== 'streamer') this.startPanel.hidden = true;
    this.approveButton.disabled = !state.admin;
    // Once the phone has logged in (its push link starts after the login):
    // asked earlier, the streamer's token request goes out without a session.
    if (desc.role !== 'streamer' || !wasStreamer) this.resourcesAsked = false;
    if (desc.role === 'streamer' && desc.mqtt !== 'off' && !this.resourcesAsked) {
      this.resourcesAsked = true;
      this.loadResources();
    }

    const [w, hgt] = desc.screen;
    this.screen.style.width = `${w}px`;
    this.screen.style.height = `${hgt}px`;
    // On an iPhone in portrait full screen the console covers the whole
    // screen and leaves its top 44 pt to the status bar (its header starts
    // below), so the bar is drawn over that strip, as on the device, instead
    // of above an empty one. Every other page keeps the bars outside.
    const statusOverPage = desc.os === 'ios' && desc.layout === 'portraitFull' && desc.homeIndicator &&
      (desc.pages || []).includes('console');
    this.device.className = `device ${desc.os}${desc.portrait ? '' : ' landscape'}${desc.windowVisible ? '' : ' window-hidden'}${statusOverPage ? ' status-over-page' : ''}`;
    this.homeIndicator.hidden = !desc.homeIndicator;
    this.androidKeys.hidden = desc.os !== 'android';
    // The video fills the screen except in portrait half screen, where it is
    // a 16:9 band at the top and the room's chat fills the rest.
    const half = desc.layout === 'portraitHalf';
    const band = Math.round(w * 9 / 16);
    this.video.style.inset = half ? '0 0 auto 0' : '0';
    this.video.style.height = half ? `${band}px` : '';
    this.chat.hidden = !half;
    this.chat.style.top = `${band}px`;
    for (const layer of this.layers.values()) this.sizeLayer(layer.el);
  }

  sizeLayer(el) {
    const [w, hgt] = this.desc.screen;
    el.style.width = `${w}px`;
    el.style.height = `${hgt}px`;
  }

  layer(page, open) {
    const existing = this.layers.get(page);
    if (existing) { existing.el.remove(); this.layers.delete(page); }
    if (!open) return;
    const el = h('div', { class: `layer ${page}`, dataset: { page } });
    this.sizeLayer(el);
    this.screen.appendChild(el);
    const renderer = new SceneRenderer(el, (action, node, extra = {}) => send({ t: 'input', phone: this.id, page, node, action, ...extra }));
    this.layers.set(page, { el, renderer });
  }

  scene(page, ops) {
    if (!this.layers.has(page)) this.layer(page, true);
    this.layers.get(page).renderer.apply(ops);
    this.inspector.changed();
    paceNewAnimations(this.el);
  }

  // Toasts that overlap in time stack one above the other, each readable,
  // instead of being drawn over each other at the same place.
  toast(text) {
    if (!this.toasts?.isConnected) {
      this.toasts = h('div', { class: 'toasts' });
      this.screen.appendChild(this.toasts);
    }
    const el = h('div', { class: 'toast' }, text);
    this.toasts.appendChild(el);
    setTimeout(() => { el.style.opacity = '0'; }, TOAST_SHOWN_MS);
    setTimeout(() => el.remove(), TOAST_SHOWN_MS + 400);
  }

  picker() {
    this.screen.querySelector('.picker')?.remove();
    const input = h('input', { type: 'file', accept: 'image/*' });
    const panel = h('div', { class: 'picker' }, h('b', {}, '选择图片'), input,
      h('button', { type: 'button', onclick: () => { panel.remove(); send({ t: 'pick', phone: this.id, cancel: true }); } }, '取消'));
    input.addEventListener('change', () => {
      const file = input.files && input.files[0];
      if (!file) return;
      const reader = new FileReader();
      reader.onload = () => {
        const data = String(reader.result).split(',')[1] || '';
        send({ t: 'pick', phone: this.id, name: file.name, data });
        panel.remove();
      };
      reader.readAsDataURL(file);
    });
    this.screen.appendChild(panel);
  }

  // What the phone did: drawn where the phone shows it, and kept in its panels.
  event(e) {
    switch (e.kind) {
      case 'toast':
        this.toast(e.text);
        break;
      case 'picker':
        this.picker();
        break;
      case 'keyboard':
        if (document.activeElement && this.screen.contains(document.activeElement)) document.activeElement.blur();
        break;
      case 'hit':
        this.inspector.hit(e);
        break;
      default:
        break;
    }
    this.panels.add(e);
  }
}

function handle(message) {
  const phone = state.phones.get(message.phone);
  switch (message.t) {
    case 'hello': {
      state.seed = message.seed || {};
      setServiceRoot(message.service);
      state.admin = !!message.admin;
      state.panels = message.panels || {};
      if (message.clock) applyClock(message.clock);
      setStories(message.stories);
      document.getElementById('room').textContent = '';
      state.phones.clear();
      for (const desc of message.phones) addPhone(desc);
      document.getElementById('bulk-count').value = String(message.bulk?.count || 0);
      if (message.bulkStats) showBulkStats(message.bulkStats);
      document.getElementById('create-lottery').disabled = !state.admin;
      document.getElementById('draw-lottery').disabled = !state.admin;
      document.getElementById('seed-history').disabled = !state.admin;
      break;
    }
    case 'phone':
      if (state.phones.has(message.phone.id)) state.phones.get(message.phone.id).update(message.phone);
      else if (message.phone.drawn) addPhone(message.phone);
      break;
    case 'removed':
      if (phone) { phone.el.remove(); state.phones.delete(message.phone); }
      break;
    case 'layer':
      phone?.layer(message.page, message.state === 'open');
      break;
    case 'scene':
      phone?.scene(message.page, message.ops);
      break;
    case 'cache':
      phone?.panels.setCache(message.cache);
      break;
    case 'log':
      phone?.panels.replace(message);
      break;
    case 'roomTag':
      pushConsole.roomTag(message);
      break;
    case 'event':
      phone?.event(message);
      break;
    case 'resources':
      phone?.resources(message.type, message.list || []);
      break;
    case 'admin': {
      const reply = message.reply || {};
      if (message.command === 'create_lottery' && reply.status === 0) {
        state.lastLottery = reply.data && reply.data._id;
        notice('已创建抽奖：观众打开「抽奖页」即可参与');
      } else if (message.command === 'seed_history' && reply.status === 0) {
        notice(`已生成 ${reply.data.tags.length} 场历史互动，每场 ${reply.data.participants} 名参与者`);
      } else if (message.command === 'draw_lottery' && reply.status === 0) {
        notice(`已开奖，中奖 ${Array.isArray(reply.data) ? reply.data.length : 0} 人`);
      } else if (reply.status !== 0) {
        notice(`${message.command} 失败：${reply.msg || reply.status}`);
      }
      break;
    }
    case 'bulk':
      document.getElementById('bulk-count').value = String(message.count);
      break;
    case 'bulkStats':
      showBulkStats(message);
      break;
    case 'clock':
      applyClock(message);
      break;
    case 'story':
      storyProgress(message);
      if (message.state === 'failed') notice(`故事「${message.title || message.name}」失败：${message.text || ''}`);
      break;
    case 'session':
      downloadSession(message.file);
      break;
    case 'replay':
      if (message.state === 'failed') notice(`会话无法重放：${message.text}`);
      else if (message.state === 'done') notice(`会话已重放：${message.steps} 步${message.skipped ? `，${message.skipped} 步找不到目标` : ''}`);
      document.getElementById('replay-session').dataset.state = message.state;
      break;
    case 'storyCheck':
      storyChecked(message);
      break;
    case 'notice':
      notice(message.text);
      break;
    case 'error':
      notice(`rig refused ${message.command ?? 'a message'}: ${message.text}`);
      break;
    default:
      break;
  }
  if (['hello', 'phone', 'removed'].includes(message.t)) pushConsole.refresh();
}

// A phone's session from the rig, saved as one file.
function downloadSession(file) {
  const two = (n) => String(n).padStart(2, '0');
  const d = new Date();
  const stamp = `${d.getFullYear()}${two(d.getMonth() + 1)}${two(d.getDate())}-${two(d.getHours())}${two(d.getMinutes())}${two(d.getSeconds())}`;
  const link = h('a', { download: `tulva-session-${file.phone?.uid || 'phone'}-${stamp}.json` });
  link.href = URL.createObjectURL(new Blob([JSON.stringify(file, null, 1)], { type: 'application/json' }));
  document.body.appendChild(link);
  link.click();
  link.remove();
  setTimeout(() => URL.revokeObjectURL(link.href), 10000);
}

// Plays a saved session again: the rig needs its phone and its inputs only.
function replayFile(input) {
  const chosen = input.files && input.files[0];
  if (!chosen) return;
  chosen.text().then((text) => {
    let file;
    try { file = JSON.parse(text); } catch { notice('不是会话文件（JSON）'); return; }
    const steps = Array.isArray(file.steps) ? file.steps.map(({ scene, ...step }) => step) : file.steps;
    send({ t: 'replay', session: { format: file.format, version: file.version, phone: file.phone, steps } });
  }).finally(() => { input.value = ''; });
}

function showBulkStats(stats) {
  document.getElementById('bulk-stats').textContent =
    `${stats.count} 人 · 点击 ${stats.taps} · 推送 ${stats.pushes} · 请求 ${stats.requests}`;
}

function addPhone(desc) {
  const view = new PhoneView(desc);
  state.phones.set(desc.id, view);
  document.getElementById('room').appendChild(view.el);
}

function connect() {
  const status = document.getElementById('connection');
  socket = new WebSocket(`ws://${location.host}/ws`);
  socket.addEventListener('open', () => { status.textContent = '已连接'; status.classList.add('up'); });
  socket.addEventListener('message', (event) => {
    try {
      const message = JSON.parse(event.data);
      // The last messages, for whoever debugs a page from the console.
      trace.push(message);
      if (trace.length > 400) trace.shift();
      handle(message);
    } catch (e) { console.error('bad message', e); }
  });
  socket.addEventListener('close', () => {
    status.textContent = '已断开，重连中…';
    status.classList.remove('up');
    setTimeout(connect, 1000);
  });
}

function roomIds() {
  const rooms = new Set([state.seed.roomId || '200']);
  if (state.seed.otherStreamer?.roomId) rooms.add(state.seed.otherStreamer.roomId);
  for (const p of state.phones.values()) rooms.add(p.desc.roomId);
  return [...rooms];
}

const pushConsole = new PushConsole(send, notice, roomIds,
  () => [...state.phones.values()].map((p) => ({ id: p.id, uid: p.desc.uid, roomId: p.desc.roomId, logs: p.panels.logs })));

function setup() {
  document.body.appendChild(pushConsole.el);
  document.getElementById('push-console-toggle').addEventListener('click', () => pushConsole.toggle());
  document.getElementById('add-watcher').addEventListener('click', () => send({ t: 'addWatcher' }));
  document.getElementById('bulk-count').addEventListener('change', (e) => send({ t: 'bulk', count: Number(e.target.value) || 0 }));
  document.getElementById('bulk-auto').addEventListener('change', (e) => send({ t: 'bulk', auto: e.target.checked }));
  document.getElementById('create-lottery').addEventListener('click', () => send({
    t: 'admin', command: 'create_lottery',
    form: { roomId: state.seed.roomId || '200', title: '幸运抽奖', lotteryMethod: 2, delayMs: 30000, participatePrice: 10, mark: 1, level: 5, winnerAmount: 2 },
  }));
  document.getElementById('draw-lottery').addEventListener('click', () => {
    if (!state.lastLottery) { notice('先创建一个抽奖'); return; }
    send({ t: 'admin', command: 'draw_lottery', form: { _id: state.lastLottery } });
  });
  // A long history for the streamer, so the console's history pages can be
  // paged by hand.
  document.getElementById('seed-history').addEventListener('click', () => send({
    t: 'admin', command: 'seed_history',
    form: { uid: state.seed.streamer || 'streamer1', count: 1000, participants: 300 },
  }));
  const replayInput = document.getElementById('replay-file');
  replayInput.addEventListener('change', () => replayFile(replayInput));
  document.getElementById('replay-session').addEventListener('click', () => replayInput.click());
  setupClock(send);
  setupStories(send);
  // The zoom is this browser's choice, kept across reloads.
  const zoom = document.getElementById('zoom');
  const kept = localStorage.getItem(ZOOM_KEY);
  if (kept && [...zoom.options].some((o) => o.value === kept)) zoom.value = kept;
  const applyZoom = () => document.documentElement.style.setProperty('--zoom', zoom.value);
  zoom.addEventListener('change', () => { localStorage.setItem(ZOOM_KEY, zoom.value); applyZoom(); });
  applyZoom();
  connect();
}

window.tulvaRig = { state, send, trace, storyCheckOf };
setup();
