// A phone's panels (网络, 推送, 缓存, 事件) as a tool that can be read while
// traffic flows: new entries are appended without touching the ones shown,
// so a scrolled panel and a selection stay put (the panel follows new
// entries only while it is at the bottom); an entry expands to its whole
// JSON and can be copied; the panels filter by text and by endpoint; a held
// request is answered by hand from its entry.
import { h } from './dom.js';
import { FAULTS } from './faults.js';

const MAX_ENTRIES = 400;
const TABS = [['net', '网络'], ['push', '推送'], ['cache', '缓存'], ['events', '事件']];
const SUMMARY_CLIP = 400;

// 24-hour local time with milliseconds, the same in every panel.
export function clockTime(ms) {
  const d = new Date(ms);
  const two = (n) => String(n).padStart(2, '0');
  return `${two(d.getHours())}:${two(d.getMinutes())}:${two(d.getSeconds())}.${String(d.getMilliseconds()).padStart(3, '0')}`;
}

function clip(text, length) {
  const s = typeof text === 'string' ? text : JSON.stringify(text);
  return s.length > length ? `${s.slice(0, length)}…` : s;
}

// Bodies and payloads are JSON text: shown expanded as the JSON they carry.
function unfold(value) {
  if (typeof value === 'string') {
    const t = value.trim();
    if (t.startsWith('{') || t.startsWith('[')) {
      try { return unfold(JSON.parse(t)); } catch { return value; }
    }
    return value;
  }
  if (Array.isArray(value)) return value.map(unfold);
  if (value && typeof value === 'object') return Object.fromEntries(Object.entries(value).map(([k, v]) => [k, unfold(v)]));
  return value;
}

function summaryOf(e) {
  switch (e.kind) {
    case 'net': {
      const x = e.entry || {};
      if (e.phase === 'request') {
        // The address carries a GET's query already; a POST shows its form.
        const fields = x.form ? ` ${clip(x.form, 300)}` : '';
        return { cls: 'req', text: `→ #${x.id} ${x.method} ${x.url}${fields}` };
      }
      if (e.phase === 'held') return { cls: 'held-note', text: `… #${x.id} 已拦截，等待手动回复` };
      const ok = x.status === 200 && !x.fault;
      const head = x.status ? `${x.status}` : `失败 ${x.error || ''}`;
      return { cls: ok ? 'rep' : 'bad', text: `← #${x.id} ${head} ${x.ms}ms${x.fault ? ` [${x.fault}]` : ''} ${clip(x.body || '', SUMMARY_CLIP)}` };
    }
    case 'push': {
      let type = '';
      try { type = JSON.parse(e.payload).type || ''; } catch { type = ''; }
      const direct = e.topic && !e.topic.startsWith('tulva/room/') ? ' [仅此手机]' : '';
      return { cls: 'push', type, text: `${clip(e.payload, 700)}${direct}` };
    }
    case 'toast': return { cls: 'toast-entry', text: `提示: ${e.text}` };
    case 'picker': return { cls: '', text: '打开图片选择' };
    case 'keyboard': return { cls: '', text: '收起键盘' };
    case 'mqtt': return { cls: '', text: `MQTT ${e.state}` };
    case 'window': return { cls: 'window-entry', text: `窗口回调: ${e.text}` };
    case 'hit': {
      const chosen = e.chosen === null || e.chosen === undefined ? '无' : `#${e.chosen} ${e.chosenKind || ''}`;
      return { cls: 'hit-entry', text: `命中测试: ${e.action === 'longPress' ? '长按' : '点击'} #${e.node} → ${chosen}` };
    }
    default: return { cls: '', text: `${e.kind}: ${e.text || ''}${e.payload ? ` ${clip(e.payload, 300)}` : ''}` };
  }
}

let serviceRoot = '';
// The service's root address (the rig's hello), for the curl commands.
export function setServiceRoot(root) { serviceRoot = typeof root === 'string' ? root : ''; }

// A field as the rig encodes it: text as it is, anything else as its JSON text.
const fieldText = (v) => (v === null || v === undefined ? '' : typeof v === 'string' ? v : JSON.stringify(v));
const shellQuote = (s) => `'${String(s).replace(/'/g, "'\\''")}'`;

// A request as a curl command that sends the same to the service. The
// phone's login session is not in the log (a secret stays in the rig):
// the command reads one from $TULVA_SESSION.
export function curlOf(x, root = serviceRoot) {
  const url = /^https?:/.test(x.url || '') ? x.url : `${root}${x.url || ''}`;
  const parts = ['curl', '-sS'];
  if (x.method && x.method !== 'GET') parts.push('-X', x.method);
  parts.push(shellQuote(url), '-H', '"Authorization: Session $TULVA_SESSION"');
  if (x.file) {
    parts.push('-F', shellQuote(`file=@${x.file}`));
  } else if (x.form) {
    const body = Object.entries(x.form).map(([k, v]) => `${encodeURIComponent(k)}=${encodeURIComponent(fieldText(v))}`).join('&');
    parts.push('-H', shellQuote('Content-Type: application/x-www-form-urlencoded'), '--data-raw', shellQuote(body));
  }
  return parts.join(' ');
}

