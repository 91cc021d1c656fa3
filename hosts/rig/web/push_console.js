// The push console: write a push message, or pick one whose template is
// filled from the room's running tag, and publish it through the broker to
// every phone of the room or to one phone only.
import { h } from './dom.js';

const KINDS = [
  { kind: 'create', name: '创建 hy_CreateStreamerTag' },
  { kind: 'sync', name: '同步 hy_SyncTagData' },
  { kind: 'remove', name: '结束 hy_RemoveStreamerTag' },
  { kind: 'raw', name: '原始文本' },
];

const typeOf = (tag) => tag.t ?? tag.ads?.t ?? 1;

// The three messages as the service sends them, made from a tag document.
export function templateFor(kind, tag) {
  const t = typeOf(tag);
  const base = { _id: tag._id ?? '', t };
  if (kind === 'create') return { type: 'hy_CreateStreamerTag', msg: { ...tag, t } };
  if (kind === 'sync') {
    const msg = { ...base, isDeleted: false };
    if (t === 1) msg.options = tag.options ?? tag.ads?.options ?? [];
    if (t === 3 || t === 4) msg.count = tag.count ?? 0;
    if (t === 3) Object.assign(msg, { guessCount: tag.guessCount ?? 0, riddleStatus: tag.riddleStatus ?? 1 });
    return { type: 'hy_SyncTagData', msg };
  }
  if (t === 1) return { type: 'hy_RemoveStreamerTag', msg: { ...tag, t, isDeleted: true } };
  if (t === 4) return { type: 'hy_RemoveStreamerTag', msg: { ...base, count: tag.count ?? 0, isDeleted: true } };
  return { type: 'hy_RemoveStreamerTag', msg: { ...base, isDeleted: true } };
}

export class PushConsole {
  // `rooms()` and `phones()` list what the rig has now: room ids, and
  // {id, uid, roomId} of the drawn phones.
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
      h('div', { class: 'row' }, h('button', { type: 'button', class: 'primary push-publish', onclick: () => this.publish() }, '发布')));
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

  // The rig's answer to `roomTag`.
  roomTag(message) {
    if (message.room !== this.roomSelect.value || this.kindSelect.value === 'raw') return;
    if (!message.tag) this.notice(`房间 ${message.room} 没有进行中的互动：模板只有骨架`);
    this.payload.value = JSON.stringify(templateFor(this.kindSelect.value, message.tag || {}), null, 2);
  }

  publish() {
    const message = { t: 'push', room: this.roomSelect.value, payload: this.payload.value };
    if (this.targetSelect.value) message.phone = Number(this.targetSelect.value);
    this.send(message);
  }
}
