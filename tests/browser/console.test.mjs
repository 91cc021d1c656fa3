// The streamer's road through the console on a real service, broker and
// browser: create a vote with two pictured options (real uploads), submit it
// for review, find it locked while under review, have it approved, start it,
// let two watchers vote and end it from the overlay; then, in landscape,
// start one and come back to it through the running row and "继续互动".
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

// The console layer of the streamer's phone and what it shows.
function consoleLayer() { return demo.layer(STREAMER, 'console'); }
function tagged(tag) {
  return consoleLayer().locator(`[data-tag="${tag}"]`).filter({ visible: true });
}
function tapTagged(tag) { return demo.tapAt(tagged(tag).last()); }  // the topmost page's
function shows(text) { return demo.label(STREAMER, text, 'console').first(); }
async function tapText(text) { await demo.tap(STREAMER, text, 'console'); }

function typeInto(tag, text) { return demo.typeInto(STREAMER, tag, text); }

// Opens the picker from an option's picture and chooses a PNG from disk.
async function pickPicture(option, name) {
  const file = join(demo.work, name);
  writeFileSync(file, PNG);
  await tapTagged(`config_vote_pic_${option}`);
  const input = demo.streamer().locator('.picker input[type=file]');
  await input.waitFor({ state: 'attached' });
  await input.setInputFiles(file);
  // The option shows the uploaded picture once the service has it.
  await demo.page.waitForFunction((n) => {
    const box = document.querySelector(`.phone-card[data-role=streamer] .layer[data-page=console] [data-tag="config_vote_pic_${n}"]`);
    return !!box && [...box.querySelectorAll('img')].some((img) => img.src.includes('/cdn/') && !img.src.includes('tulva_icon'));
  }, option, { timeout: 15000 });
}

async function setLayout(layout) {
  await demo.streamer().locator('.layout').selectOption(layout);
  await demo.page.waitForSelector(`.phone-card[data-role=streamer][data-layout=${layout}]`);
  // A console is laid out when it is built: open it anew in this layout.
  const card = demo.streamer();
  if (await card.evaluate((el) => el.dataset.pages.split(' ').includes('console'))) {
    await card.locator('.page-console').click();
    await demo.page.waitForSelector('.phone-card[data-role=streamer]:not([data-pages~=console])');
  }
  await card.locator('.page-console').click();
  await shows('选择互动玩法').waitFor();
}

// A new vote with two pictured options, filled in and submitted.
async function createVote(title, [first, second]) {
  await tapText('投票');
  await shows('官方').waitFor();
  await tapTagged('head_new');
  await shows('投票配置').waitFor();
  await typeInto('config_vote_title', title);
  await typeInto('config_vote_price', '0');
  for (const [n, option] of [[1, first], [2, second]]) {
    if (await tagged(`config_vote_option_${n}`).count() === 0) await tapText('添加选项');
    await typeInto(`config_vote_option_${n}`, option);
    await pickPicture(n, `option-${n}.png`);
  }
}

test('portrait half screen: a reviewed vote from the console to the crowns', async () => {
  const { page } = demo;
  await setLayout('portraitHalf');
  await createVote('周末去哪儿', ['爬山', '看海']);
  await tapTagged('head_right');  // "提交审核": the demo's streamers are reviewed
  await shows('审核中').waitFor();
  await shows('周末去哪儿').waitFor();

  // Under review the vote opens locked: banner, no right text, no start.
  await tapText('周末去哪儿');
  await shows('审核大约需要15分钟,过程中无法编辑').waitFor();
  assert.equal(await tagged('config_vote_title').last().locator('input').isDisabled(), true);
  assert.equal(await shows('开启互动').count(), 0);
  await tapTagged('head_back');

  // The admin's approval, one click in the rig; a pull shows it.
  await demo.streamer().locator('.approve-pending').click();
  await page.locator('#notice', { hasText: '已通过审核 1 个资源' }).waitFor();
  // One pull (the rig pulls after 120 px of upward wheel); rows are tapped
  // once the reload is over, as a row has no data while its list loads.
  const list = tagged('exist_list').last();
  await list.hover();
  await page.mouse.wheel(0, -150);
  await list.locator('.refresh').waitFor({ state: 'hidden' });
  // Official rows read 审核通过 all along; ours no longer reads 审核中.
  await demo.label(STREAMER, '审核中', 'console').waitFor({ state: 'detached' });
  await shows('审核通过').waitFor();

  await tapText('周末去哪儿');
  await tapText('开启互动');
  await page.waitForSelector('.phone-card[data-role=streamer][data-pages~=overlay]:not([data-pages~=console])');
  for (const uid of [STREAMER, 'watcher1', 'watcher2']) await demo.label(uid, '周末去哪儿').first().waitFor();

  await demo.tap('watcher1', '爬山');
  await demo.label('watcher1', '已投票,感谢你宝贵的一票').first().waitFor();
  await demo.tap('watcher2', '看海');
  await demo.label('watcher2', '已投票,感谢你宝贵的一票').first().waitFor();
  // watcher1 voted first: the second vote reaches it only by push.
  await page.waitForFunction(() => {
    const card = document.querySelector('.phone-card[data-uid=watcher1]');
    const texts = [...card.querySelectorAll('.layer[data-page=overlay] .k-label')].map((e) => e.textContent);
    return texts.filter((t) => t === '50%').length >= 2;
  }, null, { timeout: 15000 });

  await demo.tap(STREAMER, '结束投票');
  for (const uid of [STREAMER, 'watcher1', 'watcher2']) await demo.label(uid, '已结束').first().waitFor();
  assert.deepEqual(demo.sanityProblems(), []);
});

test('landscape: start from the console, then continue the running vote', async () => {
  const { page } = demo;
  await setLayout('landscape');
  await createVote('今晚吃什么', ['火锅', '烧烤']);
  await tapTagged('head_right');
  await shows('今晚吃什么').waitFor();
  await demo.streamer().locator('.approve-pending').click();
  await page.locator('#notice', { hasText: '已通过审核 1 个资源' }).waitFor();
  await tapTagged('head_back');
  await tapText('投票');
  await tagged('exist_list').last().locator('.refresh').waitFor({ state: 'hidden' });
  await shows('今晚吃什么').waitFor();
  assert.equal(await demo.label(STREAMER, '审核中', 'console').count(), 0);
  await tapText('今晚吃什么');
  await tapText('开启互动');
  await page.waitForSelector('.phone-card[data-role=streamer][data-pages~=overlay]:not([data-pages~=console])');
  await demo.label('watcher1', '今晚吃什么').first().waitFor();

  // Back in the console, the running row reopens the vote; "继续互动" hands
  // the running tag to the overlay without a request.
  await demo.streamer().locator('.page-console').click();
  await tapText('互动正在进行中');
  await shows('继续互动').waitFor();
  await demo.streamer().locator('.tab-net').click();
  const publishes = () => demo.streamer().locator('.panel-net .entry', { hasText: 'hy_tag/post_specific' }).count();
  const before = await publishes();
  await tapText('继续互动');
  await page.waitForSelector('.phone-card[data-role=streamer][data-pages~=overlay]:not([data-pages~=console])');
  assert.equal(await publishes(), before, 'continuing publishes nothing');
  await demo.label(STREAMER, '今晚吃什么').first().waitFor();
  await demo.tap('watcher1', '火锅');
  await demo.label('watcher1', '已投票,感谢你宝贵的一票').first().waitFor();
  await demo.tap(STREAMER, '结束投票');
  await demo.label('watcher1', '已结束').first().waitFor();
  assert.deepEqual(demo.sanityProblems(), []);
});
