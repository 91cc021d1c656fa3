// A like drive: watchers tap as fast as they like, each phone sends its taps
// in batches, and the streamer's total follows the room.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startDemo } from './harness.mjs';

let demo;
before(async () => { demo = await startDemo({ watchers: 2 }); });
after(async () => { await demo?.stop(); });

async function tapHeart(uid, times) {
  const button = demo.images(uid, 'TULVA_FAVOR_BUTTON').first();
  await button.waitFor();
  for (let i = 0; i < times; i++) await button.click({ force: true });
}

function netEntries(uid) {
  return demo.phone(uid).evaluate((card) => {
    card.querySelector('.tab-net').click();
    return [...card.querySelectorAll('.panel-net .entry')].map((e) => e.textContent);
  });
}

test('taps are batched per phone and the streamer total follows', async () => {
  const { page } = demo;
  await demo.quickStart(4);
  await demo.images('watcher1', 'TULVA_FAVOR_BUTTON').first().waitFor();
  await demo.images('watcher2', 'TULVA_FAVOR_BUTTON').first().waitFor();
  await demo.images('streamer1', 'TULVA_LIKE_STOP').first().waitFor();

  await Promise.all([tapHeart('watcher1', 5), tapHeart('watcher2', 3)]);
  // The phone counts every tap at once, before anything is sent.
  await demo.label('watcher1', /^5$/).first().waitFor();

  // One request per phone carries the whole batch (sent 2 s after the last tap).
  await page.waitForFunction(() => {
    const card = document.querySelector('.phone-card[data-uid=watcher2]');
    return card && [...card.querySelectorAll('.panel-net .entry')].length > 0;
  }).catch(() => {});
  const deadline = Date.now() + 10000;
  let posts1 = [];
  let posts2 = [];
  while (Date.now() < deadline) {
    posts1 = (await netEntries('watcher1')).filter((t) => t.includes('post_participate') && t.startsWith('→'));
    posts2 = (await netEntries('watcher2')).filter((t) => t.includes('post_participate') && t.startsWith('→'));
    if (posts1.length && posts2.length) break;
    await page.waitForTimeout(300);
  }
  assert.equal(posts1.length, 1, 'watcher1 sent its five taps in one batch');
  assert.match(posts1[0], /"count":5/);
  assert.equal(posts2.length, 1);
  assert.match(posts2[0], /"count":3/);

  // The streamer's total reaches 8, through a push message or its 10-s poll.
  await demo.label('streamer1', /^8$/).first().waitFor({ timeout: 15000 });
  await demo.shot('like-total');

  // A phone without a login may look but not like: the page says so in a toast.
  await demo.phone('watcher2').locator('input.login').uncheck();
  await page.waitForSelector('.phone-card[data-uid=watcher2]:not([data-pages~=overlay])', { timeout: 5000 }).catch(() => {});
  await page.waitForSelector('.phone-card[data-uid=watcher2][data-mqtt=connected][data-pages~=overlay]');
  await tapHeart('watcher2', 1);
  await demo.phone('watcher2').locator('.screen .toast', { hasText: '登录后才能点赞哦～' }).waitFor();

  // Stopping ends the drive on every phone.
  await demo.images('streamer1', 'TULVA_LIKE_STOP').first().click({ force: true });
  for (const uid of ['streamer1', 'watcher1', 'watcher2']) {
    await demo.label(uid, '点赞已结束').first().waitFor({ timeout: 15000 });
  }
  assert.deepEqual(demo.sanityProblems(), []);
});

test('bulk watchers take part without being drawn', async () => {
  const { page } = demo;
  await demo.quickStart(4);
  await demo.images('streamer1', 'TULVA_LIKE_STOP').first().waitFor({ timeout: 10000 });
  await page.locator('#bulk-count').fill('20');
  await page.locator('#bulk-count').dispatchEvent('change');
  // Twenty more phones, none of them drawn.
  await page.waitForFunction(() => /^20 人/.test(document.getElementById('bulk-stats').textContent), null, { timeout: 15000 });
  assert.equal(await page.locator('.phone-card').count(), 3);
  // Their taps reach the service in batches, and the streamer's total shows them.
  await page.waitForFunction(() => {
    const card = document.querySelector('.phone-card[data-role=streamer]');
    const numbers = [...card.querySelectorAll('.layer[data-page=overlay] .k-label')].map((l) => Number(l.textContent)).filter(Number.isFinite);
    return Math.max(0, ...numbers) >= 10;
  }, null, { timeout: 30000 });
  await page.locator('#bulk-count').fill('0');
  await page.locator('#bulk-count').dispatchEvent('change');
  assert.deepEqual(demo.sanityProblems(), []);
});
