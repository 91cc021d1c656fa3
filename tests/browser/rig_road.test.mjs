// What a person meets using the rig by hand: two toasts at once are both
// readable, the events panel carries hit-testing lines only while the
// inspector is open, the zoom survives a reload, an iPhone in portrait full
// screen shows no empty strip over its page, a platform switch keeps the
// streamer's running overlay, an iOS row drags open to its delete button
// and a hold on Android shows that it is a long press.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startDemo } from './harness.mjs';

let demo;
before(async () => { demo = await startDemo({ watchers: 1 }); });
after(async () => { await demo?.stop(); });

const STREAMER = 'streamer1';
const streamerId = () => demo.streamer().evaluate((el) => Number(el.dataset.phone));
const box = (locator) => locator.evaluate((el) => { const r = el.getBoundingClientRect(); return { x: r.x, y: r.y, w: r.width, h: r.height }; });
const eventTexts = (uid) => demo.page.evaluate((wanted) => {
  const phone = [...window.tulvaRig.state.phones.values()].find((p) => p.el.dataset.uid === wanted);
  return phone.panels.texts('events');
}, uid);

async function openVoteList(os) {
  const card = demo.streamer();
  if ((await card.getAttribute('data-os')) !== os) {
    await card.locator('select.os').selectOption(os);
    await demo.page.waitForSelector(`.phone-card[data-role=streamer][data-os=${os}][data-pages~=console]`);
  }
  await demo.label(STREAMER, '选择互动玩法', 'console').first().waitFor();
  await demo.tap(STREAMER, '投票', 'console');
  await demo.label(STREAMER, '官方', 'console').first().waitFor();
}

test('two toasts shown together are drawn apart, each whole', async () => {
  const id = await streamerId();
  // With nothing running, each 继续互动 toasts 当前没有进行中的互动.
  await demo.page.evaluate((phone) => { window.tulvaRig.send({ t: 'continue', phone }); window.tulvaRig.send({ t: 'continue', phone }); }, id);
  const toasts = demo.streamer().locator('.toast');
  await demo.page.waitForFunction(() => document.querySelectorAll('.phone-card[data-role=streamer] .toast').length === 2);
  const [a, b] = [await box(toasts.nth(0)), await box(toasts.nth(1))];
  const overlap = Math.min(a.y + a.h, b.y + b.h) - Math.max(a.y, b.y);
  assert.ok(overlap <= 0, `the toasts overlap by ${overlap}px`);
});

