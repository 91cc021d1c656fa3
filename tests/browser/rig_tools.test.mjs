// The rig's developer tools as a person uses them: the device's bars around
// the page area, the scene inspector, the room's clock, the story gallery and
// generated avatars.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startDemo } from './harness.mjs';

let demo;
before(async () => { demo = await startDemo({ watchers: 2 }); });
after(async () => { await demo?.stop(); });

// Every rectangle of the device's own bars, and the page area's.
async function chrome(uid) {
  return demo.phone(uid).evaluate((card) => {
    const box = (el) => { const r = el.getBoundingClientRect(); return { l: r.left, t: r.top, r: r.right, b: r.bottom, w: r.width, h: r.height }; };
    const shown = (el) => el && el.offsetParent !== null && getComputedStyle(el).display !== 'none';
    const bars = ['.status-bar', '.notch', '.nav-bar .home-indicator', '.nav-bar .android-keys']
      .map((s) => card.querySelector(s)).filter(shown).map((el) => ({ name: el.className, ...box(el) }));
    const screen = card.querySelector('.screen');
    return { bars, screen: box(screen), videoText: card.querySelector('.video').textContent.trim(), chatText: card.querySelector('.chat').textContent.trim() };
  });
}

test('the device chrome stays outside the page area in every layout', async () => {
  const { page } = demo;
  for (const uid of ['watcher1', 'watcher2']) {  // an iPhone and an Android phone
    for (const layout of ['portraitFull', 'portraitHalf', 'landscape']) {
      await demo.phone(uid).locator('select.layout').selectOption(layout);
      await page.waitForSelector(`.phone-card[data-uid=${uid}][data-layout=${layout}]`);
      const { bars, screen, videoText, chatText } = await chrome(uid);
      assert.ok(bars.length >= 2, `${uid} ${layout}: the bars are drawn`);
      for (const bar of bars) {
        const overlaps = bar.l < screen.r - 0.5 && bar.r > screen.l + 0.5 && bar.t < screen.b - 0.5 && bar.b > screen.t + 0.5;
        assert.ok(!overlaps, `${uid} ${layout}: ${bar.name} ${JSON.stringify(bar)} lies over the page area ${JSON.stringify(screen)}`);
      }
      assert.equal(videoText, '', 'no words on the video for the pages to cover');
      assert.equal(chatText, '');
    }
  }
  assert.deepEqual(demo.sanityProblems(), []);
});

test('the inspector lists the vote, outlines a hovered node and names the node a tap reached', async () => {
  const { page } = demo;
  await demo.phone('watcher1').locator('select.layout').selectOption('portraitHalf');
  await demo.quickStart(1);
  await demo.label('watcher1', '晴天').first().waitFor();
  const card = demo.phone('watcher1');
  await card.locator('button.inspect').click();
  const inspector = card.locator('.inspector');
  await inspector.locator('.insp-page').selectOption('overlay');
  const titleRow = inspector.locator('.insp-row', { hasText: '今晚唱哪首' }).first();
  await titleRow.waitFor();
  assert.equal(await titleRow.getAttribute('data-kind'), 'label');
  assert.ok(await inspector.locator('.insp-row[data-kind=image]').count() >= 2, 'the option pictures are listed');

  // Hovering the option's row outlines that node where the phone draws it.
  const optionRow = inspector.locator('.insp-row', { hasText: '晴天' }).first();
  await optionRow.hover();
  const outline = card.locator('.inspect-outline');
  await outline.waitFor();
  const id = await optionRow.getAttribute('data-node');
  assert.equal(await outline.getAttribute('data-node'), id);
  const drawn = await card.locator(`.layer[data-page=overlay] [data-node="${id}"]`).boundingBox();
  const outlined = await outline.boundingBox();
  for (const key of ['x', 'y', 'width', 'height']) assert.ok(Math.abs(drawn[key] - outlined[key]) < 2, `${key}: ${drawn[key]} vs ${outlined[key]}`);

  // Expanding a row shows its props.
  await optionRow.click();
  assert.match(await inspector.locator('.insp-props').first().textContent(), /"spans"/);

  // A tap on the option's label: the hit-testing picks the option's tap area.
  await demo.tap('watcher1', '晴天');
  const hit = inspector.locator('.insp-hit[data-chosen]:not([data-chosen=""])');
  await hit.waitFor();
  const chosen = await hit.getAttribute('data-chosen');
  const chosenNode = card.locator(`.layer[data-page=overlay] [data-node="${chosen}"]`);
  assert.equal(await chosenNode.count(), 1);
  // (The option stops taking taps once voted, so its tap class is gone by now.)
  assert.ok(await chosenNode.locator(`[data-node="${id}"]`).count() === 1 || chosen === id, 'the tap area holds the label the pointer was on');
  assert.match(await hit.textContent(), new RegExp(`命中 #${chosen}`));
  await demo.label('watcher1', '已投票,感谢你宝贵的一票').first().waitFor();
  assert.deepEqual(demo.sanityProblems(), []);
});

