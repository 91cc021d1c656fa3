// Starts a broker, the reference service (fresh seeded data) and the rig on
// free loopback ports from a build directory, opens the rig in Debian's
// chromium, and stops everything again. Shared by every browser test.
import { spawn, execFileSync } from 'node:child_process';
import { mkdtempSync, writeFileSync, readFileSync, rmSync, existsSync, chmodSync } from 'node:fs';
import { createServer } from 'node:net';
import { tmpdir } from 'node:os';
import { join, dirname, resolve } from 'node:path';
import { randomBytes } from 'node:crypto';
import { fileURLToPath } from 'node:url';
import { chromium } from 'playwright-core';

const ROOT = resolve(dirname(fileURLToPath(import.meta.url)), '../..');
const BUILD = resolve(ROOT, process.env.TULVA_BUILD_DIR || 'build/asan');

export function findChromium() {
  if (process.env.TULVA_CHROMIUM) return process.env.TULVA_CHROMIUM;
  for (const name of ['chromium', 'chromium-browser']) {
    try {
      return execFileSync('which', [name], { encoding: 'utf8' }).trim();
    } catch { /* next */ }
  }
  if (existsSync('/usr/bin/chromium')) return '/usr/bin/chromium';
  throw new Error('chromium not found: install it or set TULVA_CHROMIUM');
}

export function freePort() {
  return new Promise((resolvePort, reject) => {
    const server = createServer();
    server.once('error', reject);
    server.listen(0, '127.0.0.1', () => {
      const { port } = server.address();
      server.close(() => resolvePort(port));
    });
  });
}

// Starts `command` and resolves once a line of its output matches `pattern`.
export function startProcess(name, command, args, { env, stream = 'stdout', pattern, timeoutMs = 30000 }) {
  const child = spawn(command, args, { env: { ...process.env, ...env }, stdio: ['ignore', 'pipe', 'pipe'] });
  const output = { stdout: '', stderr: '' };
  child.stdout.setEncoding('utf8');
  child.stderr.setEncoding('utf8');
  child.stdout.on('data', (d) => { output.stdout += d; });
  child.stderr.on('data', (d) => { output.stderr += d; });
  const ready = new Promise((resolveReady, reject) => {
    const timer = setTimeout(() => reject(new Error(`${name} did not start:\n${output.stderr.slice(-2000)}`)), timeoutMs);
    const check = () => {
      const match = output[stream].match(pattern);
      if (match) { clearTimeout(timer); resolveReady(match); }
    };
    child[stream].on('data', check);
    child.once('exit', (code) => {
      clearTimeout(timer);
      reject(new Error(`${name} exited with ${code}:\n${output.stderr.slice(-2000)}`));
    });
  });
  return { child, output, ready };
}

export async function stopProcess(proc) {
  if (!proc || proc.child.exitCode !== null || proc.child.signalCode !== null) return;
  const exited = new Promise((r) => proc.child.once('exit', r));
  proc.child.kill('SIGTERM');
  const timer = setTimeout(() => proc.child.kill('SIGKILL'), 5000);
  await exited;
  clearTimeout(timer);
}