test('hit-testing lines appear in the events only while the inspector is open, and say what was hit', async () => {
  await demo.tap(STREAMER, '投票', 'console');
  await demo.label(STREAMER, '官方', 'console').first().waitFor();
  await demo.page.waitForTimeout(300);
  assert.deepEqual((await eventTexts(STREAMER)).filter((t) => t.startsWith('hit') || t.startsWith('命中')), []);
  await demo.streamer().locator('button.inspect').click();
  await demo.page.waitForTimeout(300);  // the rig hears the panel state
  await demo.tap(STREAMER, '官方', 'console');
  await demo.page.waitForFunction(() => {
    const phone = [...window.tulvaRig.state.phones.values()].find((p) => p.el.dataset.role === 'streamer');
    return phone.panels.texts('events').some((t) => /^命中测试: 点击 #\d+ → #\d+ \w+/.test(t));
  }, null, { timeout: 5000 });
  await demo.streamer().locator('button.inspect').click();
  await demo.streamer().locator('.page-console').click();
  await demo.page.waitForSelector('.phone-card[data-role=streamer]:not([data-pages~=console])');
  await demo.streamer().locator('.page-console').click();
});

test('the zoom chosen stays across a reload', async () => {
  await demo.page.locator('#zoom').selectOption('0.9');
  await demo.page.reload();
  await demo.page.waitForSelector('.phone-card[data-role=streamer][data-mqtt=connected]');
  assert.equal(await demo.page.locator('#zoom').inputValue(), '0.9');
  const zoom = await demo.page.evaluate(() => getComputedStyle(document.documentElement).getPropertyValue('--zoom').trim());
  assert.equal(zoom, '0.9');
});

test('an iPhone in portrait full screen draws its status bar over the strip the console leaves for it', async () => {
  const card = demo.streamer();
  await card.locator('select.layout').selectOption('portraitFull');
  await demo.page.waitForSelector('.phone-card[data-role=streamer][data-layout=portraitFull]');
  await card.locator('.page-console').click();
  await demo.page.waitForSelector('.phone-card[data-role=streamer]:not([data-pages~=console])');
  await card.locator('.page-console').click();
  await demo.label(STREAMER, '选择互动玩法', 'console').first().waitFor();
  const screen = await box(card.locator('.screen'));
  const bar = await box(card.locator('.status-bar'));
  const title = await box(demo.label(STREAMER, '选择互动玩法', 'console').first());
  assert.ok(bar.y >= screen.y - 1 && bar.y + bar.h <= title.y + 1, `the bar (${bar.y}..${bar.y + bar.h}) lies over the page's top, above the header (${title.y}); screen at ${screen.y}`);
  await card.locator('select.layout').selectOption('portraitHalf');
  await demo.page.waitForSelector('.phone-card[data-role=streamer][data-layout=portraitHalf]');
  const half = await box(card.locator('.screen'));
  const halfBar = await box(card.locator('.status-bar'));
  assert.ok(halfBar.y + halfBar.h <= half.y + 1, 'outside portrait full screen the bar stays above the page');
});

test('switching the streamer\'s platform keeps the running overlay', async () => {
  await demo.quickStart(1);
  await demo.page.waitForSelector('.phone-card[data-role=streamer][data-pages~=overlay]', { timeout: 15000 });
  await demo.label(STREAMER, '结束投票').first().waitFor({ timeout: 15000 });
  await demo.streamer().locator('select.os').selectOption('android');
  await demo.page.waitForSelector('.phone-card[data-role=streamer][data-os=android][data-mqtt=connected]');
  await demo.label(STREAMER, '结束投票').first().waitFor({ timeout: 15000 });
  assert.equal(await demo.streamer().getAttribute('data-pages'), 'overlay', 'the console stays closed, as the start left it');
});

test('on iOS a row dragged to the left shows 删除 instead of opening; on Android a hold shows its hint', async () => {
  const { page } = demo;
  const card = demo.streamer();
  if (!(await card.getAttribute('data-pages')).includes('console')) await card.locator('.page-console').click();
  await openVoteList('ios');
  const layer = demo.layer(STREAMER, 'console');
  const row = layer.locator('[data-tag=exist_row]').filter({ visible: true }).first();
  const strip = layer.locator('[data-tag=exist_row_strip]').filter({ visible: true }).first();
  const button = strip.locator('[data-tag=exist_delete]');
  const r = await box(row);
  const stripBox = await box(strip);
  assert.ok((await box(button)).x >= stripBox.x + stripBox.w - 1, 'the delete button starts beyond the row');
  await page.mouse.move(r.x + r.w * 0.8, r.y + r.h / 2);
  await page.mouse.down();
  for (let step = 1; step <= 10; step++) await page.mouse.move(r.x + r.w * 0.8 - step * 12, r.y + r.h / 2);
  assert.ok(await card.locator('.gesture-hint').isVisible(), 'a drag shows its hint');
  await page.mouse.up();
  // Let go past half way, the row snaps open: the whole button shows.
  await page.waitForFunction(() => {
    const strip = document.querySelector('.phone-card[data-role=streamer] .layer[data-page=console] [data-tag=exist_row_strip]');
    const button = strip?.querySelector('[data-tag=exist_delete]');
    if (!button) return false;
    const s = strip.getBoundingClientRect();
    const b = button.getBoundingClientRect();
    return Math.abs(b.x + b.width - (s.x + s.width)) < 1.5;
  }, null, { timeout: 5000 });
  assert.equal(await demo.label(STREAMER, '投票配置', 'console').count(), 0, 'the drag opened no editor');

  await card.locator('.page-console').click();
  await page.waitForSelector('.phone-card[data-role=streamer]:not([data-pages~=console])');
  await card.locator('.page-console').click();
  await openVoteList('android');
  const held = await box(layer.locator('[data-tag=exist_row]').filter({ visible: true }).first());
  await page.mouse.move(held.x + held.w / 2, held.y + held.h / 2);
  await page.mouse.down();
  const hint = card.locator('.gesture-hint.holding');
  await hint.waitFor({ timeout: 1000 });
  await page.waitForTimeout(700);
  assert.equal(await hint.count(), 0, 'the hint goes once the long press has fired');
  await page.mouse.up();
  await page.waitForTimeout(300);
  assert.equal(await demo.label(STREAMER, '投票配置', 'console').count(), 0, 'a long press is no tap');
  assert.deepEqual(demo.sanityProblems(), []);
});
