// The web room page: watchers whose pages run in the browser itself, on the
// WebAssembly build, against the real service and a broker whose WebSocket
// listener speaks MQTT (NATS). The streamer is played over HTTP, as its app
// would call the service.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { mkdtempSync, writeFileSync, rmSync, existsSync, readdirSync, symlinkSync, readFileSync } from 'node:fs';
import { execFileSync } from 'node:child_process';
import { tmpdir } from 'node:os';
import { join, resolve, dirname } from 'node:path';
import { fileURLToPath } from 'node:url';
import { createRequire } from 'node:module';
import { chromium } from 'playwright-core';
import { findChromium, freePort, startProcess, stopProcess } from './harness.mjs';

const ROOT = resolve(dirname(fileURLToPath(import.meta.url)), '../..');
const BUILD = resolve(ROOT, process.env.TULVA_BUILD_DIR || 'build/asan');
const WEB = resolve(ROOT, process.env.TULVA_WEB_DIR || 'build/wasm/web');
const mqtt = createRequire(join(ROOT, 'bindings/web/package.json'))('mqtt');

let work;
let access;
let web;
let broker;
let brokerPorts;
let service;
let serviceUrl;
let browser;

// NATS as the demo starts it (scripts/web_broker_conf.sh): its MQTT
// listener takes the service's publications, its WebSocket listener the web
// pages; on the same ports after a restart.
async function startBroker(ports) {
  for (let attempt = 0; attempt < 5; attempt++) {
    const p = ports ?? { mqtt: await freePort(), ws: await freePort() };
    const conf = join(work, 'nats.conf');
    writeFileSync(conf, execFileSync('sh', [join(ROOT, 'scripts/web_broker_conf.sh'), access,
      String(p.mqtt), String(p.ws), join(work, 'jetstream')]));
    const proc = startProcess('nats-server', 'nats-server', ['-c', conf],
      { stream: 'stderr', pattern: /Server is ready/, timeoutMs: 10000 });
    try {
      await proc.ready;
      return { proc, ports: p };
    } catch (e) {
      await stopProcess(proc);
      if (ports || !/address already in use/.test(proc.output.stderr)) throw e;
    }
  }
  throw new Error('no free ports for the broker');
}

before(async () => {
  assert.ok(existsSync(join(WEB, 'tulva_core.wasm')), `no web build in ${WEB} (./tulva build wasm)`);
  work = mkdtempSync(join(tmpdir(), 'tulva-web-'));
  // The broker's accounts as everywhere: the service publishes, pages only listen.
  access = join(work, 'access');
  execFileSync('sh', [join(ROOT, 'scripts/broker_access.sh'), access]);
  execFileSync('sh', [join(ROOT, 'scripts/nats_access.sh'), access]);
  ({ proc: broker, ports: brokerPorts } = await startBroker());
  // The page as the web build made it, and where its push link goes.
  web = join(work, 'web');
  execFileSync('mkdir', [web]);
  for (const name of readdirSync(WEB)) symlinkSync(join(WEB, name), join(web, name));
  const [username, password] = readFileSync(join(access, 'phone.credentials'), 'utf8').trim().split(':');
  writeFileSync(join(web, 'push.json'), JSON.stringify({ url: `ws://127.0.0.1:${brokerPorts.ws}/mqtt`, username, password }));
  service = startProcess('tulva-service', join(BUILD, 'service/tulva-service'), [
    '--address', '127.0.0.1', '--port', '0', '--data', join(work, 'data'),
    '--broker', `127.0.0.1:${brokerPorts.mqtt}`, '--broker-credentials', join(access, 'service.credentials'),
    '--dev', '--seed', 'demo', '--assets', join(ROOT, 'assets'), '--web', web,
  ], { env: { ASAN_OPTIONS: 'detect_leaks=0:abort_on_error=1' }, pattern: /^tulva-seed (.*)$/m });
  await service.ready;
  serviceUrl = service.output.stdout.match(/listening on (http\S+)/)[1];
  browser = await chromium.launch({ executablePath: findChromium() });
});

after(async () => {
  await browser?.close();
  await stopProcess(service);
  await stopProcess(broker);
  if (work) rmSync(work, { recursive: true, force: true });
});

async function post(path, form, session) {
  const headers = { 'Content-Type': 'application/x-www-form-urlencoded' };
  if (session) headers.Authorization = `Session ${session}`;
  const reply = await fetch(`${serviceUrl}/${path}`, { method: 'POST', headers, body: new URLSearchParams(form) });
  return reply.json();
}

// The streamer's app: logs in, takes its token, and starts the first
// resource of `type` that may run.
async function streamer() {
  const login = await post('dev/login', { uid: 'streamer1' });
  const session = login.data.session;
  const config = await post('api/streamer/hy_config', { platformId: '100', uid: 'streamer1', roomId: '200' }, session);
  const token = config.data.streamerToken;
  return {
    async start(type) {
      const list = await post('api/streamer/hy_resource/get_list', { streamer_token: token, t: String(type) }, session);
      const resource = list.data.results.find((r) => r.auditStatus === undefined || Number(r.auditStatus) === 2);
      const tag = await post('api/streamer/hy_tag/post_specific', { streamer_token: token, ads: resource._id }, session);
      assert.equal(tag.status, 0, JSON.stringify(tag));
      return tag.data;
    },
    async end(tag) {
      const ended = await post('api/streamer/hy_tag/delete_specific', { streamer_token: token, _id: tag._id }, session);
      assert.equal(ended.status, 0, JSON.stringify(ended));
    },
    async get(tag) {
      return (await post('api/streamer/hy_tag/get_specific', { streamer_token: token, _id: tag._id }, session)).data;
    },
  };
}

