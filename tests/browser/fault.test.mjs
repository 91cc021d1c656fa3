// A watcher whose MQTT connection is cut misses the end of a vote; hiding
// and showing the window makes the page look again, and it converges with
// the room. Once the connection is back, push messages arrive again.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startDemo } from './harness.mjs';

let demo;
before(async () => { demo = await startDemo({ watchers: 2 }); });
after(async () => { await demo?.stop(); });

test('a watcher cut off from MQTT converges after the window comes back', async () => {
  const { page } = demo;
  await demo.quickStart(1);
  await demo.label('watcher1', '今晚唱哪首').first().waitFor();
  await demo.label('watcher2', '今晚唱哪首').first().waitFor();

  await demo.phone('watcher2').locator('.mqtt-cut').click();
  await page.waitForSelector('.phone-card[data-uid=watcher2][data-mqtt=cut]');
  await demo.tap('watcher1', '晴天');
  await demo.label('watcher1', '已投票,感谢你宝贵的一票').first().waitFor();

  await demo.tap('streamer1', '结束投票');
  await demo.label('watcher1', '已结束').first().waitFor();
  // watcher2 heard nothing: its vote still looks open.
  await page.waitForTimeout(1500);
  assert.equal(await demo.label('watcher2', '已结束').count(), 0);
  assert.equal(await demo.label('watcher2', '免费投票').count(), 1);

  // Hidden and shown: the re-check finds no running interaction and closes it.
  const windowBox = demo.phone('watcher2').locator('input.window');
  await windowBox.uncheck();
  await page.waitForSelector('.phone-card[data-uid=watcher2] .device.window-hidden');
  await windowBox.check();
  await demo.label('watcher2', '今晚唱哪首').first().waitFor({ state: 'detached', timeout: 10000 });
  await demo.shot('fault-converged');

  // Back online: the next interaction reaches watcher2 by push again.
  await demo.phone('watcher2').locator('.mqtt-cut').click();
  await page.waitForSelector('.phone-card[data-uid=watcher2][data-mqtt=connected]', { timeout: 15000 });
  await demo.quickStart(4);
  await demo.images('watcher2', 'TULVA_FAVOR_BUTTON').first().waitFor({ timeout: 10000 });
  assert.deepEqual(demo.sanityProblems(), []);
});

test('a lost reply leaves the vote open for another tap', async () => {
  const { page } = demo;
  // The like drive of the first test is still running: end it first.
  await demo.images('streamer1', 'TULVA_LIKE_STOP').first().click({ force: true });
  await demo.label('watcher1', '点赞已结束').first().waitFor({ timeout: 15000 });
  const select = demo.streamer().locator('.resources-1');
  await select.locator('option', { hasText: '付费投票' }).waitFor({ state: 'attached' });
  const paid = await select.locator('option', { hasText: '付费投票' }).getAttribute('value');
  await select.selectOption(paid);
  await demo.quickStart(1);
  await demo.label('watcher2', '付费投票').first().waitFor({ timeout: 10000 });

  await demo.phone('watcher2').locator('select.fault').selectOption('lost');
  await page.waitForSelector('.phone-card[data-uid=watcher2] .fault-rule[data-fault=lost]');
  await demo.tap('watcher2', '红队');
  await page.waitForTimeout(1500);
  assert.equal(await demo.label('watcher2', '已投票,感谢你宝贵的一票').count(), 0, 'the phone did not get the answer');
  const entries = await demo.phone('watcher2').evaluate((card) => {
    card.querySelector('.tab-net').click();
    return [...card.querySelectorAll('.panel-net .entry')].map((e) => e.textContent);
  });
  assert.ok(entries.some((t) => t.includes('[lost]')), 'the network panel shows the lost reply');
  assert.deepEqual(demo.sanityProblems(), []);
});

test('phones reconnect and subscribe again when the broker comes back', async () => {
  const { page } = demo;
  await demo.phone('watcher2').locator('select.fault').selectOption('none');
  await demo.tap('streamer1', '结束投票');
  await demo.label('watcher1', '已结束').first().waitFor();

  await demo.restartBroker();
  for (const uid of ['streamer1', 'watcher1', 'watcher2']) {
    await page.waitForSelector(`.phone-card[data-uid="${uid}"][data-mqtt=connected]`, { timeout: 20000 });
  }
  await demo.phone('watcher1').locator('.tab-events').click();
  assert.match(await demo.phone('watcher1').locator('.panel-events').innerText(), /MQTT waiting[\s\S]*MQTT connected/,
    'the phone noticed the loss and connected again');
  // The service's publisher reconnects by itself; give it a moment.
  await page.waitForTimeout(2000);
  await demo.quickStart(4);
  await demo.images('watcher1', 'TULVA_FAVOR_BUTTON').first().waitFor({ timeout: 10000 });
  await demo.images('watcher2', 'TULVA_FAVOR_BUTTON').first().waitFor({ timeout: 10000 });
  assert.deepEqual(demo.sanityProblems(), []);
});