function panelOf(e) {
  if (e.kind === 'net') return 'net';
  if (e.kind === 'push') return 'push';
  return 'events';
}

export class LogPanels {
  // `send` talks to the rig; `onEndpoints` hears the endpoints this phone
  // has used, for the fault controls.
  constructor(phoneId, send, onEndpoints = () => {}) {
    this.phoneId = phoneId;
    this.send = send;
    this.onEndpoints = onEndpoints;
    this.logs = { net: [], push: [], events: [] };
    this.cache = {};
    this.activeTab = 'net';
    this.endpoints = new Set();
    this.endpointOf = new Map();  // request id → endpoint, for the replies
    this.answered = new Set();  // request ids whose hold is over
    this.build();
    this.render();
  }

  build() {
    this.tabButtons = {};
    const tabs = TABS.map(([key, name]) => {
      const b = h('button', { type: 'button', class: `tab-${key}`, onclick: () => { this.activeTab = key; this.render(); } }, name);
      this.tabButtons[key] = b;
      return b;
    });
    this.filterInput = h('input', { type: 'search', class: 'filter', placeholder: '筛选', oninput: () => this.applyFilter() });
    this.endpointSelect = h('select', { class: 'endpoint-filter', title: '按接口筛选', onchange: () => this.applyFilter() },
      h('option', { value: '' }, '所有接口'));
    this.clearButton = h('button', { type: 'button', class: 'clear', title: '清空此面板（仅本页）', onclick: () => this.clear() }, '清空');
    this.body = h('div', { class: 'body' });
    this.el = h('div', { class: 'panels' },
      h('div', { class: 'tabs' }, tabs, h('span', { class: 'tools' }, this.filterInput, this.endpointSelect, this.clearButton)),
      this.body);
  }

  // A phone event as it came from the rig (live or from its kept log).
  add(e) {
    const panel = panelOf(e);
    if (e.kind === 'net') this.noteEndpoint(e);
    const list = this.logs[panel];
    list.push(e);
    if (list.length > MAX_ENTRIES) list.shift();
    if (this.activeTab !== panel) return;
    const atBottom = this.body.scrollTop + this.body.clientHeight >= this.body.scrollHeight - 4;
    const el = this.entryElement(e);
    this.body.appendChild(el);
    if (this.body.children.length > MAX_ENTRIES) this.body.firstElementChild.remove();
    if (e.kind === 'net' && e.phase === 'reply') this.settleHeld(e.entry?.id);
    if (atBottom) this.body.scrollTop = this.body.scrollHeight;
  }

  // Replaces everything with the rig's kept log (a tab that just connected).
  replace(panels) {
    this.logs = { net: [], push: [], events: [] };
    this.answered.clear();
    for (const key of Object.keys(this.logs)) {
      for (const e of panels[key] || []) {
        if (key === 'net') this.noteEndpoint(e);
        this.logs[key].push(e);
      }
    }
    this.render();
  }

  setCache(cache) {
    this.cache = cache || {};
    if (this.activeTab === 'cache') {
      const top = this.body.scrollTop;
      this.render();
      this.body.scrollTop = top;
    }
  }

  noteEndpoint(e) {
    const x = e.entry || {};
    if (e.phase === 'request' && x.endpoint !== undefined) {
      this.endpointOf.set(x.id, x.endpoint);
      if (!this.endpoints.has(x.endpoint)) {
        this.endpoints.add(x.endpoint);
        this.endpointSelect.appendChild(h('option', { value: x.endpoint }, x.endpoint));
        this.onEndpoints([...this.endpoints]);
      }
    }
    if (e.phase === 'reply') this.answered.add(x.id);
  }

  // The one-line texts of a panel's kept entries, as they read in the panel.
  texts(panel) {
    return this.logs[panel].map((e) => summaryOf(e).text);
  }

  clear() {
    if (this.activeTab === 'cache') return;
    this.logs[this.activeTab] = [];
    this.render();
  }

  render() {
    for (const [key, button] of Object.entries(this.tabButtons)) button.classList.toggle('on', key === this.activeTab);
    this.body.className = `body panel-${this.activeTab}`;
    this.endpointSelect.hidden = this.activeTab !== 'net';
    this.body.textContent = '';
    if (this.activeTab === 'cache') {
      for (const [key, value] of Object.entries(this.cache)) this.body.appendChild(h('div', { class: 'entry' }, `${key} = ${value}`));
      this.applyFilter();
      return;
    }
    for (const e of this.logs[this.activeTab]) this.body.appendChild(this.entryElement(e));
    this.body.scrollTop = this.body.scrollHeight;
  }

