// The room's clock in the toolbar: pause, run faster, jump ahead. The rig
// owns the clock (every phone's timers run on it); this module shows it,
// sends the person's choices, keeps the phones' status-bar times, and makes
// the drawn animations follow the same pace.

const RATES = [1, 10, 60];
const JUMPS = [
  { ms: 30 * 1000, name: '+30秒' },
  { ms: 5 * 60 * 1000, name: '+5分' },
  { ms: 24 * 3600 * 1000, name: '+24时' },
];

const clock = { now: Date.now(), rate: 1, paused: false, at: performance.now(), countdowns: 'follow' };
let send = () => {};

// The room's time now, from the last report and the pace since.
export function roomNow() {
  if (clock.paused) return clock.now;
  return clock.now + (performance.now() - clock.at) * clock.rate;
}

function twoDigits(n) { return String(n).padStart(2, '0'); }

export function clockText(ms = roomNow()) {
  const d = new Date(ms);
  return `${twoDigits(d.getHours())}:${twoDigits(d.getMinutes())}`;
}

// CSS transitions and animations on the phones run at the room's pace and
// stop while it stands.
export function paceAnimations(root = document) {
  for (const screen of root.querySelectorAll('.screen')) {
    for (const animation of screen.getAnimations({ subtree: true })) {
      animation.playbackRate = clock.rate;
      if (clock.paused && animation.playState === 'running') animation.pause();
      else if (!clock.paused && animation.playState === 'paused') animation.play();
    }
  }
}

// After a phone drew new animations: only needed while the pace is not normal.
export function paceNewAnimations(root) {
  if (clock.paused || clock.rate !== 1) paceAnimations(root);
}

function render() {
  const el = document.getElementById('clock');
  if (!el) return;
  el.querySelector('.clock-pause').textContent = clock.paused ? '▶ 继续' : '⏸ 暂停';
  el.querySelector('.clock-pause').classList.toggle('on', clock.paused);
  for (const button of el.querySelectorAll('.clock-rate')) {
    button.classList.toggle('on', Number(button.dataset.rate) === clock.rate);
  }
  // Said plainly: whether the service's lottery countdowns keep the room's pace.
  const follows = clock.countdowns === 'follow';
  const countdowns = el.querySelector('.clock-countdowns');
  countdowns.textContent = follows ? '服务倒计时同步' : '⚠ 服务倒计时按真实时间';
  countdowns.title = follows
    ? '暂停、×10、×60 和跳转同样作用于服务的抽奖倒计时'
    : `${clock.countdowns}：只有手机上的计时器随房间时钟，服务的抽奖按真实时间开奖`;
  countdowns.classList.toggle('warn', !follows);
  el.dataset.countdowns = follows ? 'follow' : 'real';
  el.dataset.paused = String(clock.paused);
  el.dataset.rate = String(clock.rate);
  tick();
}

function tick() {
  const el = document.getElementById('clock');
  if (!el) return;
  const d = new Date(roomNow());
  const ahead = Math.round((roomNow() - Date.now()) / 1000);
  el.querySelector('.clock-now').textContent =
    `${twoDigits(d.getHours())}:${twoDigits(d.getMinutes())}:${twoDigits(d.getSeconds())}` +
    (Math.abs(ahead) >= 2 ? ` (${ahead > 0 ? '+' : ''}${formatOffset(ahead)})` : '');
  for (const time of document.querySelectorAll('.status-bar .time')) time.textContent = clockText();
}

function formatOffset(seconds) {
  const s = Math.abs(seconds);
  const sign = seconds < 0 ? '-' : '';
  if (s >= 3600) return `${sign}${Math.floor(s / 3600)}时${Math.floor((s % 3600) / 60)}分`;
  if (s >= 60) return `${sign}${Math.floor(s / 60)}分${s % 60}秒`;
  return `${sign}${s}秒`;
}

// A `clock` message from the rig.
export function applyClock(message) {
  clock.now = message.now;
  clock.rate = message.rate;
  clock.paused = !!message.paused;
  if (typeof message.countdowns === 'string') clock.countdowns = message.countdowns;
  clock.at = performance.now();
  render();
  paceAnimations();
}

export function setupClock(sendToRig) {
  send = sendToRig;
  const el = document.getElementById('clock');
  const button = (cls, text, onclick, extra = {}) => {
    const b = document.createElement('button');
    b.type = 'button';
    b.className = cls;
    b.textContent = text;
    Object.assign(b.dataset, extra);
    b.addEventListener('click', onclick);
    return b;
  };
  const now = document.createElement('span');
  now.className = 'clock-now';
  now.title = '房间时钟：所有手机的计时器都按它走';
  el.append(now, button('clock-pause', '⏸ 暂停', () => send({ t: 'clock', paused: !clock.paused })));
  for (const rate of RATES) {
    el.append(button('clock-rate', `×${rate}`, () => send({ t: 'clock', rate }), { rate: String(rate) }));
  }
  for (const jump of JUMPS) {
    el.append(button('clock-jump', jump.name, () => send({ t: 'clock', advanceMs: jump.ms }), { ms: String(jump.ms) }));
  }
  const countdowns = document.createElement('span');
  countdowns.className = 'clock-countdowns';
  el.append(countdowns);
  render();
  setInterval(tick, 500);
}