// Everything a test needs: the URLs, the admin key, a browser page on the
// rig, and helpers to find a phone and what it shows.
// `seedAudit` 2 puts the seeded streamers' resources through review;
// `autoApproveMs` has the service approve them after that long.
// `rigData` keeps the rig's phone set-up in a directory of the run, so a
// test can restart the rig on it (`restartRig`).
export async function startDemo({ watchers = 2, viewport = { width: 1600, height: 1200 }, seedAudit = 1, autoApproveMs = 0, rigData = false } = {}) {
  const work = mkdtempSync(join(tmpdir(), 'tulva-browser-'));
  chmodSync(work, 0o755);
  const sanitizer = { ASAN_OPTIONS: 'detect_leaks=0:abort_on_error=1', UBSAN_OPTIONS: 'print_stacktrace=1:halt_on_error=1' };
  const procs = [];
  let broker;
  let brokerPort;
  // The broker's accounts and rules, as every set-up we ship has them.
  const access = join(work, 'broker-access');
  execFileSync('sh', [join(ROOT, 'scripts/broker_access.sh'), access]);
  for (let attempt = 0; attempt < 5 && !broker; attempt++) {
    brokerPort = await freePort();
    const conf = join(work, 'mosquitto.conf');
    writeFileSync(conf, `listener ${brokerPort} 127.0.0.1\npersistence false\nlog_dest stderr\n` + readFileSync(join(access, 'access.conf'), 'utf8'));
    chmodSync(conf, 0o644);
    const candidate = startProcess('mosquitto', 'mosquitto', ['-c', conf], { stream: 'stderr', pattern: /running\s*$/m, timeoutMs: 30000 });
    try {
      await candidate.ready;
      broker = candidate;
    } catch (e) {
      await stopProcess(candidate);
      // Mosquitto 2.0 says "Error: Address already in use" and exits.
      if (!/Address already in use|Unable to start any listening sockets/.test(candidate.output.stderr)) throw e;
    }
  }
  if (!broker) throw new Error('no free port for the broker');
  procs.push(broker);
  const brokerConf = join(work, 'mosquitto.conf');

  const adminKey = randomBytes(16).toString('hex');
  const keyFile = join(work, 'admin.key');
  writeFileSync(keyFile, adminKey, { mode: 0o600 });
  const service = startProcess('tulva-service', join(BUILD, 'service/tulva-service'), [
    '--address', '127.0.0.1', '--port', '0', '--data', join(work, 'data'), '--broker', `127.0.0.1:${brokerPort}`,
    '--broker-credentials', join(access, 'service.credentials'),
    '--dev', '--seed', 'demo', '--admin-key-file', keyFile, '--assets', join(ROOT, 'assets'),
    '--seed-audit', String(seedAudit), ...(autoApproveMs > 0 ? ['--auto-approve-ms', String(autoApproveMs)] : []),
  ], { env: sanitizer, pattern: /^tulva-seed (.*)$/m });
  procs.push(service);
  await service.ready;
  const serviceUrl = service.output.stdout.match(/listening on (http\S+)/)[1];
  const seed = JSON.parse(service.output.stdout.match(/^tulva-seed (.*)$/m)[1]);

  const rigArgs = (port, extra = []) => [
    '--address', '127.0.0.1', '--port', String(port), '--service', `${serviceUrl}/`, '--broker', `127.0.0.1:${brokerPort}`,
    '--broker-credentials', join(access, 'console.credentials'),
    '--phone-broker-credentials', join(access, 'phone.credentials'),
    '--seed', JSON.stringify(seed), '--watchers', String(watchers), ...(rigData ? ['--data', join(work, 'rig')] : []),
    ...extra,
  ];
  const rigOptions = { env: { ...sanitizer, TULVA_ADMIN_KEY: adminKey }, pattern: /listening on (http\S+)/ };
  let rig = startProcess('tulva-rig', join(BUILD, 'hosts/rig/tulva-rig'), rigArgs(0), rigOptions);
  procs.push(rig);
  const rigUrl = (await rig.ready)[1];

  const browser = await chromium.launch({ executablePath: findChromium() });
  const page = await browser.newPage({ viewport });
  const pageErrors = [];
  page.on('pageerror', (e) => pageErrors.push(e.message));
  const socket = page.waitForEvent('websocket');
  await page.goto(rigUrl);
  await socket;
  await page.waitForSelector(`.phone-card[data-role=streamer][data-mqtt=connected]`);
  for (let i = 1; i <= watchers; i++) {
    await page.waitForSelector(`.phone-card[data-uid=watcher${i}][data-mqtt=connected]`);
  }

  const demo = {
    page, browser, rigUrl, serviceUrl, seed, adminKey, pageErrors, work,
    phone: (uid) => page.locator(`.phone-card[data-uid="${uid}"]`),
    streamer: () => page.locator('.phone-card[data-role=streamer]'),
    layer: (uid, name = 'overlay') => page.locator(`.phone-card[data-uid="${uid}"] .layer[data-page="${name}"]`),
    // A label on the phone's screen with exactly this text.
    label: (uid, text, name = 'overlay') =>
      page.locator(`.phone-card[data-uid="${uid}"] .layer[data-page="${name}"] .k-label`, { hasText: text }).filter({ visible: true }),
    // Taps what a person sees: the pointer lands on the label, and the rig's
    // hit-testing decides which view takes the tap.
    tap: async (uid, text, name = 'overlay') => demo.tapAt(demo.label(uid, text, name).first()),
    // Taps `target` once it has stayed in place for two frames: a view that
    // is still moving (a page laid out again, a panel sliding back) would
    // have moved from under the pointer by the time the tap lands.
    tapAt: async (target) => {
      await target.waitFor({ state: 'visible' });
      await target.evaluate((el) => new Promise((resolve) => {
        let last = '';
        const look = () => {
          const r = el.getBoundingClientRect();
          const now = `${r.x},${r.y},${r.width},${r.height}`;
          if (now === last) resolve();
          else { last = now; requestAnimationFrame(() => requestAnimationFrame(look)); }
        };
        look();
      }));
      await target.click({ force: true });
    },
    // Types `text` into the field tagged `tag` and presses return. While a
    // field is edited on iOS, a page lays a shield over itself (a tap on it
    // ends the editing, and is taken by it): this waits for the page to put
    // it up and to take it down again, so that the next tap reaches its aim.
    typeInto: async (uid, tag, text, name = 'console') => {
      const layer = demo.layer(uid, name);
      const input = layer.locator(`[data-tag="${tag}"]`).filter({ visible: true }).last().locator('input');
      const shield = layer.locator('[data-tag="config_keyboard_shield"]');
      const ios = (await page.locator(`.phone-card[data-uid="${uid}"]`).getAttribute('data-os')) === 'ios';
      await input.waitFor({ state: 'visible' });
      await input.click({ force: true });
      // Not every field is shielded.
      const shielded = ios && await shield.waitFor({ state: 'attached', timeout: 2000 }).then(() => true, () => false);
      await input.fill(text);
      await input.press('Enter');
      if (shielded) await shield.waitFor({ state: 'detached' });
    },
    images: (uid, asset, name = 'overlay') =>
      page.locator(`.phone-card[data-uid="${uid}"] .layer[data-page="${name}"] [data-asset="${asset}"]`).filter({ visible: true }),
    rigLog: () => rig.output.stderr,
    // The demo's quick start (folded under the streamer's card): the first
    // resource of `type` that may run, without the console.
    async quickStart(type) {
      const streamer = demo.streamer();
      if (!(await streamer.locator('.start-panel').isVisible())) await streamer.locator('.quick-start').click();
      await streamer.locator(`.start-${type}`).click();
    },
    // The broker goes away for `downMs` and comes back on the same port.
    async restartBroker(downMs = 1500) {
      await demo.stopBroker();
      await new Promise((r) => setTimeout(r, downMs));
      await demo.startBroker();
    },
    async stopBroker() {
      const old = procs.find((p) => p.child.spawnargs.includes(brokerConf) && p.child.exitCode === null);
      await stopProcess(old);
    },
    // Resolves once the broker is running again on the same port.
    async startBroker() {
      const fresh = startProcess('mosquitto', 'mosquitto', ['-c', brokerConf], { stream: 'stderr', pattern: /running\s*$/m, timeoutMs: 30000 });
      procs.push(fresh);
      await fresh.ready;
    },
    // Another browser tab on the same rig, as a second developer would open it.
    async secondTab() {
      const tab = await browser.newPage({ viewport });
      tab.on('pageerror', (e) => pageErrors.push(e.message));
      await tab.goto(rigUrl);
      return tab;
    },
    // Opens a story from the gallery (stories/NAME.json) and waits until the
    // rig reports the room set up.
    async openStory(name, { timeout = 60000 } = {}) {
      if (!(await page.locator('#stories').isVisible())) await page.locator('#stories-toggle').click();
      const card = page.locator(`.story-card[data-story="${name}"]`);
      await card.locator('.story-open').click();
      await page.locator(`.story-card[data-story="${name}"][data-state=ready], .story-card[data-story="${name}"][data-state=failed]`).waitFor({ timeout });
      const state = await card.getAttribute('data-state');
      if (state !== 'ready') throw new Error(`story ${name}: ${await card.locator('.story-state').textContent()}`);
    },
    // Stops the rig and starts it again on the same port and data directory;
    // the page reconnects by itself. `reopenPages`: as `./tulva demo
    // --keep-data` starts it, reopening the pages the phones had.
    async restartRig({ reopenPages = false } = {}) {
      const port = new URL(rigUrl).port;
      await stopProcess(rig);
      rig = startProcess('tulva-rig', join(BUILD, 'hosts/rig/tulva-rig'), rigArgs(port, reopenPages ? ['--reopen-pages'] : []), rigOptions);
      procs.push(rig);
      await rig.ready;
    },
    // With TULVA_TEST_SHOTS=DIR set, keeps a picture of the page for a person to look at.
    shot: async (name) => {
      if (process.env.TULVA_TEST_SHOTS) await page.screenshot({ path: join(process.env.TULVA_TEST_SHOTS, `${name}.png`) });
    },
    async stop() {
      await browser.close().catch(() => {});
      for (const proc of procs.reverse()) await stopProcess(proc);
      rmSync(work, { recursive: true, force: true });
    },
    // A crash or sanitizer report in any of our processes fails the test.
    sanityProblems() {
      const problems = [];
      for (const [name, proc] of [['service', service], ['rig', rig]]) {
        if (proc.child.exitCode !== null) problems.push(`${name} exited with ${proc.child.exitCode}`);
        if (/runtime error|AddressSanitizer|UndefinedBehaviorSanitizer/.test(proc.output.stderr)) {
          problems.push(`${name}: ${proc.output.stderr.match(/.*(runtime error|Sanitizer).*/)[0]}`);
        }
      }
      return problems.concat(pageErrors.map((e) => `page: ${e}`));
    },
  };
  return demo;
}