  entryElement(e) {
    const { cls, type, text } = summaryOf(e);
    const x = e.entry || {};
    const endpoint = e.kind === 'net' ? (x.endpoint ?? this.endpointOf.get(x.id) ?? '') : '';
    const el = h('div', {
      class: `entry ${cls}`,
      dataset: { time: clockTime(e.at || (x.at ?? Date.now())), ...(type ? { type } : {}), ...(e.kind === 'net' ? { endpoint, request: String(x.id) } : {}) },
    }, h('span', { class: 'summary' }, text),
    h('button', { type: 'button', class: 'copy', title: '复制整条 JSON', onclick: (ev) => { ev.stopPropagation(); this.copy(e, ev.target); } }, '复制'));
    el.addEventListener('click', (ev) => {
      // A click that ends a selection is reading, not asking to expand.
      if (String(window.getSelection?.() || '') !== '' || ev.target.closest('.held-form, .entry-faults, pre')) return;
      this.toggle(el, e);
    });
    if (e.kind === 'net' && e.phase === 'held' && !this.answered.has(x.id)) el.appendChild(this.heldForm(x.id));
    if (!this.matches(el, e)) el.hidden = true;
    return el;
  }

  toggle(el, e) {
    const open = el.querySelector(':scope > pre.json');
    if (open) { open.remove(); el.classList.remove('expanded'); return; }
    el.classList.add('expanded');
    el.appendChild(h('pre', { class: 'json' }, this.fullJson(e)));
    if (e.kind === 'net' && e.phase === 'request') {
      el.appendChild(this.faultRow(e.entry?.endpoint ?? ''));
      el.appendChild(h('button', { type: 'button', class: 'copy-curl', title: '复制为 curl 命令（会话取自 $TULVA_SESSION）',
        onclick: (ev) => { ev.stopPropagation(); this.copyText(curlOf(e.entry || {}), ev.target, '复制为 curl'); } }, '复制为 curl'));
    }
  }

  // The faults for the endpoint of an expanded request, one click each.
  faultRow(endpoint) {
    return h('div', { class: 'entry-faults' }, h('div', { class: 'row' }, `此接口 ${endpoint}:`,
      FAULTS.map((f) => h('button', {
        type: 'button', class: `set-fault-${f.fault}`, title: f.title || '',
        onclick: () => this.send({ t: 'faults', phone: this.phoneId, endpoint, fault: f.fault }),
      }, f.name))));
  }

  // An entry's whole JSON: a reply with its request, bodies unfolded.
  fullJson(e) {
    const shown = { ...e };
    delete shown.t;
    if (e.kind === 'net' && e.phase === 'reply') {
      const request = this.logs.net.find((r) => r.phase === 'request' && r.entry?.id === e.entry?.id);
      if (request) shown.request = request.entry;
    }
    return JSON.stringify(unfold(shown), null, 2);
  }

  copy(e, button) {
    return this.copyText(this.fullJson(e), button, '复制');
  }

  async copyText(text, button, label) {
    this.lastCopied = text;
    try {
      await navigator.clipboard.writeText(text);
    } catch {
      // Without clipboard access (plain http on another host name): select it for Ctrl-C.
      const area = h('textarea', { class: 'copy-fallback' });
      area.value = text;
      document.body.appendChild(area);
      area.select();
      document.execCommand('copy');
      area.remove();
    }
    button.textContent = '已复制';
    setTimeout(() => { button.textContent = label; }, 1200);
  }

  heldForm(request) {
    const status = h('input', { type: 'number', class: 'held-status', min: '100', max: '599', value: '200', title: 'HTTP 状态' });
    const error = h('input', { type: 'text', class: 'held-error', placeholder: '传输错误（填写则忽略正文）' });
    const body = h('textarea', { class: 'held-body', rows: '4', spellcheck: 'false' });
    body.value = '{"status":0,"msg":"","data":{}}';
    const answer = () => {
      const message = { t: 'answer', phone: this.phoneId, request };
      if (error.value.trim()) message.error = error.value.trim();
      else Object.assign(message, { status: Number(status.value) || 200, body: body.value });
      this.send(message);
    };
    return h('div', { class: 'held-form' },
      h('div', { class: 'row' }, '状态', status, error),
      body,
      h('div', { class: 'row' },
        h('button', { type: 'button', class: 'primary held-send', onclick: answer }, '发送回复'),
        h('button', { type: 'button', class: 'held-release', onclick: () => this.send({ t: 'answer', phone: this.phoneId, request, release: true }) }, '放行到服务')));
  }

  settleHeld(request) {
    for (const el of this.body.querySelectorAll(`.entry.held-note[data-request="${request}"] .held-form`)) el.remove();
  }

  matches(el, e) {
    // The endpoint filter is the network panel's own.
    const endpoint = this.activeTab === 'net' ? this.endpointSelect.value : '';
    if (endpoint && el.dataset.endpoint !== endpoint) return false;
    const needle = this.filterInput.value.trim().toLowerCase();
    if (!needle) return true;
    const haystack = `${el.textContent} ${e ? JSON.stringify(e) : ''}`.toLowerCase();
    return haystack.includes(needle);
  }

  applyFilter() {
    const list = this.activeTab === 'cache' ? [] : this.logs[this.activeTab];
    // Elements follow the log one to one, after any trimming at the top.
    const offset = list.length - this.body.children.length;
    [...this.body.children].forEach((el, i) => { el.hidden = !this.matches(el, list[i + offset]); });
  }
}
