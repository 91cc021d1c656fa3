// The phone set-up survives a reload of the tab and a restart of the rig:
// the same phones, accounts, layouts and panels. Open pages come back only
// when the rig is told the service kept its data, and only while what they
// showed is still there.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { startDemo } from './harness.mjs';

let demo;
before(async () => { demo = await startDemo({ watchers: 2, rigData: true }); });
after(async () => { await demo?.stop(); });

const room = () => demo.page.locator('.phone-card').evaluateAll((cards) =>
  cards.map((c) => `${c.dataset.uid}:${c.dataset.os}:${c.dataset.layout}`));
const pagesOf = (uid) => demo.phone(uid).getAttribute('data-pages');
const savedSetup = () => JSON.parse(readFileSync(join(demo.work, 'rig', 'setup.json'), 'utf8'));

async function waitForRoom(count) {
  await demo.page.waitForFunction((n) => document.querySelectorAll('.phone-card[data-mqtt=connected]').length === n, count, { timeout: 20000 });
}

async function restart(options) {
  // Cards drawn before the restart are marked: the new rig's hello redraws the room.
  await demo.page.locator('.phone-card').evaluateAll((cards) => cards.forEach((c) => { c.dataset.stale = 'yes'; }));
  await demo.restartRig(options);
  await demo.page.waitForFunction(() => document.querySelectorAll('.phone-card').length > 0 && !document.querySelector('.phone-card[data-stale]'), null, { timeout: 20000 });
}

async function expectPanels() {
  assert.ok(await demo.phone('watcher1').locator('.inspector').isVisible(), 'the inspector is still open');
  assert.ok(await demo.phone('watcher2').locator('.tab-push.on').count() === 1, 'the push panel is still the one shown');
}

const admin = (command, form) => demo.page.evaluate(([c, f]) => window.tulvaRig.send({ t: 'admin', command: c, form: f }), [command, form]);

test('four phones keep their layouts and panels across a reload and a restart, on their start pages', async () => {
  const { page } = demo;
  await page.locator('#add-watcher').click();
  await page.waitForSelector('.phone-card[data-uid=watcher3][data-mqtt=connected]');
  await demo.phone('watcher1').locator('select.layout').selectOption('landscape');
  await demo.phone('watcher2').locator('select.layout').selectOption('portraitFull');
  await demo.phone('watcher3').locator('select.os').selectOption('ios');
  await page.waitForSelector('.phone-card[data-uid=watcher3][data-os=ios][data-mqtt=connected]');
  await demo.phone('watcher3').locator('.page-lottery').click();
  await demo.phone('watcher1').locator('button.inspect').click();
  await demo.phone('watcher2').locator('.tab-push').click();
  const expected = ['streamer1:ios:portraitHalf', 'watcher1:ios:landscape', 'watcher2:android:portraitFull', 'watcher3:ios:portraitHalf'];
  await page.waitForSelector('.phone-card[data-uid=watcher3][data-pages~=lottery]');
  assert.deepEqual(await room(), expected);
  // Saved by the rig a moment after the change.
  await new Promise((r) => setTimeout(r, 800));
  assert.equal(savedSetup().phones.length, 4);

  await page.reload();
  await waitForRoom(expected.length);
  assert.deepEqual(await room(), expected);
  await expectPanels();
  assert.equal(await pagesOf('watcher3'), 'lottery overlay', 'a reload keeps the running pages');

  // A rig started afresh (as a demo on a new seed starts it) brings the
  // phones back on their start pages only.
  await restart();
  await waitForRoom(expected.length);
  assert.deepEqual(await room(), expected);
  await expectPanels();
  await new Promise((r) => setTimeout(r, 1500));
  assert.equal(await pagesOf('watcher3'), 'overlay');
  assert.equal(await pagesOf('streamer1'), 'console');
  assert.deepEqual(demo.sanityProblems(), []);
});

test('with the service data kept, a lottery page reopens while its lottery runs and not once it is drawn', async () => {
  const { page } = demo;
  await admin('create_lottery', { roomId: demo.seed.roomId, title: '重启抽奖', lotteryMethod: 2, delayMs: 3600000, participatePrice: 0, mark: 1, level: 0, winnerAmount: 1 });
  await page.waitForSelector('.phone-card[data-uid=watcher1][data-pages~=lottery]', { timeout: 15000 });
  const lotteryId = await page.evaluate(() => window.tulvaRig.state.lastLottery);
  assert.ok(lotteryId, 'the admin command created a lottery');
  await new Promise((r) => setTimeout(r, 800));
  const watcher1 = savedSetup().phones.find((p) => p.uid === 'watcher1');
  assert.equal(watcher1.shown.lottery, lotteryId, 'the set-up names the lottery the page showed');

  await restart({ reopenPages: true });
  await page.waitForSelector('.phone-card[data-uid=watcher1][data-pages~=lottery]', { timeout: 20000 });
  await demo.layer('watcher1', 'lottery').locator('.k-label', { hasText: '重启抽奖' }).first().waitFor({ timeout: 10000 });

  await admin('draw_lottery', { _id: lotteryId });
  await new Promise((r) => setTimeout(r, 800));
  await restart({ reopenPages: true });
  await waitForRoom(4);
  // The rig asked the service and left the drawn lottery closed.
  await demo.phone('watcher1').locator('.tab-events').click();
  await demo.phone('watcher1').locator('.entry', { hasText: 'lottery page not reopened' }).first().waitFor({ timeout: 15000 });
  assert.equal(await pagesOf('watcher1'), 'overlay');
  assert.deepEqual(demo.sanityProblems(), []);
});
