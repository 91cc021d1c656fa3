// The streamer's history in the rig: after a vote and a riddle with a draw,
// the console's history lists both; the streamer opens the voters of an
// option and the lucky watchers, then seeds a long history and pages a list
// of 300 right guessers to its end.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startDemo } from './harness.mjs';

let demo;
before(async () => { demo = await startDemo({ watchers: 2 }); });
after(async () => { await demo?.stop(); });

const STREAMER = 'streamer1';

// The console layer of the streamer's phone, and a page of it by its tag.
const consoleLayer = () => demo.layer(STREAMER, 'console');
const pageOf = (tag) => consoleLayer().locator(`[data-tag="${tag}"]`);

// Taps the label showing exactly `text` inside the page tagged `tag`.
async function tapIn(tag, text) {
  const target = pageOf(tag).locator('.k-label').getByText(text, { exact: true }).filter({ visible: true }).first();
  await target.waitFor({ state: 'visible', timeout: 15000 });
  await target.click({ force: true });
}
async function seeIn(tag, text) {
  await pageOf(tag).locator('.k-label').getByText(text, { exact: true }).filter({ visible: true }).first()
    .waitFor({ state: 'visible', timeout: 15000 });
}
// The back button of the page tagged `tag`; `below` is the page it reveals.
async function back(tag, below) {
  const arrow = pageOf(tag).locator('[data-asset$=LEFT_ARROW]').filter({ visible: true }).first();
  await arrow.waitFor({ state: 'visible', timeout: 15000 });
  await arrow.click({ force: true });
  await pageOf(tag).waitFor({ state: 'detached', timeout: 15000 });
  if (below) await pageOf(below).waitFor({ state: 'visible', timeout: 15000 });
}
async function switchType(from, to) {
  await tapIn('history', from);
  await tapIn('history_type_selector', to);
}

async function type(uid, hint, text) {
  const field = demo.layer(uid).locator(`input[placeholder="${hint}"]`);
  await field.waitFor();
  await field.fill(text);
  await field.press('Enter');
  await demo.page.waitForTimeout(400);
}

test('the history shows finished interactions and pages their people', async () => {
  // A vote: watcher1 (小鱼) votes 晴天, the streamer ends it.
  await demo.quickStart(1);
  await demo.label('watcher1', '今晚唱哪首').first().waitFor();
  await demo.tap('watcher1', '晴天');
  await demo.label('watcher1', '已投票,感谢你宝贵的一票').first().waitFor();
  await demo.tap(STREAMER, '结束投票');
  await demo.label(STREAMER, '已结束').first().waitFor();

  // A riddle: watcher2 (阿星) guesses right and is drawn.
  await demo.quickStart(3);
  await demo.label('watcher2', '一口咬掉牛尾巴').first().waitFor({ timeout: 15000 });
  await type('watcher2', '请输入您的答案', '告');
  await demo.tap('watcher2', '我猜');
  await demo.label('watcher2', '恭喜你 猜中啦').first().waitFor();
  await demo.tap(STREAMER, '结束互动');
  await demo.label(STREAMER, '猜谜已结束').first().waitFor({ timeout: 15000 });
  await demo.tap(STREAMER, '开奖');
  await demo.label(STREAMER, '抽奖设置').first().waitFor();
  await type(STREAMER, '输入奖品名称', '签名照');
  await type(STREAMER, '输入抽奖人数', '1');
  await demo.label(STREAMER, '开奖').last().click({ force: true });
  await demo.label(STREAMER, '幸运观众').first().waitFor({ timeout: 20000 });

  // The console's history: the vote, then the voters of 晴天.
  await demo.streamer().locator('.page-console').click();
  await demo.label(STREAMER, '历史记录', 'console').first().waitFor({ timeout: 15000 });
  await demo.tap(STREAMER, '历史记录', 'console');
  await tapIn('history', '今晚唱哪首');
  await seeIn('history_vote', '1票');
  await tapIn('history_vote', '晴天');
  await seeIn('history_user_list', '小鱼');
  await demo.shot('history-voters');
  await back('history_user_list', 'history_vote');
  await back('history_vote', 'history');

  // The riddle and its lucky watchers.
  await switchType('投票', '猜谜');
  await tapIn('history', '猜一个字');
  await seeIn('history_riddle', '签名照');
  await tapIn('history_riddle', '查看幸运观众');
  await seeIn('history_user_list', '阿星');
  await back('history_user_list', 'history_riddle');
  await back('history_riddle', 'history');
  await back('history');

  // A long history from the rig's control, paged by hand.
  await demo.page.locator('#seed-history').click();
  await demo.page.locator('#notice', { hasText: '已生成' }).waitFor({ timeout: 60000 });
  await demo.tap(STREAMER, '历史记录', 'console');
  await switchType('投票', '猜谜');
  await tapIn('history', '历史猜谜 #999');
  await tapIn('history_riddle', '查看猜中观众');
  await seeIn('history_user_list', '观众1');
  const list = pageOf('history_user_list_persons');
  const box = await list.boundingBox();
  await demo.page.mouse.move(box.x + box.width / 2, box.y + box.height / 2);
  const end = pageOf('history_user_list').locator('.k-label').getByText('没有更多内容了', { exact: true }).filter({ visible: true });
  for (let step = 0; step < 120 && !(await end.count()); step++) {
    await demo.page.mouse.wheel(0, 1500);
    await demo.page.waitForTimeout(150);
  }
  await end.first().waitFor({ timeout: 15000 });
  // The last row is the 300th right guesser.
  await seeIn('history_user_list', '300');
  await seeIn('history_user_list', '观众300');
  await demo.shot('history-paged');
  assert.deepEqual(demo.sanityProblems(), []);
});
