// The Tulva pages in a web page: the core compiled to WebAssembly, driven
// through the same C interface as the native hosts. One module instance
// serves any number of pages; each page has a host, a JavaScript object
// that is its device (see tulva.d.ts for every member and what a missing
// one means).
//
// The C interface's rules hold here, enforced by the library and, before a
// call reaches it, by this binding:
// - A host callback never calls back into the library while it runs: a
//   Page method called from inside one throws a TulvaError ('reentrant').
//   Completions and timer fires are delivered by the binding on a later
//   turn, so a host may answer a request at once.
// - A destroyed page throws a TulvaError ('destroyed') from every method;
//   completions and timers that arrive for it afterwards are dropped.
// - Every text crosses as UTF-8, a character outside the Basic Multilingual
//   Plane (an emoji in a nickname) included.

// The C interface's statuses, by number, as this binding's error codes.
const STATUS_NAMES = ['ok', 'argument', 'not_found', 'internal', 'refused', 'wrong_thread',
                      'reentrant', 'destroyed', 'unknown_page', 'settings'];

export const Gesture = Object.freeze({ TAP: 0, LONG_PRESS: 1 });
export const EditPhase = Object.freeze({ BEGIN: 0, CHANGE: 1, END: 2 });
export const WindowEvent = Object.freeze({ SHOWN: 0, HIDDEN: 1, LAID_OUT: 2 });

const PREFIX_READ = 1;
const BATCH_DELETE = 2;

export class TulvaError extends Error {
  // `code`: the C interface's status in lower case ('argument',
  // 'not_found', 'internal', 'refused', 'reentrant', 'destroyed',
  // 'unknown_page', 'settings', ...); `reason`: the library's words.
  constructor(code, reason) {
    super(reason ? `${code}: ${reason}` : code);
    this.name = 'TulvaError';
    this.code = code;
    this.reason = reason;
  }
}

// Loads the module. `moduleUrl` is the loader that the build writes beside
// the .wasm (tulva_core.mjs); `wasmUrl` the .wasm itself, fetched here so
// that a server without the application/wasm type serves it as well.
export async function loadTulva({ moduleUrl = new URL('./tulva_core.mjs', import.meta.url),
                                  wasmUrl = new URL('./tulva_core.wasm', import.meta.url),
                                  wasmBinary } = {}) {
  const { default: createModule } = await import(String(moduleUrl));
  const binary = wasmBinary ?? new Uint8Array(await (await fetch(String(wasmUrl))).arrayBuffer());
  const module = await createModule({ wasmBinary: binary });
  return new Tulva(module);
}

export class Tulva {
  constructor(module) {
    this.m = module;
    this.hosts = new Map();
    this.nextHost = 1;
    this.callbackDepth = 0;
    module.tulvaHostCall = (id, name, ...args) => this.hostCall(id, name, args);
    module.tulvaHostText = (id, name, ...args) => this.hostText(id, name, args);
    module.tulvaHostScreenSize = (id, widthPtr, heightPtr) => {
      const size = this.hostCall(id, 'screenSize', []);
      if (size) {
        module.HEAPF64[widthPtr >> 3] = size.width;
        module.HEAPF64[heightPtr >> 3] = size.height;
      }
    };
  }

  get version() {
    return this.m.UTF8ToString(this.m._tulva_version());
  }

  // Loads the page `name` ("overlay", "console", "lottery") on `host`, with
  // the address settings of the C interface ({"root": "http://..."}).
  createPage(name, host, settings = null) {
    this.refuseInsideCallback();
    const id = this.nextHost++;
    const page = new Page(this, id, host);
    this.hosts.set(id, page);
    const capabilities = (typeof host.cacheReadPrefix === 'function' ? PREFIX_READ : 0) |
                         (typeof host.cacheDelete === 'function' ? BATCH_DELETE : 0);
    const out = this.m._malloc(4);
    try {
      const status = this.withTexts([name, settings === null ? null : JSON.stringify(settings)],
                                    ([n, s]) => this.m._tulva_web_page_create(n, id, s, capabilities, out));
      if (status !== 0) {
        this.hosts.delete(id);
        throw this.error(status);
      }
      page.handle = this.m.HEAPU32[out >> 2];
    } finally {
      this.m._free(out);
    }
    return page;
  }

  // The entry functions of a page, by any name createPage takes.
  entries(name) {
    const list = this.withTexts([name], ([n]) => this.m._tulva_page_entries(n));
    return list ? JSON.parse(this.m.UTF8ToString(list)) : null;
  }

  error(status) {
    return new TulvaError(STATUS_NAMES[status] ?? `status ${status}`, this.m.UTF8ToString(this.m._tulva_last_error()));
  }

