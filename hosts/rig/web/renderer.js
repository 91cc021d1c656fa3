// Draws one page's scene from the rig's change stream and reports input
// back by node id. The rig does the real hit-testing; here a pointer goes to
// the topmost drawn node under it that takes the gesture, as on a device.

const LONG_PRESS_MS = 500;
// A press that moves further than this is a drag, not a tap.
const DRAG_START_PX = 6;
// How far a list at its top is pulled down before it refreshes.
const PULL_DOWN_PX = 80;

export function cssColor(argb) {
  if (typeof argb !== 'number') return 'transparent';
  const a = ((argb >>> 24) & 255) / 255;
  const r = (argb >>> 16) & 255;
  const g = (argb >>> 8) & 255;
  const b = argb & 255;
  return `rgba(${r},${g},${b},${a.toFixed(3)})`;
}

function assetUrl(asset) {
  return asset && typeof asset.url === 'string' ? asset.url : '';
}

export class SceneRenderer {
  // `container` is the layer element (the scene root, id 0); `send(action, node, extra)`
  // reports input.
  constructor(container, send) {
    this.container = container;
    this.send = send;
    this.nodes = new Map();
    this.nodes.set(0, { el: container, kind: 'view', props: {}, inner: container, tx: 0, ty: 0, s: 1 });
    this.pressTimer = null;
    this.attachPointer();
  }

  apply(ops) {
    for (const op of ops) {
      try {
        if (op.op === 'create') this.create(op);
        else if (op.op === 'update') this.update(op.id, op.props || {});
        else if (op.op === 'remove') this.remove(op.id);
        else if (op.op === 'animate') this.animate(op);
      } catch (e) {
        console.error('scene op failed', op, e);
      }
    }
  }

  create(op) {
    if (this.nodes.has(op.id)) this.remove(op.id);
    const el = document.createElement('div');
    el.className = `n k-${op.kind}`;
    el.dataset.node = String(op.id);
    el.dataset.kind = op.kind;
    const node = { el, kind: op.kind, props: {}, inner: el, tx: 0, ty: 0, s: 1, alpha: 1 };
    if (op.kind === 'label') {
      node.txt = document.createElement('div');
      node.txt.className = 'txt';
      el.appendChild(node.txt);
    } else if (op.kind === 'image' || op.kind === 'svga') {
      node.img = document.createElement('img');
      node.img.alt = '';
      node.img.addEventListener('error', () => {
        // Our own pictures are drawn as SVG: an address that names a bitmap
        // (name@3x.png, name.gif) gets the drawing of the same name first.
        const current = node.img.getAttribute('src') || '';
        const drawn = current.replace(/(@[23]x)?\.(png|gif|jpe?g|webp)$/i, '.svg');
        const fallback = assetUrl(node.props.placeholder);
        if (drawn !== current) node.img.src = drawn;
        else if (fallback && current !== fallback) node.img.src = fallback;
        else node.img.style.visibility = 'hidden';
      });
      el.appendChild(node.img);
    } else if (op.kind === 'textField') {
      node.input = document.createElement('input');
      node.input.type = 'text';
      node.input.addEventListener('focus', () => this.send('textBegin', op.id));
      // Every value sent, oldest first, until the rig echoes it back: an echo
      // of older text must never overwrite what has been typed since.
      node.typed = [];
      node.input.addEventListener('input', () => {
        node.typed.push(node.input.value);
        if (node.typed.length > 256) node.typed.shift();
        this.send('textChange', op.id, { text: node.input.value });
      });
      node.input.addEventListener('blur', () => this.send('textEnd', op.id));
      node.input.addEventListener('keydown', (e) => { if (e.key === 'Enter') node.input.blur(); });
      el.appendChild(node.input);
    } else if (op.kind === 'scroller') {
      node.inner = document.createElement('div');
      node.inner.className = 'strip';
      el.appendChild(node.inner);
      el.addEventListener('wheel', (e) => {
        e.preventDefault();
        const offset = Math.max(0, (node.props.contentOffset || 0) + (e.deltaX || e.deltaY));
        this.send('scroll', op.id, { offset });
      }, { passive: false });
    } else if (op.kind === 'list') {
      node.refresh = document.createElement('div');
      node.refresh.className = 'refresh';
      node.refresh.hidden = true;
      el.appendChild(node.refresh);
      node.pull = 0;
      el.addEventListener('wheel', (e) => {
        e.preventDefault();
        const current = node.props.contentOffset || 0;
        if (current <= 0 && e.deltaY < 0 && node.props.pullToRefresh) {
          node.pull += -e.deltaY;
          if (node.pull > 120) { node.pull = 0; this.send('pullDown', op.id); }
          return;
        }
        node.pull = 0;
        this.send('scroll', op.id, { offset: Math.max(0, current + e.deltaY) });
      }, { passive: false });
    }
    this.nodes.set(op.id, node);
    this.update(op.id, op.props || {});
    const parent = this.nodes.get(op.parent) || this.nodes.get(0);
    this.insertChild(parent, el, op.index);
  }

