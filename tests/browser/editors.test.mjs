// The riddle and like editors on a real service, broker and browser: each
// resource is made in the console, submitted, approved in the rig, started,
// and then played by two watchers until the streamer sees the outcome.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { startDemo } from './harness.mjs';

// A 2×2 PNG, so the service's picture check sees a real PNG.
const PNG = Buffer.from(
  'iVBORw0KGgoAAAANSUhEUgAAAAIAAAACCAIAAAD91JpzAAAAFklEQVR4nGP4z8DAwMDAxMDAwMDAAAANHQEDasKb6QAAAABJRU5ErkJggg==',
  'base64');

let demo;
before(async () => { demo = await startDemo({ watchers: 2, seedAudit: 2 }); });
after(async () => { await demo?.stop(); });

const STREAMER = 'streamer1';
const EVERYONE = [STREAMER, 'watcher1', 'watcher2'];

function consoleLayer() { return demo.layer(STREAMER, 'console'); }
function tagged(tag) {
  return consoleLayer().locator(`[data-tag="${tag}"]`).filter({ visible: true });
}
function tapTagged(tag) { return demo.tapAt(tagged(tag).last()); }  // the topmost page's
function shows(text) { return demo.label(STREAMER, text, 'console').first(); }
async function tapText(text) { await demo.tap(STREAMER, text, 'console'); }

function typeInto(tag, text) { return demo.typeInto(STREAMER, tag, text); }

// Types into an overlay field with this hint and closes the keyboard; the
// board slides back down, so the next tap waits for it to come to rest.
async function typeOverlay(uid, hint, text) {
  const field = demo.layer(uid).locator(`input[placeholder="${hint}"]`);
  await field.waitFor();
  await field.fill(text);
  await field.press('Enter');
  await demo.page.waitForTimeout(400);
}

async function openConsole() {
  const card = demo.streamer();
  if (!(await card.evaluate((el) => el.dataset.pages.split(' ').includes('console')))) {
    await card.locator('.page-console').click();
  }
  await shows('选择互动玩法').waitFor();
}

// Opens the list of one kind and a new editor on it.
async function newResource(kind, editorTitle) {
  await openConsole();
  await tapText(kind);
  await tagged('exist_list').last().locator('.refresh').waitFor({ state: 'hidden' });
  await tapTagged('head_new');
  await shows(editorTitle).waitFor();
}

// Submits the open editor, approves it in the rig, and starts it from its
// row once the list has it as approved.
async function submitApproveStart(kind, title) {
  const { page } = demo;
  await tapTagged('head_right');  // "提交审核": the demo's streamers are reviewed
  await shows(title).waitFor();
  await demo.streamer().locator('.approve-pending').click();
  await page.locator('#notice', { hasText: '已通过审核 1 个资源' }).waitFor();
  await tapTagged('head_back');
  await tapText(kind);
  await tagged('exist_list').last().locator('.refresh').waitFor({ state: 'hidden' });
  await shows(title).waitFor();
  assert.equal(await demo.label(STREAMER, '审核中', 'console').count(), 0, 'the approved row no longer reads 审核中');
  await tapText(title);
  await tapText('开启互动');
  await page.waitForSelector('.phone-card[data-role=streamer][data-pages~=overlay]:not([data-pages~=console])');
}

test('a riddle made in the console: guesses, the end and the draw', async () => {
  await newResource(/^猜字谜$/, '猜字谜配置');
  await typeInto('config_riddle_title', '牛儿丢了尾巴');
  await typeInto('config_riddle_answer', '告');
  await typeInto('config_riddle_tip', '打一字');
  await typeInto('config_riddle_price', '0');
  await submitApproveStart(/^猜字谜$/, '牛儿丢了尾巴');
  for (const uid of EVERYONE) await demo.label(uid, '牛儿丢了尾巴').first().waitFor();
  await demo.label('watcher1', '打一字').first().waitFor();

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
  await typeOverlay('watcher1', '请输入您的答案', '口');
  await demo.tap('watcher1', '我猜');
  assert.equal(await flashed, true, 'the wrong guess was answered with 回答错误');
  await typeOverlay('watcher2', '请输入您的答案', '告');
  await demo.tap('watcher2', '我猜');
  await demo.label('watcher2', '恭喜你 猜中啦').first().waitFor();

  await demo.tap(STREAMER, '结束互动');
  await demo.label(STREAMER, '猜谜已结束').first().waitFor({ timeout: 15000 });
  await demo.tap(STREAMER, '开奖');
  await demo.label(STREAMER, '抽奖设置').first().waitFor();
  await typeOverlay(STREAMER, '输入奖品名称', '签名照');
  await typeOverlay(STREAMER, '输入抽奖人数', '1');
  await demo.label(STREAMER, '开奖').last().click({ force: true });  // the panel's, over the board's

  // watcher2 (阿星) was the only right guesser, so the only one drawn.
  for (const uid of EVERYONE) {
    await demo.label(uid, '幸运观众').first().waitFor({ timeout: 20000 });
    await demo.label(uid, '阿星').first().waitFor();
  }
  assert.equal(await demo.label('watcher1', '小鱼').count(), 0, 'a wrong guesser is never drawn');
  assert.deepEqual(demo.sanityProblems(), []);
});

test('a like drive with an uploaded picture: taps add up on the streamer', async () => {
  const { page } = demo;
  await newResource(/^点赞$/, '点赞配置');
  await typeInto('config_like_title', '给主播加油');
  const file = join(demo.work, 'like.png');
  writeFileSync(file, PNG);
  await tapTagged('config_like_pic');
  const input = demo.streamer().locator('.picker input[type=file]');
  await input.waitFor({ state: 'attached' });
  await input.setInputFiles(file);
  // The row shows the uploaded picture once the service has it.
  await page.waitForFunction(() => {
    const box = document.querySelector('.phone-card[data-role=streamer] .layer[data-page=console] [data-tag="config_like_pic"]');
    return !!box && [...box.querySelectorAll('img')].some((img) => img.src.includes('/cdn/') && !img.src.includes('tulva_'));
  }, null, { timeout: 15000 });
  await submitApproveStart(/^点赞$/, '给主播加油');

  const heart = (uid) => demo.images(uid, 'TULVA_FAVOR_BUTTON').first();
  await heart('watcher1').waitFor();
  await heart('watcher2').waitFor();
  await demo.images(STREAMER, 'TULVA_LIKE_STOP').first().waitFor();
  const tapHeart = async (uid, times) => { for (let i = 0; i < times; i++) await heart(uid).click({ force: true }); };
  await Promise.all([tapHeart('watcher1', 3), tapHeart('watcher2', 4)]);
  await demo.label('watcher1', /^3$/).first().waitFor();
  await demo.label('watcher2', /^4$/).first().waitFor();
  // Batches go out 2 s after the last tap; the total arrives by push or poll.
  await demo.label(STREAMER, /^7$/).first().waitFor({ timeout: 15000 });

  await demo.images(STREAMER, 'TULVA_LIKE_STOP').first().click({ force: true });
  for (const uid of EVERYONE) await demo.label(uid, '点赞已结束').first().waitFor({ timeout: 15000 });
  assert.equal(await demo.label(STREAMER, /^7$/).count() > 0, true, 'the total stays at the taps after the stop');
  assert.deepEqual(demo.sanityProblems(), []);
});
