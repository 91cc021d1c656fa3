// What the web build costs a web page, measured in Chromium: its download,
// the heap of a watcher's page showing a vote, and the CPU of one live-count
// message (updateActive and taking the changes) beside JSON.parse of the
// same bytes in the same page, same run.
//
//   node bench/web/costs.mjs [--pages N] [--messages N] [--markdown]
import { createRequire } from 'node:module';
import { readFileSync } from 'node:fs';
import { gzipSync } from 'node:zlib';
import { loadavg } from 'node:os';
import { join, resolve, dirname } from 'node:path';
import { fileURLToPath } from 'node:url';

const ROOT = resolve(dirname(fileURLToPath(import.meta.url)), '../..');
const WEB = resolve(ROOT, process.env.TULVA_WEB_DIR || 'build/wasm/web');
const { chromium } = createRequire(join(ROOT, 'tests/browser/package.json'))('playwright-core');
const { findChromium } = await import(join(ROOT, 'tests/browser/harness.mjs'));

const args = process.argv.slice(2);
const option = (name, fallback) => {
  const i = args.indexOf(name);
  return i >= 0 ? Number(args[i + 1]) : fallback;
};
const pages = option('--pages', 200);
const messages = option('--messages', 20000);
const markdown = args.includes('--markdown');

const file = (name) => readFileSync(join(WEB, name));
const types = { '.js': 'text/javascript', '.mjs': 'text/javascript', '.wasm': 'application/wasm', '.html': 'text/html' };

// Runs in the page: a room of watchers who have voted, so each message
// redraws the shares.
async function measure({ pages, messages }) {
  const { loadTulva } = await import('/tulva.js');
  const tulva = await loadTulva();
  const m = tulva.m;
  const create = { type: 'hy_CreateStreamerTag', msg: {
    _id: 'vote-1', t: 1, isDeleted: false,
    ads: { t: 1, title: '今晚吃什么', participatePrice: 0, optionDisplay: 1, options: [
      { title: '火锅', pic: 'a.png' }, { title: '烧烤', pic: 'b.png' },
      { title: '面条', pic: 'c.png' }, { title: '饺子', pic: 'd.png' }] },
    options: [{ count: 0 }, { count: 0 }, { count: 0 }, { count: 0 }] } };
  const voted = JSON.stringify({ status: 0, data: { isParticipated: 2, options: [{ count: 0 }, { count: 0 }, { count: 0 }, { count: 0 }] } });
  const turn = () => new Promise((r) => setTimeout(r, 0));
  const watcher = (i) => {
    const cache = new Map([['TULVA_ACTIVE_USER_WATCHER_TOKEN', 'token']]);
    return {
      loggedInUser: () => ({ uid: `w${i}` }), platformId: () => '100', roomId: () => '200',
      startTimer: () => 0, cancelTimer: () => {},
      send: () => ({ body: voted }),
      cacheSave: (k, v) => cache.set(k, v), cacheRead: (k) => cache.get(k) ?? null,
      cacheReadPrefix: (p) => Object.fromEntries([...cache].filter(([k]) => k.startsWith(p))),
      cacheDelete: (keys) => keys.forEach((k) => cache.delete(k)),
    };
  };
  const open = async (i) => {
    const page = tulva.createPage('overlay', watcher(i), { root: 'http://svc.example/' });
    page.call('updateActive', [create]);
    await turn();
    page.takeChanges();
    return page;
  };

  const first = await open(0);
  const before = m._tulva_web_heap_in_use();
  const room = [];
  for (let i = 1; i <= pages; i++) room.push(await open(i));
  const heapPerPage = (m._tulva_web_heap_in_use() - before) / pages;
  for (const p of room) p.destroy();

  // Counts that move the shares on screen every time, as text: what the
  // push link hands over.
  const message = (n) => JSON.stringify({ type: 'hy_SyncTagData', msg: { _id: 'vote-1', t: 1, isDeleted: false,
    options: [{ count: n % 101 }, { count: (n * 7) % 89 }, { count: (n * 13) % 83 + 1 }, { count: 1 }] } });
  const texts = Array.from({ length: 1000 }, (_, i) => message(i + 1));
  let ops = 0;
  const page = () => {
    for (let i = 0; i < messages; i++) {
      first.call('updateActive', [texts[i % texts.length]]);
      ops += first.takeChanges().length;
    }
  };
  let sink = 0;
  const parse = () => {
    for (let i = 0; i < messages; i++) sink += JSON.parse(texts[i % texts.length]).msg.options.length;
  };
  const time = (body) => {
    const start = performance.now();
    body();
    return (performance.now() - start) * 1000 / messages;
  };
  // Alternating rounds; the median of each, so a busy moment of the machine
  // falls on both.
  page(); parse();
  const pageRounds = [];
  const parseRounds = [];
  for (let r = 0; r < 7; r++) {
    pageRounds.push(time(page));
    parseRounds.push(time(parse));
  }
  const median = (xs) => xs.sort((a, b) => a - b)[xs.length >> 1];
  return { heapPerPage, messageMicros: median(pageRounds), parseMicros: median(parseRounds),
           opsPerMessage: ops / (messages * 8), sink, bytes: texts[0].length };
}

const browser = await chromium.launch({ executablePath: findChromium() });
try {
  const context = await browser.newContext();
  await context.route('http://bench.local/**', (route) => {
    const name = new URL(route.request().url()).pathname.slice(1) || 'index.html';
    if (name === 'index.html') return route.fulfill({ contentType: 'text/html', body: '<!doctype html><title>costs</title>' });
    const ext = name.slice(name.lastIndexOf('.'));
    return route.fulfill({ contentType: types[ext] ?? 'application/octet-stream', body: file(name) });
  });
  const page = await context.newPage();
  await page.goto('http://bench.local/index.html');
  const load = loadavg()[0];
  const r = await page.evaluate(measure, { pages, messages });
  const loadAfter = loadavg()[0];
  const wasm = file('tulva_core.wasm');
  const loader = file('tulva_core.mjs');
  const binding = Buffer.concat([file('tulva.js'), file('web_host.js')]);
  const gz = (b) => gzipSync(b, { level: 9 }).length;
  const download = gz(wasm) + gz(loader) + gz(binding);
  const rows = [
    ['download (wasm + loader + binding, gzipped)', `${(download / 1024).toFixed(1)} KiB`, '1024 KiB (goal)', `${(download / 1024 / 1024).toFixed(2)}×`],
    ['heap per watcher page showing a vote', `${(r.heapPerPage / 1024).toFixed(1)} KiB`, '', ''],
    [`live-count message (${r.bytes} bytes): updateActive + takeChanges`, `${r.messageMicros.toFixed(2)} µs`,
     `JSON.parse ${r.parseMicros.toFixed(2)} µs`, `${(r.messageMicros / r.parseMicros).toFixed(2)}×`],
  ];
  const conditions = `Chromium ${browser.version()}, ${pages} pages, ${messages} messages a round, ` +
    `${r.opsPerMessage.toFixed(1)} operations a message, load average ${load.toFixed(1)} → ${loadAfter.toFixed(1)}`;
  if (markdown) {
    console.log('| web build | figure | reference (same run) | ratio |\n|---|---|---|---|');
    for (const row of rows) console.log(`| ${row.join(' | ')} |`);
    console.log(`\n${conditions}`);
  } else {
    for (const [what, figure, reference, ratio] of rows) {
      console.log(`${what.padEnd(64)} ${figure.padStart(12)}  ${reference.padStart(22)}  ${ratio}`);
    }
    console.log(conditions);
  }
} finally {
  await browser.close();
}