  insertChild(parent, el, index) {
    const host = parent.inner;
    const siblings = [...host.children].filter((c) => c.dataset && c.dataset.node);
    const before = siblings[index] || null;
    if (before && before !== el) host.insertBefore(el, before);
    else if (!before) host.appendChild(el);
  }

  reorder(node) {
    const order = node.props.children;
    if (!Array.isArray(order)) return;
    // Move only what is out of place: moving an element that holds the
    // focused text field would take the keyboard away from it.
    const host = node.inner;
    const wanted = order.map((id) => this.nodes.get(id)).filter((c) => c && c.el.parentNode === host).map((c) => c.el);
    let cursor = [...host.children].filter((c) => c.dataset && c.dataset.node)[0] || null;
    for (const el of wanted) {
      if (el === cursor) {
        do { cursor = cursor.nextElementSibling; } while (cursor && !(cursor.dataset && cursor.dataset.node));
        continue;
      }
      host.insertBefore(el, cursor);
    }
  }

  remove(id) {
    const node = this.nodes.get(id);
    if (!node || id === 0) return;
    for (const el of node.el.querySelectorAll('[data-node]')) this.nodes.delete(Number(el.dataset.node));
    this.nodes.delete(id);
    node.el.remove();
  }

  update(id, props) {
    const node = this.nodes.get(id);
    if (!node) return;
    Object.assign(node.props, props);
    const el = node.el;
    const p = node.props;
    if (id === 0) {
      if ('children' in props) this.reorder(node);
      if (Array.isArray(p.frame)) {
        el.style.width = `${p.frame[2]}px`;
        el.style.height = `${p.frame[3]}px`;
      }
      return;
    }
    if ('frame' in props && Array.isArray(p.frame)) {
      const [x, y, w, h] = p.frame;
      el.style.left = `${x}px`;
      el.style.top = `${y}px`;
      el.style.width = `${w}px`;
      el.style.height = `${h}px`;
    }
    if ('hidden' in props) el.style.display = p.hidden ? 'none' : '';
    if ('alpha' in props) { node.alpha = p.alpha; el.style.opacity = String(p.alpha); }
    if ('scale' in props || 'translation' in props) {
      if (Array.isArray(p.translation)) { node.tx = p.translation[0]; node.ty = p.translation[1]; }
      if (typeof p.scale === 'number') node.s = p.scale;
      this.setTransform(node);
    }
    if ('background' in props) el.style.backgroundColor = cssColor(p.background);
    if ('cornerRadius' in props) el.style.borderRadius = `${p.cornerRadius || 0}px`;
    if ('border' in props && Array.isArray(p.border)) {
      el.style.border = p.border[0] > 0 ? `${p.border[0]}px solid ${cssColor(p.border[1])}` : '';
    }
    if ('clips' in props) el.style.overflow = p.clips || node.kind === 'list' || node.kind === 'scroller' ? 'hidden' : '';
    el.classList.toggle('tap', !!(p.tap || p.longPress));
    el.classList.toggle('disabled', p.enabled === false);
    el.classList.toggle('pass', !!p.passThrough);
    if ('tag' in props) { if (p.tag) el.dataset.tag = p.tag; else delete el.dataset.tag; }
    if ('children' in props) this.reorder(node);
    switch (node.kind) {
      case 'label': this.updateLabel(node, props); break;
      case 'image': this.updateImage(node, props); break;
      case 'textField': this.updateTextField(node, props); break;
      case 'list': this.updateList(node, props); break;
      case 'scroller': this.updateScroller(node, props); break;
      case 'gradient': this.updateGradient(node); break;
      case 'loading': el.classList.toggle('spin', !!p.spinning); break;
      case 'svga': this.updateSvga(node, props); break;
      default: break;
    }
  }

