// A bug report in one click: a phone's whole session exported as one file
// (requests and replies, pushes, events, each input with the scene after
// it), a request copied as a curl command that the service answers, and
// the file played again on a new room.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync, writeFileSync } from 'node:fs';
import { execFileSync } from 'node:child_process';
import { join } from 'node:path';
import { startDemo } from './harness.mjs';

let demo;
before(async () => { demo = await startDemo({ watchers: 1 }); });
after(async () => { await demo?.stop(); });

const STREAMER = 'streamer1';
let sessionFile;

test('a phone\'s session exports as one file with its panels and every input', async () => {
  await demo.label(STREAMER, '选择互动玩法', 'console').first().waitFor();
  await demo.tap(STREAMER, '投票', 'console');
  await demo.label(STREAMER, '官方', 'console').first().waitFor();
  const download = demo.page.waitForEvent('download');
  await demo.streamer().locator('.export-session').click();
  const saved = await download;
  assert.match(saved.suggestedFilename(), /^tulva-session-streamer1-\d{8}-\d{6}\.json$/);
  sessionFile = join(demo.work, saved.suggestedFilename());
  await saved.saveAs(sessionFile);
  const file = JSON.parse(readFileSync(sessionFile, 'utf8'));
  assert.equal(file.format, 'tulva-session');
  assert.equal(file.phone.uid, STREAMER);
  assert.ok(file.panels.net.some((e) => e.entry?.url === 'api/streamer/hy_config'), 'the requests are in');
  assert.ok(file.panels.net.some((e) => e.phase === 'reply'), 'and their replies');
  const tap = file.steps.find((s) => s.action === 'tap' && s.target?.text === '投票');
  assert.ok(tap, JSON.stringify(file.steps.map((s) => s.target)));
  assert.equal(tap.page, 'console');
  assert.ok(Array.isArray(tap.scene) && tap.scene.some((op) => op.op === 'create'), 'the scene after the tap');
  assert.ok(Array.isArray(file.scenes.console) && file.scenes.console.length > 0, 'and the scenes now');
  assert.ok(!JSON.stringify(file).includes('Session '), 'no login session in the file');
  assert.equal(file.cache.TULVA_CONFIG_STREAMER_TOKEN, '[redacted]', 'nor the streamer token');
  const forms = file.panels.net.filter((e) => e.entry?.form?.streamer_token);
  assert.ok(forms.length > 0 && forms.every((e) => e.entry.form.streamer_token === '[redacted]'));
});

test('a request copied as curl is answered by the service as the phone was', async () => {
  const card = demo.streamer();
  await card.locator('.tab-net').click();
  await card.locator('.endpoint-filter').selectOption('api/streamer/hy_config');
  await card.locator('.panel-net .entry.req:not([hidden])').first().click();
  await card.locator('.panel-net .copy-curl').first().click();
  const command = await demo.page.evaluate(() => [...window.tulvaRig.state.phones.values()].find((p) => p.desc.role === 'streamer').panels.lastCopied);
  assert.match(command, /^curl -sS -X POST 'http:\/\/127\.0\.0\.1:\d+\/api\/streamer\/hy_config' -H "Authorization: Session \$TULVA_SESSION"/);
  const login = await (await fetch(`${demo.serviceUrl}/dev/login`, { method: 'POST', headers: { 'Content-Type': 'application/x-www-form-urlencoded' }, body: 'uid=streamer1' })).json();
  const reply = JSON.parse(execFileSync('bash', ['-c', command], { env: { ...process.env, TULVA_SESSION: login.data.session }, encoding: 'utf8' }));
  assert.equal(reply.status, 0, JSON.stringify(reply));
  assert.ok(reply.data.streamerToken, 'the streamer\'s token, as the phone got it');
});

test('the exported file plays again on a new room', async () => {
  // Another room first: the replay starts over with the file's phone.
  await demo.streamer().locator('.page-console').click();
  await demo.page.waitForSelector('.phone-card[data-role=streamer]:not([data-pages~=console])');
  await demo.page.locator('#replay-file').setInputFiles(sessionFile);
  await demo.page.waitForSelector('#replay-session[data-state=done]', { timeout: 30000 });
  assert.equal(await demo.page.locator('.phone-card').count(), 1, 'the session\'s phone alone');
  await demo.label(STREAMER, '官方', 'console').first().waitFor({ timeout: 5000 });
  assert.deepEqual(demo.sanityProblems(), []);
});

test('a file that is no session is refused with the reason', async () => {
  const bad = join(demo.work, 'not-a-session.json');
  writeFileSync(bad, JSON.stringify({ format: 'other' }));
  await demo.page.locator('#replay-file').setInputFiles(bad);
  await demo.page.waitForSelector('#replay-session[data-state=failed]', { timeout: 5000 });
  assert.match(await demo.page.locator('#notice').textContent(), /会话无法重放：not a session file/);
});