  refuseInsideCallback() {
    if (this.callbackDepth > 0) {
      throw new TulvaError('reentrant', 'called from inside one of the library\'s callbacks');
    }
  }

  // Every host callback runs here: the host's exceptions never unwind
  // through the library's frames.
  hostCall(id, name, args) {
    const page = this.hosts.get(id);
    if (!page) return 0;
    this.callbackDepth++;
    try {
      return page.adapter[name](...args);
    } catch (e) {
      console.error(`tulva: the host's ${name} failed`, e);
      return 0;
    } finally {
      this.callbackDepth--;
    }
  }

  // A callback that returns text: the text lives in the module's memory
  // until the same host returns its next text.
  hostText(id, name, args) {
    const page = this.hosts.get(id);
    if (!page) return 0;
    const value = this.hostCall(id, name, args);
    if (page.lastText) this.m._free(page.lastText);
    page.lastText = value === null || value === undefined || value === 0 ? 0 : this.allocText(String(value));
    return page.lastText;
  }

  allocText(text) {
    const size = this.m.lengthBytesUTF8(text) + 1;
    const ptr = this.m._malloc(size);
    this.m.stringToUTF8(text, ptr, size);
    return ptr;
  }

  // Calls `body` with each text in the module's memory (null stays 0).
  withTexts(texts, body) {
    const ptrs = texts.map((t) => (t === null || t === undefined ? 0 : this.allocText(String(t))));
    try {
      return body(ptrs);
    } finally {
      for (const p of ptrs) if (p) this.m._free(p);
    }
  }
}

export class Page {
  constructor(tulva, id, host) {
    this.tulva = tulva;
    this.m = tulva.m;
    this.id = id;
    this.host = host;
    this.handle = 0;
    this.lastText = 0;
    this.timers = new Map();
    this.adapter = hostAdapter(this, host);
  }

  // Calls an entry function ("show", "updateActive", "onDestroy", ...) with
  // its arguments; a string argument is handed on as text.
  call(entry, args = []) {
    this.check(this.tulva.withTexts([entry, JSON.stringify(args)],
                                    ([e, a]) => this.m._tulva_page_call(this.live(), e, a)));
  }

  // Everything that changed since the last call, as operations.
  takeChanges() {
    return JSON.parse(this.text(this.m._tulva_page_take_changes(this.live())));
  }

  // The whole tree as create operations, for a renderer that joins late.
  snapshot() {
    return JSON.parse(this.text(this.m._tulva_page_snapshot(this.live())));
  }

  gesture(node, gesture = Gesture.TAP) {
    this.check(this.m._tulva_page_gesture(this.live(), BigInt(node), gesture));
  }

  gestureAt(x, y, gesture = Gesture.TAP) {
    this.check(this.m._tulva_page_gesture_at(this.live(), x, y, gesture));
  }

  editText(node, phase, text = '') {
    this.check(this.tulva.withTexts([text],
                                    ([t]) => this.m._tulva_page_edit_text(this.live(), BigInt(node), phase, t)));
  }

  scroll(node, offset) {
    this.check(this.m._tulva_page_scroll(this.live(), BigInt(node), offset));
  }

  pullDown(node) {
    this.check(this.m._tulva_page_pull_down(this.live(), BigInt(node)));
  }

  window(event) {
    this.check(this.m._tulva_page_window(this.live(), event));
  }

  // The push link is back after a loss: messages may have been missed.
  pushLinkRestored() {
    this.check(this.m._tulva_page_push_link_restored(this.live()));
  }

  // Deletes the page; its timers stop and late completions are dropped.
  destroy() {
    this.tulva.refuseInsideCallback();
    if (!this.handle) return;
    const ownTimers = typeof this.host.cancelTimer === 'function';
    for (const timer of this.timers.values()) ownTimers ? this.host.cancelTimer(timer) : clearTimeout(timer);
    this.timers.clear();
    const status = this.m._tulva_page_destroy(this.handle);
    this.handle = 0;
    if (this.lastText) this.m._free(this.lastText);
    this.lastText = 0;
    this.tulva.hosts.delete(this.id);
    this.check(status);
  }

  get destroyed() {
    return this.handle === 0;
  }

  live() {
    this.tulva.refuseInsideCallback();
    if (!this.handle) throw new TulvaError('destroyed', 'the page was destroyed');
    return this.handle;
  }

  check(status) {
    if (status !== 0) throw this.tulva.error(status);
  }

  // A text the library returned, or its refusal as an error.
  text(ptr) {
    if (!ptr) throw new TulvaError('argument', this.m.UTF8ToString(this.m._tulva_last_error()));
    return this.m.UTF8ToString(ptr);
  }