  setTransform(node) {
    node.el.style.transform = `translate(${node.tx}px, ${node.ty}px) scale(${node.s})`;
  }

  updateLabel(node, props) {
    const p = node.props;
    if ('spans' in props) {
      node.txt.textContent = '';
      // Line height is relative to the container's font: give it the largest
      // span's size, or wrapped small text gets the default 16px lines.
      const sizes = (p.spans || []).map((span) => span.fontSize || 14);
      node.txt.style.fontSize = `${sizes.length ? Math.max(...sizes) : 14}px`;
      for (const span of p.spans || []) {
        const s = document.createElement('span');
        s.textContent = span.text;
        s.style.fontSize = `${span.fontSize || 14}px`;
        s.style.color = cssColor(span.color);
        if (span.bold) s.style.fontWeight = '700';
        node.txt.appendChild(s);
      }
    }
    if ('align' in props) node.txt.style.textAlign = p.align || 'left';
    if ('lines' in props) {
      node.el.classList.toggle('one', p.lines === 1);
      node.el.classList.toggle('clamp', p.lines > 1);
      node.txt.style.webkitLineClamp = p.lines > 1 ? String(p.lines) : '';
    }
  }

  updateImage(node, props) {
    const p = node.props;
    if ('source' in props || 'placeholder' in props) {
      const url = assetUrl(p.source) || assetUrl(p.placeholder);
      node.img.style.visibility = url ? '' : 'hidden';
      if (url && node.img.getAttribute('src') !== url) node.img.src = url;
      node.el.dataset.asset = (p.source && p.source.name) || '';
    }
    if ('animated' in props) node.el.classList.toggle('gif', !!p.animated);
    if ('contentMode' in props) {
      node.img.style.objectFit = { fill: 'fill', aspectFit: 'contain', aspectFill: 'cover' }[p.contentMode] || 'cover';
    }
  }

  updateTextField(node, props) {
    const p = node.props;
    const input = node.input;
    if ('hint' in props) input.placeholder = p.hint || '';
    if ('text' in props) {
      const text = p.text || '';
      const echoed = node.typed.indexOf(text);
      if (echoed >= 0) node.typed.splice(0, echoed + 1);
      else node.typed = [];  // the page set a text of its own: it wins
      const stale = echoed >= 0 && node.typed.length > 0;
      if (!stale && input.value !== text) input.value = text;
    }
    if ('maxLength' in props) { if (p.maxLength > 0) input.maxLength = p.maxLength; else input.removeAttribute('maxlength'); }
    if ('keyboard' in props) input.inputMode = p.keyboard === 'number' ? 'numeric' : 'text';
    if ('fontSize' in props) input.style.fontSize = `${p.fontSize}px`;
    if ('color' in props) input.style.color = cssColor(p.color);
    if ('align' in props) input.style.textAlign = p.align || 'left';
    if ('enabled' in props) input.disabled = p.enabled === false;
    if ('editing' in props && !p.editing && document.activeElement === input) input.blur();
  }

  updateList(node, props) {
    const p = node.props;
    node.el.style.overflow = 'hidden';
    if ('refreshing' in props) {
      node.refresh.hidden = !p.refreshing;
      node.refresh.textContent = p.refreshing ? '正在刷新…' : '';
    }
  }

  updateScroller(node, props) {
    const p = node.props;
    node.el.style.overflow = 'hidden';
    if ('contentWidth' in props) node.inner.style.width = `${p.contentWidth || 0}px`;
    if ('contentOffset' in props) node.inner.style.transform = `translateX(${-(p.contentOffset || 0)}px)`;
  }

  updateGradient(node) {
    const p = node.props;
    const colors = (p.colors || []).map(cssColor);
    if (colors.length === 1) colors.push(colors[0]);
    const direction = p.direction === 'horizontal' ? 'to right' : 'to bottom';
    node.el.style.backgroundImage = colors.length ? `linear-gradient(${direction}, ${colors.join(', ')})` : '';
  }