// A watcher's web page; every console error and page error is kept.
async function webWatcher(uid, { pushUp = true } = {}) {
  const page = await browser.newPage({ viewport: { width: 420, height: 760 } });
  const problems = [];
  page.on('pageerror', (e) => problems.push(e.message));
  page.on('console', (m) => { if (m.type() === 'error') problems.push(m.text()); });
  await page.goto(`${serviceUrl}/web/?uid=${uid}&platform=100&room=200`);
  if (pushUp) await page.waitForSelector('#push-state[data-state=connected]', { timeout: 15000 });
  const label = (text) => page.locator('.layer[data-page=overlay] .k-label', { hasText: text }).filter({ visible: true });
  return { page, problems, label };
}

test('a web watcher joins a running vote, votes, and sees another\'s vote arrive by push', async () => {
  const host = await streamer();
  const vote = await host.start(1);
  const first = await webWatcher('watcher1');
  await first.label('免费投票').first().waitFor({ timeout: 15000 });
  const second = await webWatcher('watcher2');
  await second.label('免费投票').first().waitFor({ timeout: 15000 });

  await first.label('晴天').first().click();
  await first.label('已投票,感谢你宝贵的一票').first().waitFor();
  await second.label('稻香').first().click();
  await second.label('已投票,感谢你宝贵的一票').first().waitFor();
  // The first watcher voted before the second: the second vote reaches it
  // only as a push message.
  await first.page.waitForFunction(() => {
    const texts = [...document.querySelectorAll('.layer[data-page=overlay] .k-label')].map((e) => e.textContent);
    return texts.filter((t) => t === '50%').length >= 2;
  }, null, { timeout: 15000 });

  // Anyone with a page's account may listen, never speak for the room: a
  // false count published with it reaches no screen.
  const [username, password] = readFileSync(join(access, 'phone.credentials'), 'utf8').trim().split(':');
  const faker = mqtt.connect(`mqtt://127.0.0.1:${brokerPorts.mqtt}`, { username, password, protocolVersion: 4 });
  await new Promise((r, reject) => { faker.once('connect', r); faker.once('error', reject); });
  const fake = { type: 'hy_SyncTagData', msg: { ...vote, options: vote.options.map((_, i) => ({ count: i === 1 ? 98 : 1 })) } };
  await new Promise((r) => faker.publish('tulva/room/200', JSON.stringify(fake), { qos: 1 }, r));
  await first.page.waitForTimeout(1500);
  const shown = await first.page.evaluate(() =>
    [...document.querySelectorAll('.layer[data-page=overlay] .k-label')].map((e) => e.textContent));
  assert.ok(!shown.includes('98%'), `a page's account spoke for the room: ${shown}`);
  faker.end(true);

  // The broker goes away; a third watcher votes meanwhile, and its count is
  // pushed to nobody. The first page's link comes back by itself and the
  // page looks at the room again; the vote it missed reaches its screen.
  await stopProcess(broker);
  await first.page.waitForSelector('#push-state[data-state=disconnected]', { timeout: 10000 });
  const lookedAgain = first.page.waitForRequest((r) => r.url().includes('hy_streamer_tag/get_list'), { timeout: 30000 });
  const third = await webWatcher('watcher3', { pushUp: false });
  await third.label('晴天').first().click();
  await third.label('已投票,感谢你宝贵的一票').first().waitFor();
  ({ proc: broker } = await startBroker(brokerPorts));
  await first.page.waitForSelector('#push-state[data-state=connected]', { timeout: 20000 });
  await lookedAgain;
  await first.label('67%').first().waitFor({ timeout: 10000 });

  assert.deepEqual(first.problems, []);
  assert.deepEqual(second.problems, []);
  for (const w of [first, second, third]) await w.page.close();
  await host.end(vote);
});

test('a like drive counts every tap of the web watchers exactly once', async () => {
  const host = await streamer();
  const drive = await host.start(4);
  const taps = { watcher4: 7, watcher5: 4 };
  const watchers = await Promise.all(Object.keys(taps).map((uid) => webWatcher(uid)));
  await Promise.all(watchers.map(async (w, i) => {
    const heart = w.page.locator('.layer[data-page=overlay] [data-asset=TULVA_FAVOR_BUTTON]').filter({ visible: true }).first();
    await heart.waitFor({ timeout: 15000 });
    for (let n = 0; n < Object.values(taps)[i]; n++) await heart.click();
  }));
  // The taps go out in one batch per page a moment after the last; then the
  // total stays where it is: nothing counted twice.
  const expected = 7 + 4;
  const deadline = Date.now() + 20000;
  let count;
  while (Date.now() < deadline && (count = Number((await host.get(drive))?.count)) !== expected) {
    await new Promise((r) => setTimeout(r, 250));
  }
  assert.equal(count, expected);
  await new Promise((r) => setTimeout(r, 3000));
  assert.equal(Number((await host.get(drive)).count), expected);
  for (const w of watchers) {
    assert.deepEqual(w.problems, []);
    await w.page.close();
  }
  await host.end(drive);
});
