// The scene inspector of one phone: the node tree of each open page with
// ids, kinds, frames, visible texts and props. Hovering a row outlines the
// node on the phone; after a tap the inspector shows which node the rig's
// hit-testing chose (it may be another than the one under the pointer).
// Its entry line calls an entry of the inspected page by name, as the host
// would: "show", or on the console "history_draw:show" with a JSON list of
// arguments after it.

import { h } from './dom.js';

function frameText(frame) {
  return Array.isArray(frame) ? `[${frame.map((v) => Math.round(v * 10) / 10).join(', ')}]` : '';
}

// What a person reads on the node, if anything.
export function visibleText(node) {
  const p = node.props || {};
  if (node.kind === 'label') return (p.spans || []).map((s) => s.text).join('');
  if (node.kind === 'textField') return p.text || (p.hint ? `(${p.hint})` : '');
  if ((node.kind === 'image' || node.kind === 'svga') && p.source) return p.source.name || '';
  return '';
}

export class Inspector {
  // `phone` is the app's PhoneView: its layers hold the renderers; `send`
  // posts a message to the rig.
  constructor(phone, send) {
    this.phone = phone;
    this.send = send;
    this.page = null;
    this.expanded = new Set();
    this.pending = false;
    this.el = h('div', { class: 'inspector' });
    this.el.hidden = true;
    this.pageSelect = h('select', { class: 'insp-page' });
    this.pageSelect.addEventListener('change', () => { this.page = this.pageSelect.value; this.render(); });
    this.hitInfo = h('div', { class: 'insp-hit' }, '点击手机上的元素，这里显示命中测试选中的节点');
    this.filter = h('input', { class: 'insp-filter' });
    this.filter.placeholder = '按 id、类型或文字筛选';
    this.filter.addEventListener('input', () => this.render());
    this.tree = h('div', { class: 'insp-tree' });
    const head = h('div', { class: 'insp-head' });
    head.append(h('b', {}, '场景检查器'), this.pageSelect, this.filter);
    this.entry = h('input', { class: 'insp-entry' });
    this.entry.placeholder = 'history_draw:show [参数 JSON 列表]';
    this.entry.addEventListener('keydown', (e) => { if (e.key === 'Enter') this.callEntry(); });
    this.entryProblem = h('span', { class: 'insp-entry-problem' });
    const entryLine = h('div', { class: 'insp-entry-line' });
    entryLine.append(this.entry, h('button', { type: 'button', class: 'insp-call', onclick: () => this.callEntry() }, '调用'), this.entryProblem);
    this.el.append(head, entryLine, this.hitInfo, this.tree);
    this.outline = h('div', { class: 'inspect-outline' });
    this.outline.hidden = true;
    this.tree.addEventListener('mouseleave', () => this.unhighlight());
  }

  get open() { return !this.el.hidden; }

  toggle(open = !this.open) {
    this.el.hidden = !open;
    if (open) this.render();
    else this.unhighlight();
  }

  // The phone's scene changed: redraw once per frame at most.
  changed() {
    if (!this.open || this.pending) return;
    this.pending = true;
    requestAnimationFrame(() => { this.pending = false; this.render(); });
  }

  layerNames() { return [...this.phone.layers.keys()]; }

  render() {
    const names = this.layerNames();
    if (!names.includes(this.page)) this.page = names[names.length - 1] || null;
    this.pageSelect.textContent = '';
    for (const name of names) {
      const option = h('option', {}, name);
      option.value = name;
      this.pageSelect.appendChild(option);
    }
    if (this.page) this.pageSelect.value = this.page;
    const scroll = this.tree.scrollTop;
    this.tree.textContent = '';
    const layer = this.page && this.phone.layers.get(this.page);
    if (!layer) { this.tree.appendChild(h('div', { class: 'insp-empty' }, '没有打开的页面')); return; }
    const words = this.filter.value.trim().toLowerCase();
    this.renderChildren(layer.renderer, layer.renderer.nodes.get(0), 0, words);
    this.tree.scrollTop = scroll;
  }

  renderChildren(renderer, parent, depth, words) {
    for (const child of parent.inner.children) {
      if (!child.dataset || !child.dataset.node) continue;
      const id = Number(child.dataset.node);
      const node = renderer.nodes.get(id);
      if (!node) continue;
      this.renderNode(renderer, id, node, depth, words);
      this.renderChildren(renderer, node, depth + 1, words);
    }
  }