  updateSvga(node, props) {
    const p = node.props;
    if ('source' in props) {
      const url = assetUrl(p.source);
      node.img.style.visibility = url ? '' : 'hidden';
      if (url && node.img.getAttribute('src') !== url) node.img.src = url;
      node.el.dataset.asset = (p.source && p.source.name) || '';
    }
    if ('playing' in props || 'playCount' in props || 'duration' in props || 'loops' in props) {
      // Our own stand-in for the vector animation: the constant's picture
      // pops in and settles, once per loop, for the page's duration.
      const img = node.img;
      img.style.animation = 'none';
      void img.offsetWidth;
      node.el.classList.toggle('playing', !!p.playing);
      if (p.playing) {
        const loops = p.loops > 0 ? p.loops : 'infinite';
        img.style.animation = `svga-play ${Math.max(100, p.duration || 1000)}ms ease-in-out ${loops}`;
      } else {
        img.style.animation = '';
      }
    }
  }

  animate(op) {
    const node = this.nodes.get(op.id);
    if (!node) return;
    const el = node.el;
    const from = op.from || [0, 0];
    const to = op.to || [0, 0];
    const setValue = (value) => {
      if (op.property === 'alpha') el.style.opacity = String(value[0]);
      else if (op.property === 'scale') { node.s = value[0]; this.setTransform(node); }
      else { node.tx = value[0]; node.ty = value[1]; this.setTransform(node); }
    };
    const cssProperty = op.property === 'alpha' ? 'opacity' : 'transform';
    el.style.transition = 'none';
    setValue(from);
    void el.offsetWidth;  // commit the start value before the transition
    el.style.transition = `${cssProperty} ${op.duration || 0}ms linear ${op.delay || 0}ms`;
    setValue(to);
    const token = Symbol('animation');
    node.animation = token;
    setTimeout(() => { if (node.animation === token) el.style.transition = ''; }, (op.delay || 0) + (op.duration || 0) + 50);
  }

  // --- input ---
  hitNode(x, y, gesture) {
    for (const el of document.elementsFromPoint(x, y)) {
      if (!this.container.contains(el) || el === this.container) continue;
      const target = el.closest('[data-node]');
      if (!target || !this.container.contains(target)) continue;
      const node = this.nodes.get(Number(target.dataset.node));
      if (!node) continue;
      if (node.kind === 'textField') return { id: Number(target.dataset.node), node };
      if (node.props.passThrough) continue;
      if (gesture === 'tap' ? node.props.tap : node.props.longPress) return { id: Number(target.dataset.node), node };
    }
    return null;
  }

  // The nearest node under the point that a drag moves: a horizontal
  // scroller for a sideways drag (an iOS row with its delete button), a
  // list for an up or down one.
  dragTarget(x, y, horizontal) {
    for (const el of document.elementsFromPoint(x, y)) {
      if (!this.container.contains(el) || el === this.container) continue;
      for (let at = el.closest('[data-node]'); at && this.container.contains(at); at = at.parentElement?.closest('[data-node]')) {
        const node = this.nodes.get(Number(at.dataset.node));
        if (node && node.kind === (horizontal ? 'scroller' : 'list')) return { id: Number(at.dataset.node), node };
      }
    }
    return null;
  }

  // Scene units per CSS pixel of the pointer (the page may be drawn zoomed).
  pointerScale() {
    const drawn = this.container.getBoundingClientRect().width;
    return drawn > 0 ? this.container.offsetWidth / drawn : 1;
  }

  // A hint near the finger: what holding does, or which way a row goes.
  showHint(text, x, y, holding = false) {
    this.hideHint();
    const r = this.container.getBoundingClientRect();
    const k = this.pointerScale();
    this.hint = document.createElement('div');
    this.hint.className = `gesture-hint${holding ? ' holding' : ''}`;
    this.hint.textContent = text;
    this.hint.style.left = `${(x - r.left) * k}px`;
    this.hint.style.top = `${(y - r.top) * k}px`;
    if (holding) this.hint.style.setProperty('--press-ms', `${LONG_PRESS_MS}ms`);
    this.container.appendChild(this.hint);
  }

