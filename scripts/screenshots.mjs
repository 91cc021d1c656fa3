#!/usr/bin/env node
// Takes the rig guide's pictures (docs/rig.md) of the developer rig with the same browser the
// tests use: a demo on free loopback ports, a few interactions, one picture
// each, written to docs/screenshots/.
//
//   node scripts/screenshots.mjs        (binaries from $TULVA_BUILD_DIR, default build/asan)
import { mkdirSync } from 'node:fs';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { startDemo } from '../tests/browser/harness.mjs';

const OUT = resolve(dirname(fileURLToPath(import.meta.url)), '../docs/screenshots');
mkdirSync(OUT, { recursive: true });

async function picture(demo, name) {
  await demo.page.waitForTimeout(700);  // let animations settle
  await demo.page.evaluate(() => window.scrollTo(0, 0));
  await demo.page.locator('.room').evaluate((room) => { room.scrollLeft = 0; });
  await demo.page.screenshot({ path: join(OUT, `${name}.png`) });
  console.log(`wrote docs/screenshots/${name}.png`);
}

async function type(demo, uid, hint, text) {
  const field = demo.layer(uid).locator(`input[placeholder="${hint}"]`);
  await field.fill(text);
  await field.press('Enter');
  await demo.page.waitForTimeout(400);
}

async function run() {
  const demo = await startDemo({ watchers: 2, viewport: { width: 1480, height: 940 } });
  try {
    const { page } = demo;
    // Panels would only show request logs in a picture; keep them short.
    await page.addStyleTag({ content: '.panels .body { height: 90px; }' });
    await page.locator('#zoom').selectOption('0.6');

    await demo.quickStart(1);
    await demo.label('watcher1', '免费投票').first().waitFor();
    await demo.tap('watcher1', '晴天');
    await demo.label('watcher1', '已投票,感谢你宝贵的一票').first().waitFor();
    await picture(demo, 'vote-running');
    await demo.tap('watcher2', '晴天');
    await demo.label('watcher2', '已投票,感谢你宝贵的一票').first().waitFor();
    await demo.tap('streamer1', '结束投票');
    await demo.label('watcher2', '已结束').first().waitFor();
    await picture(demo, 'vote-ended');

    await demo.phone('watcher1').locator('select.layout').selectOption('landscape');
    await demo.phone('watcher2').locator('select.layout').selectOption('portraitFull');
    await page.waitForSelector('.phone-card[data-uid=watcher1][data-layout=landscape]');
    await page.waitForSelector('.phone-card[data-uid=watcher2][data-layout=portraitFull]');
    await picture(demo, 'layouts');
    await demo.phone('watcher1').locator('select.layout').selectOption('portraitHalf');
    await demo.phone('watcher2').locator('select.layout').selectOption('portraitHalf');
    await demo.tap('watcher1', '今晚唱哪首').catch(() => {});
    for (const uid of ['streamer1', 'watcher1', 'watcher2']) {
      const close = demo.images(uid, 'TULVA_ICON_VOTE_CLOSE').first();
      if (await close.count()) await close.click({ force: true });
    }

    await demo.quickStart(4);
    const heart = demo.images('watcher1', 'TULVA_FAVOR_BUTTON').first();
    await heart.waitFor();
    for (let i = 0; i < 6; i++) await heart.click({ force: true });
    await picture(demo, 'like-drive');
    await demo.images('streamer1', 'TULVA_LIKE_STOP').first().click({ force: true });
    await demo.label('watcher1', '点赞已结束').first().waitFor({ timeout: 15000 });
    for (const uid of ['streamer1', 'watcher1', 'watcher2']) {
      const close = demo.images(uid, 'TULVA_LIKE_CLOSE').first();
      if (await close.count()) await close.click({ force: true });
    }

    await demo.quickStart(3);
    await demo.label('watcher2', '一口咬掉牛尾巴').first().waitFor();
    await type(demo, 'watcher2', '请输入您的答案', '告');
    await demo.tap('watcher2', '我猜');
    await demo.label('watcher2', '恭喜你 猜中啦').first().waitFor();
    await type(demo, 'watcher1', '请输入您的答案', '口');
    await picture(demo, 'riddle');

    await page.evaluate(() => window.tulvaRig.send({
      t: 'admin', command: 'create_lottery',
      form: { roomId: '200', title: '幸运抽奖', lotteryMethod: 2, delayMs: 60000, participatePrice: 10, mark: 1, level: 5, winnerAmount: 2 },
    }));
    await page.waitForFunction(() => window.tulvaRig.state.lastLottery);
    await page.addStyleTag({ content: '#notice { display: none !important; }' });
    for (const uid of ['watcher1', 'watcher2']) {
      // The lottery page on its own, without the riddle under it.
      await demo.phone(uid).locator('.page-overlay').click();
      await page.waitForSelector(`.phone-card[data-uid="${uid}"]:not([data-pages~=overlay])`);
      // The phone opened the lottery page by itself when the lottery started.
      await demo.label(uid, '幸运抽奖', 'lottery').first().waitFor();
    }
    await demo.images('watcher1', 'TULVA_DRAW_ENABLE', 'lottery').first().click({ force: true });
    await picture(demo, 'lottery');
  } finally {
    await demo.stop();
  }
}

run().catch((e) => { console.error(e); process.exit(1); });