test("the inspector calls a console page object's entry by name", async () => {
  const card = demo.streamer();
  const uid = await card.getAttribute('data-uid');
  if (!(await card.evaluate((el) => el.dataset.pages.split(' ').includes('console')))) await card.locator('.page-console').click();
  await demo.label(uid, '选择互动玩法', 'console').first().waitFor();
  await card.locator('button.inspect').click();
  const inspector = card.locator('.inspector');
  await inspector.locator('.insp-page').selectOption('console');
  // Arguments that are not a list are refused in the page, before the rig.
  await inspector.locator('.insp-entry').fill('history_like:show {"t":4}');
  await inspector.locator('.insp-call').click();
  assert.match(await inspector.locator('.insp-entry-problem').textContent(), /JSON 列表/);
  // A like record handed over shows at once, over the type list.
  await inspector.locator('.insp-entry').fill('history_like:show [{"t":4,"count":123456,"ads":{"title":"从检查器打开"}}]');
  await inspector.locator('.insp-entry').press('Enter');
  await demo.label(uid, '从检查器打开', 'console').first().waitFor();
  await demo.label(uid, '123456', 'console').first().waitFor();
  await card.locator('button.inspect').click();
  assert.deepEqual(demo.sanityProblems(), []);
});

test('a story opens with its counts on every phone', async () => {
  await demo.openStory('vote-tie');
  // Three votes for each of two songs, ended: every phone shows the tie.
  for (const uid of ['streamer1', 'watcher1', 'watcher2']) {
    await demo.page.waitForFunction((who) => {
      const card = document.querySelector(`.phone-card[data-uid=${who}]`);
      const texts = [...card.querySelectorAll('.layer[data-page=overlay] .k-label')].filter((e) => e.offsetParent !== null).map((e) => e.textContent);
      return texts.filter((t) => t === '50%').length >= 2;
    }, uid, { timeout: 20000 });
  }
  assert.deepEqual(await demo.page.locator('.phone-card').evaluateAll((cards) => cards.map((c) => `${c.dataset.uid}:${c.dataset.layout}`)),
    ['streamer1:portraitHalf', 'watcher1:portraitHalf', 'watcher2:portraitFull']);
  assert.deepEqual(demo.sanityProblems(), []);
});

test('the paid-vote story leaves watcher8 without 萤币 for it', async () => {
  await demo.openStory('paid-vote-no-coins');
  await demo.label('watcher8', '红队').first().waitFor();
  await demo.tap('watcher8', '红队');
  await demo.label('watcher8', '请先充值,10萤币/票').first().waitFor();
  assert.deepEqual(demo.sanityProblems(), []);
});

