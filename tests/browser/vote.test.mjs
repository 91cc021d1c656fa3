// A vote as a room lives it: the streamer starts it from the start panel,
// two watchers vote on their own phones, the counts reach the others by
// push, the streamer ends it and every phone shows the crowns.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startDemo } from './harness.mjs';

let demo;
before(async () => { demo = await startDemo({ watchers: 2 }); });
after(async () => { await demo?.stop(); });

test('a vote runs from start to crowns across three phones', async () => {
  const { page } = demo;
  await demo.quickStart(1);
  for (const uid of ['streamer1', 'watcher1', 'watcher2']) {
    await demo.label(uid, '今晚唱哪首').first().waitFor();
  }
  // The streamer's overlay came through "turnOff://" and "turn://", as the
  // console's start sequence opens it.
  await page.waitForSelector('.phone-card[data-role=streamer][data-pages~=overlay]');
  await demo.label('watcher1', '免费投票').first().waitFor();

  await demo.tap('watcher1', '晴天');
  await demo.label('watcher1', '已投票,感谢你宝贵的一票').first().waitFor();
  await demo.tap('watcher2', '稻香');
  await demo.label('watcher2', '已投票,感谢你宝贵的一票').first().waitFor();

  // watcher1 voted first: the second vote reaches it only as a push message.
  await page.waitForFunction(() => {
    const card = document.querySelector('.phone-card[data-uid=watcher1]');
    const strips = [...card.querySelectorAll('.layer[data-page=overlay] .k-label')].map((e) => e.textContent);
    return strips.filter((t) => t === '50%' || t === '1').length >= 2;
  }, null, { timeout: 15000 });
  await demo.phone('watcher1').locator('.tab-push').click();
  assert.ok(await demo.phone('watcher1').locator('.panel-push .entry[data-type=hy_SyncTagData]').count() >= 1,
    'the counts came by push');

  // A tab opened now draws every phone from the pages' snapshots.
  const late = await demo.secondTab();
  await late.locator('.phone-card[data-uid=watcher1] .layer[data-page=overlay] .k-label', { hasText: '已投票,感谢你宝贵的一票' })
    .filter({ visible: true }).first().waitFor();
  await late.locator('.phone-card[data-uid=watcher2] .layer[data-page=overlay] .k-label', { hasText: '已投票,感谢你宝贵的一票' })
    .filter({ visible: true }).first().waitFor();

  await demo.tap('streamer1', '结束投票');
  // Both tabs follow the end.
  await late.locator('.phone-card[data-uid=watcher1] .layer[data-page=overlay] .k-label', { hasText: '已结束' })
    .filter({ visible: true }).first().waitFor();
  await late.close();
  for (const uid of ['streamer1', 'watcher1', 'watcher2']) {
    await demo.label(uid, '已结束').first().waitFor();
    // A tie of one vote each: both options wear a crown.
    await page.waitForFunction((u) => {
      const card = document.querySelector(`.phone-card[data-uid="${u}"]`);
      const crowns = [...card.querySelectorAll('.layer[data-page=overlay] [data-asset=TULVA_ICON_VOTE_CROWN]')];
      return crowns.filter((c) => c.checkVisibility()).length === 2;
    }, uid, { timeout: 10000 });
  }
  await demo.shot('vote-ended');
  assert.deepEqual(demo.sanityProblems(), []);
});

test('another site open in the same browser cannot drive the phones', async () => {
  const tab = await demo.browser.newPage();
  await tab.goto('data:text/html,<title>elsewhere</title>');
  const opened = await tab.evaluate((url) => new Promise((resolve) => {
    const socket = new WebSocket(url.replace('http', 'ws') + 'ws');
    socket.onopen = () => resolve(true);
    socket.onerror = () => resolve(false);
  }), demo.rigUrl);
  await tab.close();
  assert.equal(opened, false);
  // The rig's own page still connects.
  const own = await demo.secondTab();
  await own.waitForSelector('.phone-card[data-role=streamer]');
  await own.close();
});
