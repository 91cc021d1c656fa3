// The story gallery: saved states of the room (stories/*.json at the root of
// the repository), one click to open each. The rig sets the room up through
// the service and the phones and reports how far it got.

import { h } from './dom.js';

const STATE_TEXT = { running: '准备中…', ready: '就绪', failed: '失败' };

let send = () => {};
let stories = [];
const states = new Map();  // name → { state, text }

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
    list.appendChild(card);
  }
}

export function openStory(name) {
  states.set(name, { state: 'running', text: '' });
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
}

export function setupStories(sendToRig) {
  send = sendToRig;
  const toggle = document.getElementById('stories-toggle');
  const gallery = document.getElementById('stories');
  toggle.addEventListener('click', () => {
    gallery.hidden = !gallery.hidden;
    toggle.classList.toggle('on', !gallery.hidden);
  });
  render();
}