  // Delivers what arrives later on a turn of its own, never inside a callback,
  // and drops it once the page is gone.
  later(deliver) {
    queueMicrotask(() => {
      if (this.handle) deliver(this.handle);
    });
  }
}

// The callbacks of the C interface in terms of the host object. What the
// host leaves out gets the C interface's default for a missing callback.
function hostAdapter(page, host) {
  const m = page.m;
  const has = (name) => typeof host[name] === 'function';
  const text = (value) => (value === null || value === undefined ? null : String(value));
  const flag = (name, fallback) => (has(name) ? (host[name]() ? 1 : 0) : fallback);
  return {
    os: () => (has('os') && host.os() === 'android' ? 1 : 0),
    environmentLevel: () => (has('environmentLevel') ? host.environmentLevel() : 0),
    platformId: () => (has('platformId') ? text(host.platformId()) : null),
    roomId: () => (has('roomId') ? text(host.roomId()) : null),
    loggedInUser: () => {
      const user = has('loggedInUser') ? host.loggedInUser() : null;
      return user === null || user === undefined ? null : JSON.stringify(user);
    },
    isFullScreen: () => flag('isFullScreen', 0),
    isPortrait: () => flag('isPortrait', 1),
    homeIndicator: () => {
      const answer = has('homeIndicator') ? host.homeIndicator() : null;
      return answer === null || answer === undefined ? -1 : answer ? 1 : 0;
    },
    screenSize: () => (has('screenSize') ? host.screenSize() : null),
    nowMs: () => (has('nowMs') ? host.nowMs() : Date.now()),
    startTimer: (timer, delayMs, repeating) => {
      const fire = () => {
        if (!repeating) page.timers.delete(timer);
        page.later((handle) => m._tulva_page_timer_fire(handle, timer));
      };
      const handle = has('startTimer')
        ? host.startTimer(fire, delayMs, repeating)
        : repeating ? setInterval(fire, delayMs) : setTimeout(fire, delayMs);
      page.timers.set(timer, handle);
    },
    cancelTimer: (timer) => {
      const handle = page.timers.get(timer);
      page.timers.delete(timer);
      if (handle === undefined) return;
      if (has('cancelTimer')) host.cancelTimer(handle);
      else clearTimeout(handle);
    },
    send: (request, json) => {
      if (!has('send')) return;
      // The device sends now; its answer, even one given at once, comes in
      // on a later turn.
      let answer;
      try {
        answer = Promise.resolve(host.send(JSON.parse(json)));
      } catch (e) {
        answer = Promise.reject(e);
      }
      if (request === 0n) return;  // nobody waits for this one
      answer.then((reply) => reply ?? { error: { message: 'no reply' } },
                  (e) => ({ error: { message: String(e?.message ?? e) } }))
        .then(({ body = null, error = null }) => page.later((handle) => {
          page.tulva.withTexts([body, error === null ? null : JSON.stringify(error)],
                               ([b, e]) => m._tulva_page_http_complete(handle, request, b, e));
        }));
    },
    cacheSave: (key, value) => has('cacheSave') && host.cacheSave(key, value),
    cacheRead: (key) => (has('cacheRead') ? text(host.cacheRead(key)) : null),
    cacheReadPrefix: (prefix) => JSON.stringify(host.cacheReadPrefix(prefix) ?? {}),
    cacheDelete: (keys) => host.cacheDelete(JSON.parse(keys)),
    closePage: () => has('closePage') && host.closePage(),
    turn: (value, payload) => has('turn') && host.turn(value, JSON.parse(payload)),
    turnOff: (value, payload) => has('turnOff') && host.turnOff(value, JSON.parse(payload)),
    hideKeyboard: () => has('hideKeyboard') && host.hideKeyboard(),
    turnToPortrait: () => flag('turnToPortrait', 0),
    focusNotice: (tag) => has('focusNotice') && host.focusNotice(tag),
    measureTextWidth: (t, size) => {
      const width = has('measureTextWidth') ? host.measureTextWidth(t, size) : null;
      return typeof width === 'number' ? width : -1;
    },
    toast: (t) => has('toast') && host.toast(t),
    openImagePicker: () => {
      let chosen;
      try {
        chosen = Promise.resolve(has('openImagePicker') ? host.openImagePicker() : null);
      } catch (e) {
        chosen = Promise.reject(e);
      }
      chosen.catch(() => null).then((path) => page.later((handle) => {
        page.tulva.withTexts([path ?? null], ([p]) => m._tulva_page_picker_result(handle, p));
      }));
    },
    windowHeight: () => (has('windowHeight') ? host.windowHeight() : 0),
  };
}