  hideHint() {
    this.hint?.remove();
    this.hint = null;
  }

  // A tap is a press that neither moves nor lasts; holding still for
  // LONG_PRESS_MS is a long press (a ring fills meanwhile); moving further
  // than a few pixels drags the scroller or list under the finger instead,
  // as a finger on a phone would.
  attachPointer() {
    const c = this.container;
    c.addEventListener('pointermove', (e) => {
      if (this.press || e.buttons) return;
      // Hovering says which gestures the view under the pointer takes.
      const holdable = this.hitNode(e.clientX, e.clientY, 'longPress');
      const strip = this.dragTarget(e.clientX, e.clientY, true);
      const wide = strip && (strip.node.props.contentWidth || 0) > (strip.node.props.frame?.[2] || 0);
      c.title = holdable ? '按住 0.5 秒：长按' : wide ? '按住向左拖动：滑出按钮' : '';
      c.classList.toggle('can-hold', !!holdable);
      c.classList.toggle('can-drag', !!wide);
    });
    c.addEventListener('pointerdown', (e) => {
      if (e.button !== 0) return;
      const tap = this.hitNode(e.clientX, e.clientY, 'tap');
      const longPress = this.hitNode(e.clientX, e.clientY, 'longPress');
      if (tap && tap.node.kind === 'textField') return;  // the input takes the focus itself
      const strip = this.dragTarget(e.clientX, e.clientY, true);
      const list = this.dragTarget(e.clientX, e.clientY, false);
      if (!tap && !longPress && !strip && !list) return;
      e.preventDefault();
      clearTimeout(this.pressTimer);
      const press = { x: e.clientX, y: e.clientY, tap, strip, list, fired: false, drag: null };
      this.press = press;
      if (longPress) {
        this.showHint('长按', e.clientX, e.clientY, true);
        this.pressTimer = setTimeout(() => {
          press.fired = true;
          this.hideHint();
          this.send('longPress', longPress.id);
        }, LONG_PRESS_MS);
      }
      const move = (m) => {
        const dx = m.clientX - press.x;
        const dy = m.clientY - press.y;
        if (!press.drag && Math.hypot(dx, dy) < DRAG_START_PX) return;
        if (!press.drag) {
          clearTimeout(this.pressTimer);
          const target = Math.abs(dx) > Math.abs(dy) ? press.strip : press.list;
          press.drag = target ? { ...target, horizontal: target === press.strip, from: target.node.props.contentOffset || 0 } : { none: true };
          if (target && press.drag.horizontal) this.showHint('← 拖动', m.clientX, m.clientY);
          else this.hideHint();
        }
        const drag = press.drag;
        if (drag.none) return;
        const k = this.pointerScale();
        const moved = (drag.horizontal ? dx : dy) * k;
        if (!drag.horizontal && drag.from <= 0 && moved > PULL_DOWN_PX && drag.node.props.pullToRefresh) {
          if (!drag.pulled) this.send('pullDown', drag.id);
          drag.pulled = true;
          return;
        }
        const offset = Math.max(0, Math.round(drag.from - moved));
        if (offset !== drag.sent) {
          drag.sent = offset;
          this.send('scroll', drag.id, { offset });
        }
      };
      // On the window: the finger may leave the layer while it drags.
      const up = () => {
        window.removeEventListener('pointermove', move);
        window.removeEventListener('pointerup', up);
        window.removeEventListener('pointercancel', up);
        clearTimeout(this.pressTimer);
        this.hideHint();
        this.press = null;
        if (!press.fired && !press.drag && tap) this.send('tap', tap.id);
        // A row let go of half open snaps open (its button shows whole) or shut.
        const drag = press.drag;
        if (drag?.horizontal) {
          const extra = Math.max(0, (drag.node.props.contentWidth || 0) - (drag.node.props.frame?.[2] || 0));
          const at = drag.sent ?? drag.from;
          const snapped = at > extra / 2 ? extra : 0;
          if (snapped !== at) this.send('scroll', drag.id, { offset: snapped });
        }
      };
      window.addEventListener('pointermove', move);
      window.addEventListener('pointerup', up);
      window.addEventListener('pointercancel', up);
    });
  }
}