  renderNode(renderer, id, node, depth, words) {
    const text = visibleText(node);
    const line = `#${id} ${node.kind} ${frameText(node.props.frame)}${text ? ` “${text}”` : ''}`;
    if (words && !line.toLowerCase().includes(words)) return;
    const row = h('div', { class: 'insp-row' });
    row.dataset.node = String(id);
    row.dataset.kind = node.kind;
    row.style.paddingLeft = `${4 + depth * 12}px`;
    if (node.props.hidden || node.el.style.display === 'none') row.classList.add('hidden-node');
    if (node.props.tap || node.props.longPress) row.classList.add('takes-touch');
    row.append(h('span', { class: 'insp-id' }, `#${id}`), h('span', { class: 'insp-kind' }, node.kind),
      h('span', { class: 'insp-frame' }, frameText(node.props.frame)));
    if (text) row.append(h('span', { class: 'insp-text' }, text));
    row.addEventListener('mouseenter', () => this.highlight(id));
    row.addEventListener('click', () => {
      if (this.expanded.has(id)) this.expanded.delete(id); else this.expanded.add(id);
      this.render();
    });
    this.tree.appendChild(row);
    if (this.expanded.has(id)) {
      const props = h('pre', { class: 'insp-props' }, JSON.stringify(node.props, null, 2));
      props.style.marginLeft = `${16 + depth * 12}px`;
      this.tree.appendChild(props);
    }
  }

  // "name [args]": the entry's name, then (optionally) its arguments as a
  // JSON list.
  callEntry() {
    const text = this.entry.value.trim();
    const space = text.search(/\s/);
    const name = space < 0 ? text : text.slice(0, space);
    let args = [];
    this.entryProblem.textContent = '';
    if (space >= 0) {
      try { args = JSON.parse(text.slice(space + 1)); } catch { args = null; }
      if (!Array.isArray(args)) { this.entryProblem.textContent = '参数须是 JSON 列表'; return; }
    }
    if (!name || !this.page) return;
    this.send({ t: 'callEntry', phone: this.phone.id, page: this.page, entry: name, args });
  }

  // Outlines node `id` of the inspected page on the phone's screen.
  highlight(id, page = this.page, cls = '') {
    const layer = this.phone.layers.get(page);
    const node = layer && layer.renderer.nodes.get(id);
    if (!node) return this.unhighlight();
    const screen = this.phone.screen;
    if (this.outline.parentNode !== screen) screen.appendChild(this.outline);
    const screenRect = screen.getBoundingClientRect();
    const rect = node.el.getBoundingClientRect();
    // The card may be zoomed: measure in the screen's own pixels.
    const scale = screenRect.width / screen.offsetWidth || 1;
    Object.assign(this.outline.style, {
      left: `${(rect.left - screenRect.left) / scale}px`,
      top: `${(rect.top - screenRect.top) / scale}px`,
      width: `${rect.width / scale}px`,
      height: `${rect.height / scale}px`,
    });
    this.outline.className = `inspect-outline ${cls}`;
    this.outline.dataset.node = String(id);
    this.outline.dataset.page = page;
    this.outline.hidden = false;
    for (const row of this.tree.querySelectorAll('.insp-row.on')) row.classList.remove('on');
    this.tree.querySelector(`.insp-row[data-node="${id}"]`)?.classList.add('on');
  }

  unhighlight() {
    this.outline.hidden = true;
    for (const row of this.tree.querySelectorAll('.insp-row.on')) row.classList.remove('on');
  }

  // The rig's `hit` event: which node the hit-testing chose for a tap.
  hit(event) {
    const layer = this.phone.layers.get(event.page);
    const asked = layer && layer.renderer.nodes.get(event.node);
    const chosen = event.chosen !== null && event.chosen !== undefined && layer ? layer.renderer.nodes.get(event.chosen) : null;
    const describe = (id, node) => `#${id} ${node ? node.kind : '?'}${node && visibleText(node) ? ` “${visibleText(node)}”` : ''}`;
    this.hitInfo.textContent = '';
    this.hitInfo.dataset.chosen = event.chosen === null || event.chosen === undefined ? '' : String(event.chosen);
    this.hitInfo.dataset.node = String(event.node);
    const gesture = event.action === 'longPress' ? '长按' : '点击';
    this.hitInfo.append(
      h('span', {}, `${gesture} ${describe(event.node, asked)} → 命中 `),
      h('b', {}, event.chosen === null || event.chosen === undefined ? '无（没有节点接收）' : describe(event.chosen, chosen)),
      h('span', {}, ` @ (${Math.round(event.point[0])}, ${Math.round(event.point[1])})`));
    if (!this.open) return;
    if (event.chosen !== null && event.chosen !== undefined) {
      this.page = event.page;
      this.render();
      this.highlight(event.chosen, event.page, 'hit');
      clearTimeout(this.hitTimer);
      this.hitTimer = setTimeout(() => this.unhighlight(), 1500);
    }
  }
}
