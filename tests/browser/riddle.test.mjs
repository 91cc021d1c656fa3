// A word riddle: a wrong and a right guess, the streamer ends it and draws
// among the right guessers, and the lucky watcher shows on both sides.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startDemo } from './harness.mjs';

let demo;
before(async () => { demo = await startDemo({ watchers: 2 }); });
after(async () => { await demo?.stop(); });

// Types into the field with this hint and closes the keyboard. The board
// slides back down when the keyboard goes; a finger taps the next thing
// where it comes to rest.
async function type(uid, hint, text) {
  const field = demo.layer(uid).locator(`input[placeholder="${hint}"]`);
  await field.waitFor();
  await field.fill(text);
  await field.press('Enter');
  await demo.page.waitForTimeout(400);
}

async function guess(uid, answer) {
  await type(uid, '请输入您的答案', answer);
  await demo.tap(uid, '我猜');
}

test('a riddle from guesses to the lucky watchers', async () => {
  await demo.quickStart(3);
  await demo.label('watcher1', '一口咬掉牛尾巴').first().waitFor();
  await demo.label('streamer1', '一口咬掉牛尾巴').first().waitFor();

  // The wrong-answer label flashes for a moment: watch every frame for it.
  const flashed = demo.layer('watcher1').evaluate((layer) => new Promise((resolve) => {
    const until = performance.now() + 5000;
    const look = () => {
      const shown = [...layer.querySelectorAll('.k-label')].some((l) => l.textContent === '回答错误' && l.checkVisibility());
      if (shown || performance.now() > until) resolve(shown);
      else requestAnimationFrame(look);
    };
    look();
  }));
  await guess('watcher1', '口');
  const f = await flashed;
  assert.equal(f, true, 'the wrong guess was answered with 回答错误');
  await guess('watcher2', '告');
  await demo.label('watcher2', '恭喜你 猜中啦').first().waitFor();

  await demo.tap('streamer1', '结束互动');
  await demo.label('streamer1', '猜谜已结束').first().waitFor({ timeout: 15000 });
  // 开奖 turns usable once a poll reports a right guesser.
  await demo.tap('streamer1', '开奖');
  await demo.label('streamer1', '抽奖设置').first().waitFor();
  await type('streamer1', '输入奖品名称', '签名照');
  await type('streamer1', '输入抽奖人数', '1');
  // The panel's own 开奖 button, drawn over the board's.
  await demo.label('streamer1', '开奖').last().click({ force: true });

  // Everyone sees the lucky watchers, the watchers with the prize; watcher2
  // (阿星) was the only right guesser, so the only one who can be drawn.
  for (const uid of ['streamer1', 'watcher1', 'watcher2']) {
    await demo.label(uid, '幸运观众').first().waitFor({ timeout: 20000 });
    await demo.label(uid, '阿星').first().waitFor();
  }
  await demo.label('watcher1', '签名照').first().waitFor();
  await demo.label('watcher2', '签名照').first().waitFor();
  await demo.shot('riddle-lucky');
  assert.equal(await demo.label('watcher1', '小鱼').count(), 0, 'a wrong guesser is never drawn');
  assert.deepEqual(demo.sanityProblems(), []);
});