test('a 30-second countdown stands still while paused and ends when the clock jumps ahead', async () => {
  const { page } = demo;
  const roomLottery = async () => (await (await fetch(`${demo.serviceUrl}/tulva/draw?roomId=200`)).json()).data;
  await demo.openStory('lottery-countdown');
  // The page's countdown badge (HH:MM:SS) counts the seconds on the phone's timers.
  const countdown = () => demo.phone('watcher1').locator('.layer[data-page=lottery] .k-label').evaluateAll((labels) =>
    labels.map((l) => l.textContent).find((t) => /^\d\d:\d\d:\d\d$/.test(t)) || '');
  await page.waitForFunction(() => [...document.querySelectorAll('.phone-card[data-uid=watcher1] .layer[data-page=lottery] .k-label')]
    .some((l) => /^00:00:[0-2]\d$/.test(l.textContent)));

  await page.locator('#clock .clock-pause').click();
  await page.waitForSelector('#clock[data-paused=true]');
  const stopped = await countdown();
  await page.waitForTimeout(2500);
  assert.equal(await countdown(), stopped, 'no tick while the clock stands');

  const before = await roomLottery();
  assert.ok(before.lotteryAfterMillisecond > 20000 && !before.isDeleted, JSON.stringify(before));
  await page.locator('#clock .clock-jump[data-ms="30000"]').click();
  await demo.label('watcher1', '抱歉!你与奖品擦肩而过~', 'lottery').first().waitFor({ timeout: 5000 });
  // The service moved the same lottery's countdown on by as much, and drew it,
  // though only seconds of real time went by.
  let after = await roomLottery();
  for (let i = 0; i < 50 && !after.isDeleted; i++) {
    await new Promise((r) => setTimeout(r, 100));
    after = await roomLottery();
  }
  assert.equal(after._id, before._id);
  assert.equal(after.isDeleted, true, JSON.stringify(after));
  assert.ok(after.winners.length >= 1, 'drawn among the entered crowd');
  await page.locator('#clock .clock-pause').click();
  await page.waitForSelector('#clock[data-paused=false]');
  assert.deepEqual(demo.sanityProblems(), []);
});

test('at ×60 the service draws a countdown lottery when the phones count down to it', async () => {
  const { page } = demo;
  const roomLottery = async () => (await (await fetch(`${demo.serviceUrl}/tulva/draw?roomId=200`)).json()).data;
  await demo.openStory('lottery-countdown');
  const before = await roomLottery();
  assert.ok(before.lotteryAfterMillisecond > 20000, JSON.stringify(before));
  await page.locator('#clock .clock-rate[data-rate="60"]').click();
  await page.waitForSelector('#clock[data-rate="60"][data-countdowns=follow]');
  // Thirty seconds of the room's time are half a second of real time: the
  // phone shows the result, not 正在开奖... for the rest of the real half minute.
  await demo.label('watcher1', '抱歉!你与奖品擦肩而过~', 'lottery').first().waitFor({ timeout: 6000 });
  let after = await roomLottery();
  for (let i = 0; i < 30 && !after.isDeleted; i++) {
    await new Promise((r) => setTimeout(r, 100));
    after = await roomLottery();
  }
  assert.equal(after._id, before._id);
  assert.equal(after.isDeleted, true, 'the service drew it within seconds of real time');
  await page.locator('#clock .clock-rate[data-rate="1"]').click();
  await page.waitForSelector('#clock[data-rate="1"]');
  assert.deepEqual(demo.sanityProblems(), []);
});

test('a lottery drawn for twenty shows every winner with a face', async () => {
  const { page } = demo;
  await demo.openStory('lottery-20-winners');
  const faces = page.locator('.phone-card[data-uid=watcher1] .layer[data-page=lottery] img[src*="/cdn/avatars/"]');
  await faces.first().waitFor({ timeout: 20000 });
  await page.waitForFunction(() => {
    const imgs = [...document.querySelectorAll('.phone-card[data-uid=watcher1] .layer[data-page=lottery] img[src*="/cdn/avatars/"]')];
    return imgs.length > 0 && imgs.every((img) => img.complete && img.naturalWidth > 0);
  }, null, { timeout: 10000 });
  await demo.label('watcher1', '故事观众', 'lottery').first().waitFor();
  assert.deepEqual(demo.sanityProblems(), []);
});
