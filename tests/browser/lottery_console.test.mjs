// A lottery's whole road on a real service, broker and browser: made, saved
// and started from the console; one watcher refused, one taking part and
// charged exactly once; the streamer's draw shown on every phone with the
// winner congratulated; and the record in the history.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startDemo } from './harness.mjs';

let demo;
before(async () => { demo = await startDemo({ watchers: 3 }); });
after(async () => { await demo?.stop(); });

const STREAMER = 'streamer1';
const consoleLayer = () => demo.layer(STREAMER, 'console');
const tagged = (tag) => consoleLayer().locator(`[data-tag="${tag}"]`).filter({ visible: true });
function tapTagged(tag) { return demo.tapAt(tagged(tag).last()); }  // the topmost page's
function typeInto(tag, text) { return demo.typeInto(STREAMER, tag, text); }
const onLottery = (uid, text) => demo.label(uid, text, 'lottery').first();
const pageOf = (tag) => consoleLayer().locator(`[data-tag="${tag}"]`);
async function openConsole() {
  const card = demo.streamer();
  if (!(await card.evaluate((el) => el.dataset.pages.split(' ').includes('console')))) {
    await card.locator('.page-console').click();
  }
  await demo.label(STREAMER, '选择互动玩法', 'console').first().waitFor();
}
async function tapIn(tag, text) {
  const target = pageOf(tag).locator('.k-label').getByText(text, { exact: true }).filter({ visible: true }).first();
  await target.waitFor({ state: 'visible', timeout: 15000 });
  await target.click({ force: true });
}

// What the service says of a watcher's lottery: its balance and whether it is in.
async function seenBy(uid) {
  const login = await fetch(`${demo.serviceUrl}/dev/login`, {
    method: 'POST', headers: { 'content-type': 'application/x-www-form-urlencoded' }, body: `uid=${uid}`,
  }).then((r) => r.json());
  const session = `Session ${login.data.session}`;
  const draw = await fetch(`${demo.serviceUrl}/tulva/draw`, { headers: { authorization: session } }).then((r) => r.json());
  return { session, ...draw.data };
}

test('a lottery made in the console, taken part in, drawn and remembered', async () => {
  const { page } = demo;
  await openConsole();
  await demo.tap(STREAMER, /^抽奖$/, 'console');
  await tagged('exist_list').last().locator('.refresh').waitFor({ state: 'hidden' });
  await tapTagged('head_new');
  await demo.label(STREAMER, '抽奖配置', 'console').first().waitFor();
  await typeInto('config_draw_title', '新春福袋');
  await typeInto('config_draw_price', '10');
  await tapTagged('config_draw_condition_kind');
  await demo.tap(STREAMER, '平台等级', 'console');
  await tapTagged('head_right');  // 保存: the seeded streamer is not reviewed
  await demo.label(STREAMER, '新春福袋', 'console').first().waitFor();
  await demo.tap(STREAMER, '新春福袋', 'console');
  await demo.tap(STREAMER, '开启互动', 'console');

  // The start reaches every phone by push, and each opens the lottery page.
  for (const uid of [STREAMER, 'watcher1', 'watcher2', 'watcher3']) {
    await onLottery(uid, '新春福袋').waitFor({ timeout: 15000 });
  }
  const before = await seenBy('watcher1');
  assert.equal(before.currentMoney, 500);
  assert.match(before.drawCommitment, /^[0-9a-f]{64}$/, 'the draw is committed to at the start');

  // watcher3 (level 2) is refused by the page; watcher1 takes part.
  await demo.images('watcher3', 'TULVA_DRAW_ENABLE', 'lottery').first().click({ force: true });
  await onLottery('watcher3', '等级未达到3级,无法参与抽奖').waitFor();
  await demo.images('watcher1', 'TULVA_DRAW_ENABLE', 'lottery').first().click({ force: true });
  await onLottery('watcher1', '等待主播开奖,请稍后...').waitFor();
  await demo.images('watcher1', 'TULVA_DRAW_DISABLE', 'lottery').first().click({ force: true });
  let after = await seenBy('watcher1');
  for (let i = 0; i < 60 && after.isParticipated !== true; i++) {
    await page.waitForTimeout(250);
    after = await seenBy('watcher1');
  }
  assert.equal(after.isParticipated, true);
  assert.equal(after.currentMoney, 490, 'charged the price once');
  assert.equal(after.payCurrency, 1, 'one watcher really took part');
  // Asking again, as a second phone or a retry would, is refused and costs nothing.
  const again = await fetch(`${demo.serviceUrl}/api/v2/hy_streamer_tag/post_participate`, {
    method: 'POST',
    headers: { 'content-type': 'application/x-www-form-urlencoded', authorization: after.session },
    body: new URLSearchParams({ _id: after._id, uid: 'watcher1', platformId: '100', roomId: '200' }).toString(),
  }).then((r) => r.json());
  assert.equal(again.msg, '你已参与抽奖,请等待开奖');
  assert.equal((await seenBy('watcher1')).currentMoney, 490, 'still charged exactly once');
  assert.equal((await seenBy('watcher3')).isParticipated, false);

  // The streamer draws; every phone shows the winner, who is congratulated.
  await demo.images(STREAMER, 'TULVA_DRAW_LOTTERY', 'lottery').first().click({ force: true });
  for (const uid of [STREAMER, 'watcher1', 'watcher2', 'watcher3']) {
    await onLottery(uid, '小鱼 获奖').waitFor({ timeout: 15000 });
  }
  await onLottery('watcher1', '恭喜!你中奖了~').waitFor();
  await onLottery('watcher2', '抱歉!你与奖品擦肩而过~').waitFor();
  await onLottery('watcher3', '抱歉!你与奖品擦肩而过~').waitFor();
  const proof = await fetch(`${demo.serviceUrl}/tulva/draw_proof?_id=${after._id}`).then((r) => r.json());
  assert.deepEqual(proof.data.proof.winners, ['watcher1']);
  assert.deepEqual(proof.data.proof.participants, ['watcher1']);
  await demo.shot('lottery-console-winners');

  // The history lists the lottery with what happened.
  await openConsole();
  await demo.tap(STREAMER, '历史记录', 'console');
  await tapIn('history', '投票');
  await tapIn('history_type_selector', '抽奖');
  await tapIn('history', '新春福袋');
  await pageOf('history_draw').locator('.k-label').getByText('参与人数', { exact: true }).first().waitFor();
  const record = await pageOf('history_draw').locator('.k-label').allTextContents();
  assert.ok(record.includes('新春福袋'), record.join('|'));
  assert.deepEqual(record.filter((t) => t === '1').length, 2, `one participant, one winner: ${record.join('|')}`);
  await tapIn('history_draw', '查看中奖名单');
  await pageOf('history_user_list').locator('.k-label').getByText('小鱼', { exact: true }).first().waitFor({ timeout: 15000 });
  assert.deepEqual(demo.sanityProblems(), []);
});
