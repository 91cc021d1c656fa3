// The standalone lottery page on three watchers: one who may not take part,
// one who does, and a countdown that ends with the winner.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startDemo } from './harness.mjs';

let demo;
before(async () => { demo = await startDemo({ watchers: 3 }); });
after(async () => { await demo?.stop(); });

// The lottery's start opens the page on every phone of the room by push.
async function openLottery(uid) {
  await demo.label(uid, '幸运抽奖', 'lottery').first().waitFor({ timeout: 10000 });
}

test('a refused watcher, a taking part watcher and the drawn winners', async () => {
  const { page } = demo;
  // The story (stories/lottery-level-5.json): a lottery in room 200 drawn
  // 12 s from now, level 5, 10 萤币, two winners, on three watchers' lottery pages.
  await demo.openStory('lottery-level-5');
  for (const uid of ['watcher1', 'watcher2', 'watcher3']) {
    await demo.label(uid, '幸运抽奖', 'lottery').first().waitFor({ timeout: 10000 });
  }
  // watcher3 is level 2 and follows nobody: the first failing rule speaks.
  await demo.images('watcher3', 'TULVA_DRAW_ENABLE', 'lottery').first().click({ force: true });
  await demo.label('watcher3', '等级未达到5级,无法参与抽奖', 'lottery').first().waitFor();
  assert.equal(await demo.images('watcher3', 'TULVA_DRAW_DISABLE', 'lottery').count(), 1);

  await demo.images('watcher1', 'TULVA_DRAW_ENABLE', 'lottery').first().click({ force: true });
  await demo.label('watcher1', '正在开奖...', 'lottery').first().waitFor();

  // The countdown runs out; the only watcher who took part wins, and is told so.
  await demo.label('watcher1', '恭喜!你中奖了~', 'lottery').first().waitFor({ timeout: 20000 });
  await demo.label('watcher1', '小鱼 获奖', 'lottery').first().waitFor();
  await demo.label('watcher2', '抱歉!你与奖品擦肩而过~', 'lottery').first().waitFor({ timeout: 10000 });
  // Opened again after the draw, the page carries the service's winners.
  await demo.phone('watcher2').locator('.page-lottery').click();
  await page.waitForSelector('.phone-card[data-uid=watcher2]:not([data-pages~=lottery])');
  await demo.phone('watcher2').locator('.page-lottery').click();
  await demo.label('watcher2', '小鱼 获奖', 'lottery').first().waitFor({ timeout: 10000 });
  assert.equal(await demo.label('watcher2', '阿星', 'lottery').count(), 0, 'only who took part can win');
  await demo.shot('lottery-winners');
  assert.deepEqual(demo.sanityProblems(), []);
});
