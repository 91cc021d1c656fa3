// The phone set-up survives a reload of the tab and a restart of the rig:
// the same phones, accounts, layouts, open pages and panels.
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

async function expectSetup(expected) {
  const { page } = demo;
  await page.waitForFunction((n) => document.querySelectorAll('.phone-card[data-mqtt=connected]').length === n, expected.length, { timeout: 20000 });
  assert.deepEqual(await room(), expected);
  await page.waitForSelector('.phone-card[data-uid=watcher3][data-pages~=lottery]', { timeout: 15000 });
  assert.ok(await demo.phone('watcher1').locator('.inspector').isVisible(), 'the inspector is still open');
  assert.ok(await demo.phone('watcher2').locator('.tab-push.on').count() === 1, 'the push panel is still the one shown');
}

test('four phones keep their layouts and panels across a reload and a restart', async () => {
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
  const saved = JSON.parse(readFileSync(join(demo.work, 'rig', 'setup.json'), 'utf8'));
  assert.equal(saved.phones.length, 4);

  await page.reload();
  await expectSetup(expected);

  // Cards drawn before the restart are marked: the new rig's hello redraws the room.
  await page.locator('.phone-card').evaluateAll((cards) => cards.forEach((c) => { c.dataset.stale = 'yes'; }));
  await demo.restartRig();
  await page.waitForFunction(() => document.querySelectorAll('.phone-card').length > 0 && !document.querySelector('.phone-card[data-stale]'), null, { timeout: 20000 });
  await expectSetup(expected);
  assert.deepEqual(demo.sanityProblems(), []);
});
