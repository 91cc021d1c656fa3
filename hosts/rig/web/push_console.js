// The push console: write a push message, or pick one the service builds
// from the room's running tag as it stands now, and publish it through the
// broker to every phone of the room or to one phone only. Beside it, per
// phone, what that phone holds of the tag and what the service holds.
import { h } from './dom.js';

const KINDS = [
  { kind: 'create', name: '创建 hy_CreateStreamerTag' },
  { kind: 'sync', name: '同步 hy_SyncTagData' },
  { kind: 'remove', name: '结束 hy_RemoveStreamerTag' },
  { kind: 'raw', name: '原始文本' },
];

// What a phone holds of tag `tagId`: the newest state among the push
// messages it heard and the replies it got (a reply without the tag's id
// belongs to the request that named it), or null.
export function heldBy(logs, tagId) {
  const parse = (text) => { try { return typeof text === 'string' ? JSON.parse(text) : text; } catch { return null; } };
  const asked = new Map();  // request id → the tag id its form or query named
  let held = null;
  const consider = (at, state) => { if (state && typeof state === 'object' && (!held || at >= held.at)) held = { at, state }; };
  for (const e of logs.net || []) {
    const x = e.entry || {};
    if (e.phase === 'request') asked.set(x.id, (x.form || x.query || {})._id);
    if (e.phase !== 'reply') continue;
    const data = parse(x.body)?.data;
    if (data && typeof data === 'object' && !Array.isArray(data) && (data._id ?? asked.get(x.id)) === tagId &&
        ('options' in data || 'count' in data || 'isDeleted' in data)) consider(e.at || 0, data);
  }
  for (const e of logs.push || []) {
    const msg = parse(e.payload)?.msg;
    if (msg && msg._id === tagId) consider(e.at || 0, msg);
  }
  return held ? held.state : null;
}

// The live fields two states of a tag are compared by.
function liveFields(state) {
  const fields = {};
  if (Array.isArray(state.options)) fields.options = state.options.map((o) => Number(o?.count ?? 0));
  for (const key of ['count', 'guessCount', 'riddleStatus']) if (key in state) fields[key] = Number(state[key]);
  if ('isDeleted' in state) fields.isDeleted = !!state.isDeleted;
  return fields;
}

function describe(fields) {
  const parts = [];
  if (fields.options) parts.push(`票数 ${fields.options.join('/')}`);
  if ('count' in fields) parts.push(`count ${fields.count}`);
  if ('guessCount' in fields) parts.push(`猜对 ${fields.guessCount}`);
  if ('riddleStatus' in fields) parts.push(`riddleStatus ${fields.riddleStatus}`);
  if ('isDeleted' in fields) parts.push(fields.isDeleted ? '已结束' : '进行中');
  return parts.join(' · ');
}

// Whether what the phone holds agrees with the service on every field it has.
export function compareHeld(phoneState, serviceState) {
  const phone = liveFields(phoneState);
  const service = liveFields(serviceState);
  const same = Object.keys(phone).every((k) => !(k in service) || JSON.stringify(phone[k]) === JSON.stringify(service[k]));
  return { same, phone: describe(phone), service: describe(service) };
}

export class PushConsole {
  // `rooms()` and `phones()` list what the rig has now: room ids, and
  // {id, uid, roomId, logs} of the drawn phones (logs: their net and push panels).
  constructor(send, notice, rooms, phones) {
    this.send = send;
    this.notice = notice;
    this.rooms = rooms;
    this.phones = phones;
    this.roomSelect = h('select', { class: 'push-room', onchange: () => { this.refresh(); this.pickKind(); } });
    this.targetSelect = h('select', { class: 'push-target' });
    this.kindSelect = h('select', { class: 'push-kind', onchange: () => this.pickKind() },
      KINDS.map((k) => h('option', { value: k.kind }, k.name)));
    this.payload = h('textarea', { class: 'push-payload', rows: '12', spellcheck: 'false', placeholder: '{"type":"hy_SyncTagData","msg":{…}}' });
    this.el = h('aside', { class: 'push-console', hidden: true },
      h('div', { class: 'row' }, h('b', {}, '推送台'),
        h('button', { type: 'button', class: 'push-close', onclick: () => { this.el.hidden = true; } }, '×')),
      h('div', { class: 'row' }, h('label', {}, '房间', this.roomSelect), h('label', {}, '发给', this.targetSelect)),
      h('div', { class: 'row' }, h('label', {}, '消息', this.kindSelect),
        h('button', { type: 'button', class: 'push-fill', title: '按房间当前的互动重新生成', onclick: () => this.pickKind() }, '重新生成')),
      this.payload,
      h('div', { class: 'row' }, h('button', { type: 'button', class: 'primary push-publish', onclick: () => this.publish() }, '发布')),
      this.compare = h('table', { class: 'push-compare' }));
  }

