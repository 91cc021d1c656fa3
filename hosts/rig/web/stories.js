// The story gallery: saved states of the room (stories/*.json at the root of
// the repository), one click to open each. The rig sets the room up through
// the service and the phones, reports how far it got and, for a story that
// says what its phones must show, whether each phone shows it. 全部运行 opens
// every story in turn.

import { h } from './dom.js';

const STATE_TEXT = { running: '准备中…', ready: '就绪', failed: '失败' };

let send = () => {};
let stories = [];
const states = new Map();  // name → { state, text }
const checks = new Map();  // name → the rig's storyCheck
let waiting = null;  // the run-all's wait for the story it opened: { name, done }

function render() {
  const list = document.getElementById('story-list');
  if (!list) return;
  list.textContent = '';
  if (!stories.length) list.appendChild(h('div', { class: 'story-empty' }, '没有故事文件（stories/*.json）'));
  for (const story of stories) {
    const card = h('div', { class: 'story-card' });
    card.dataset.story = story.name;
    const status = states.get(story.name);
    if (status) card.dataset.state = status.state;
    const open = h('button', { class: 'primary story-open' }, '打开');
    open.type = 'button';
    open.addEventListener('click', () => openStory(story.name));
    const head = h('div', { class: 'story-head' });
    head.append(h('b', { class: 'story-title' }, story.title), open);
    card.append(head, h('div', { class: 'story-description' }, story.description || ''),
      h('div', { class: 'story-state' }, status ? `${STATE_TEXT[status.state] || status.state}${status.text ? `：${status.text}` : ''}` : story.name));
    const check = checks.get(story.name);
    if (check) {
      card.dataset.check = check.pass ? 'pass' : 'fail';
      card.appendChild(h('div', { class: 'story-checks' }, (check.phones || []).map((p) => h('div', {
        class: `story-check ${p.pass ? 'pass' : 'fail'}`, dataset: { uid: p.uid },
      }, `${p.pass ? '✓' : '✗'} ${p.uid}${p.missing?.length ? ` 缺少：${p.missing.join('、')}` : ''}${p.screenshot ? ` · 截图 ${p.screenshot} 由 ./tulva stories 比较` : ''}`))));
    }
    list.appendChild(card);
  }
}

export function openStory(name) {
  states.set(name, { state: 'running', text: '' });
  checks.delete(name);
  render();
  send({ t: 'story', name });
}

// The `stories` list of the rig's hello.
export function setStories(list) {
  stories = Array.isArray(list) ? list : [];
  render();
}

// A `story` message: how far an opening got.
export function storyProgress(message) {
  states.set(message.name, { state: message.state, text: message.text || '' });
  render();
  const story = stories.find((s) => s.name === message.name);
  if (waiting?.name === message.name && (message.state === 'failed' || (message.state === 'ready' && !story?.checks))) waiting.done();
}

// A `storyCheck` message: per phone, whether it shows what the story says.
export function storyChecked(message) {
  checks.set(message.name, message);
  render();
  if (waiting?.name === message.name) waiting.done();
}

// The rig's last check of a story, for whoever drives the page.
export function storyCheckOf(name) {
  return checks.get(name) || null;
}

// Opens every story in turn, each once the one before has been checked.
async function runAll(button) {
  button.disabled = true;
  for (const story of stories) {
    await new Promise((done) => {
      waiting = { name: story.name, done };
      openStory(story.name);
    });
  }
  waiting = null;
  button.disabled = false;
  const failed = stories.filter((s) => states.get(s.name)?.state === 'failed' || checks.get(s.name)?.pass === false);
  document.getElementById('stories').dataset.run = failed.length ? 'fail' : 'pass';
}

export function setupStories(sendToRig) {
  send = sendToRig;
  const toggle = document.getElementById('stories-toggle');
  const gallery = document.getElementById('stories');
  toggle.addEventListener('click', () => {
    gallery.hidden = !gallery.hidden;
    toggle.classList.toggle('on', !gallery.hidden);
  });
  const all = h('button', { type: 'button', class: 'stories-run-all', title: '依次打开每个故事并检查每部手机显示的内容' }, '全部运行');
  all.addEventListener('click', () => runAll(all));
  gallery.insertBefore(all, gallery.firstChild);
  render();
}
