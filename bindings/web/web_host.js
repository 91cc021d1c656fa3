// A web page as the device of a Tulva page: HTTP through fetch with the
// service's session header, the cache in localStorage, the page's own
// timers, and the room's push messages over MQTT on WebSockets.

// The service's forms: every key and value percent-encoded, a value that is
// not text sent as its JSON text.
export function encodeForm(fields) {
  return Object.entries(fields ?? {})
    .map(([key, value]) => `${encodeURIComponent(key)}=${encodeURIComponent(fieldText(value))}`)
    .join('&');
}

function fieldText(value) {
  if (value === null || value === undefined) return '';
  return typeof value === 'string' ? value : JSON.stringify(value);
}

export class WebHost {
  // `session`: the token the service's login gave (sent as
  // "Authorization: Session TOKEN"); `user`: the logged-in user object
  // ({uid, ...}) or null; `storage`: a Storage (localStorage by default),
  // whose keys this host keeps under `storagePrefix`; `pickFile`: resolves
  // to a File (or null) when a page opens the image picker.
  constructor({ session = null, user = null, platformId = null, roomId = null, os = 'ios',
                environmentLevel = 3, screen = { width: 375, height: 667 }, fullScreen = false,
                portrait = true, storage = globalThis.localStorage, storagePrefix = 'tulva:',
                fetch = globalThis.fetch.bind(globalThis), pickFile = null, onToast = () => {},
                onTurn = () => {}, onClose = () => {} } = {}) {
    Object.assign(this, { session, user, os_: os, environmentLevel_: environmentLevel, screen,
                          fullScreen, portrait, storage, storagePrefix, fetch_: fetch, pickFile,
                          onToast, onTurn, onClose });
    this.platformId_ = platformId;
    this.roomId_ = roomId;
    this.files = new Map();
    this.nextFile = 1;
  }

  os() { return this.os_; }
  environmentLevel() { return this.environmentLevel_; }
  platformId() { return this.platformId_; }
  roomId() { return this.roomId_; }
  loggedInUser() { return this.user; }
  isFullScreen() { return this.fullScreen; }
  isPortrait() { return this.portrait; }
  homeIndicator() { return false; }
  screenSize() { return this.screen; }
  windowHeight() { return this.screen.height; }

  // An HTTP 200 hands its body over; any other status its body and
  // {status}; a transfer that failed {message} and no body.
  async send({ method, url, form, query, file }) {
    const headers = {};
    if (this.session) headers.Authorization = `Session ${this.session}`;
    let body;
    let target = url;
    const q = encodeForm(query);
    if (q) target += (url.includes('?') ? '&' : '?') + q;
    if (method === 'UPLOAD') {
      body = new FormData();
      for (const [key, value] of Object.entries(form ?? {})) body.append(key, fieldText(value));
      const picked = this.files.get(file);
      if (!picked) return { error: { message: `no picked file ${file}` } };
      body.append('file', picked, picked.name);
    } else if (method !== 'GET') {
      headers['Content-Type'] = 'application/x-www-form-urlencoded';
      body = encodeForm(form);
    }
    let response;
    try {
      response = await this.fetch_(target, { method: method === 'GET' ? 'GET' : 'POST', headers, body });
    } catch (e) {
      return { error: { message: String(e?.message ?? e) } };
    }
    const text = await response.text();
    return response.status === 200 ? { body: text } : { body: text, error: { status: response.status } };
  }

  cacheSave(key, value) { this.storage.setItem(this.storagePrefix + key, value); }
  cacheRead(key) { return this.storage.getItem(this.storagePrefix + key); }
  cacheReadPrefix(prefix) {
    const found = {};
    const mine = this.storagePrefix + prefix;
    for (let i = 0; i < this.storage.length; i++) {
      const key = this.storage.key(i);
      if (key.startsWith(mine)) found[key.slice(this.storagePrefix.length)] = this.storage.getItem(key);
    }
    return found;
  }
  cacheDelete(keys) { for (const key of keys) this.storage.removeItem(this.storagePrefix + key); }

  toast(text) { this.onToast(text); }
  turn(value, payload) { this.onTurn(value, payload, true); }
  turnOff(value, payload) { this.onTurn(value, payload, false); }
  closePage() { this.onClose(); }

  // The page uploads a picked picture by the name handed back here.
  async openImagePicker() {
    const picked = this.pickFile ? await this.pickFile() : null;
    if (!picked) return null;
    const name = `web-file:${this.nextFile++}/${picked.name}`;
    this.files.set(name, picked);
    return name;
  }
}

// The room's push messages over MQTT on WebSockets. `connect` is an MQTT
// client's connect function (mqtt.connect of the npm package "mqtt");
// `onMessage(text)` gets each message; `onRestored()` runs when the link
// comes back after a loss, not at the first connection, since only then
// can messages have been missed.
export class PushLink {
  constructor({ connect, url, topic, username, password, onMessage, onRestored, onState = () => {} }) {
    this.everConnected = false;
    this.client = connect(url, { protocolVersion: 4, reconnectPeriod: 1000, connectTimeout: 5000,
                                 clean: true, username, password });
    this.client.on('connect', () => {
      this.client.subscribe(topic, { qos: 1 });
      onState('connected');
      if (this.everConnected) onRestored();
      this.everConnected = true;
    });
    this.client.on('close', () => onState('disconnected'));
    this.client.on('message', (_topic, payload) => onMessage(new TextDecoder().decode(payload)));
  }

  close() {
    this.client.end(true);
  }
}