  toggle() {
    this.el.hidden = !this.el.hidden;
    if (!this.el.hidden) { this.refresh(); this.pickKind(); }
  }

  // The rooms and phones changed: keep the choices current, and the choice made.
  refresh() {
    const room = this.roomSelect.value;
    this.roomSelect.textContent = '';
    for (const id of this.rooms()) this.roomSelect.appendChild(h('option', { value: id }, `房间 ${id}`));
    if (room && [...this.roomSelect.options].some((o) => o.value === room)) this.roomSelect.value = room;
    const target = this.targetSelect.value;
    this.targetSelect.textContent = '';
    this.targetSelect.appendChild(h('option', { value: '' }, '房间里的全部手机'));
    for (const p of this.phones().filter((p) => p.roomId === this.roomSelect.value)) {
      this.targetSelect.appendChild(h('option', { value: String(p.id) }, `仅 ${p.uid}（#${p.id}）`));
    }
    if ([...this.targetSelect.options].some((o) => o.value === target)) this.targetSelect.value = target;
  }

  pickKind() {
    if (this.kindSelect.value === 'raw') return;
    this.send({ t: 'roomTag', room: this.roomSelect.value });
  }

  // The rig's answer to `roomTag`: the service's messages of the room's tag.
  roomTag(message) {
    if (message.room !== this.roomSelect.value) return;
    this.lastAnswer = message;
    this.showCompare();
    if (this.kindSelect.value === 'raw') return;
    const built = message.messages?.[this.kindSelect.value];
    if (!built) {
      this.notice(`房间 ${message.room} 没有进行中的互动（${message.why || '无'}）：模板只有骨架`);
      const type = { create: 'hy_CreateStreamerTag', sync: 'hy_SyncTagData', remove: 'hy_RemoveStreamerTag' }[this.kindSelect.value];
      this.payload.value = JSON.stringify({ type, msg: {} }, null, 2);
      return;
    }
    this.payload.value = JSON.stringify(built, null, 2);
  }

  // Per phone of the room: what it holds of the tag beside the service's state.
  showCompare() {
    this.compare.textContent = '';
    const answer = this.lastAnswer;
    const service = answer?.messages?.sync?.msg;
    if (!answer || !service) return;
    this.compare.appendChild(h('tr', {}, h('th', {}, `互动 ${answer.tag}`), h('th', {}, '手机上'), h('th', {}, '服务'), h('th', {}, '')));
    for (const p of this.phones().filter((phone) => phone.roomId === answer.room)) {
      const held = heldBy(p.logs, answer.tag);
      const row = held ? compareHeld(held, service) : { same: false, phone: '（未收到）', service: compareHeld(service, service).service };
      this.compare.appendChild(h('tr', { class: row.same ? 'same' : 'differs', dataset: { phone: String(p.id), same: String(row.same) } },
        h('td', {}, p.uid), h('td', { class: 'held' }, row.phone), h('td', { class: 'truth' }, row.service), h('td', {}, row.same ? '一致' : '不同')));
    }
  }

  publish() {
    const message = { t: 'push', room: this.roomSelect.value, payload: this.payload.value };
    if (this.targetSelect.value) message.phone = Number(this.targetSelect.value);
    this.send(message);
  }
}
