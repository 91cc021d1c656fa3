// The rig as a developer drives it: fast typing reaches the phone and the
// request whole, labels keep their spaces, a role change brings an account
// of that role, and the bulk-watcher statistics follow the count.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startDemo } from './harness.mjs';

let demo;
before(async () => { demo = await startDemo({ watchers: 2 }); });
after(async () => { await demo?.stop(); });

// The rig's network log of one phone, as the tab keeps it.
function netLog(uid) {
  return demo.page.evaluate((wanted) => {
    const phone = [...window.tulvaRig.state.phones.values()].find((p) => p.el.dataset.uid === wanted);
    return phone.panels.texts('net');
  }, uid);
}

test('text typed with no pause between keys arrives whole', async () => {
  await demo.quickStart(3);
  // Wrong answers both, so each watcher's board stays open for the guess.
  for (const [uid, text] of [['watcher1', 'abcdefgh'], ['watcher2', '签名照口令牛尾巴']]) {
    const field = demo.layer(uid).locator('input[placeholder="请输入您的答案"]');
    await field.waitFor();
    await field.click();
    await field.pressSequentially(text, { delay: 0 });
    // Let every echo of the older text come back before looking.
    await demo.page.waitForTimeout(600);
    assert.equal(await field.inputValue(), text, `${uid}: the field keeps every typed character`);
    await field.press('Enter');
    await demo.page.waitForTimeout(400);
    assert.equal(await field.inputValue(), text, `${uid}: the text survives the keyboard closing`);
    await demo.tap(uid, '我猜');
    await demo.page.waitForFunction(
      ([wanted, typed]) => {
        const phone = [...window.tulvaRig.state.phones.values()].find((p) => p.el.dataset.uid === wanted);
        return phone.panels.texts('net').some((t) => t.startsWith('→') && t.includes(typed));
      },
      [uid, text], { timeout: 10000 },
    ).catch(async () => assert.fail(`${uid}: no request carried ${text}:\n${(await netLog(uid)).join('\n')}`));
  }
  assert.deepEqual(demo.sanityProblems(), []);
});

test('a label keeps its runs of spaces', async () => {
  const { page } = demo;
  const title = 'A          B';
  const created = page.waitForFunction(() => window.tulvaRig.state.lastLottery);
  await page.evaluate((t) => window.tulvaRig.send({
    t: 'admin', command: 'create_lottery',
    form: { roomId: '200', title: t, lotteryMethod: 2, delayMs: 60000, participatePrice: 10, mark: 1, level: 1, winnerAmount: 1 },
  }), title);
  await created;
  // The phone opens the lottery page by itself when the room's lottery starts.
  await demo.layer('watcher1', 'lottery').waitFor({ state: 'attached', timeout: 15000 });
  // innerText is the text as laid out: collapsed spaces would show as one.
  const shown = await demo.layer('watcher1', 'lottery').evaluate((layer, t) => new Promise((resolve) => {
    const until = performance.now() + 10000;
    const look = () => {
      const label = [...layer.querySelectorAll('.k-label .txt')].find((l) => l.textContent === t);
      if (label || performance.now() > until) resolve(label ? label.innerText : null);
      else requestAnimationFrame(look);
    };
    look();
  }), title);
  assert.equal(shown, title);
});

test('the bulk-watcher statistics follow the count, also in a new tab', async () => {
  const { page } = demo;
  const stats = (tab) => tab.locator('#bulk-stats');
  await page.locator('#bulk-count').fill('3');
  await page.locator('#bulk-count').dispatchEvent('change');
  await stats(page).filter({ hasText: /^3 人/ }).waitFor({ timeout: 15000 });
  await page.locator('#bulk-count').fill('0');
  await page.locator('#bulk-count').dispatchEvent('change');
  await stats(page).filter({ hasText: /^0 人 · 点击 0 · 推送 0 · 请求 0$/ }).waitFor({ timeout: 5000 });
  // With no bulk watchers nothing ticks: only the greeting can fill this in.
  const tab = await demo.secondTab();
  await tab.waitForSelector('.phone-card[data-role=streamer]');
  await stats(tab).filter({ hasText: /^0 人 · 点击 0 · 推送 0 · 请求 0$/ }).waitFor({ timeout: 5000 });
  await tab.close();
});

test('a role change takes an account of that role', async () => {
  const { page, seed } = demo;
  const card = page.locator('.phone-card').filter({ has: page.locator('.role-select') }).nth(1);
  const before = await card.evaluate((el) => el.dataset.uid);
  assert.match(before, /^watcher/);
  const watchers = seed.watchers.map((w) => w.uid);
  await card.locator('.role-select').selectOption('streamer');
  // A person looks once the phone has logged in again and is on the broker.
  await page.waitForFunction((el) => el.dataset.role === 'streamer' && el.dataset.mqtt === 'connected', await card.elementHandle(), { timeout: 15000 });
  const asStreamer = await card.evaluate((el) => ({ uid: el.dataset.uid }));
  // streamer1 is on the first phone already: the other streamer, in their room.
  assert.equal(asStreamer.uid, seed.otherStreamer.uid, 'the free streamer account');
  await card.locator('.role-select').selectOption('watcher');
  await page.waitForFunction((el) => el.dataset.role === 'watcher' && el.dataset.mqtt === 'connected', await card.elementHandle(), { timeout: 15000 });
  const asWatcher = await card.evaluate((el) => el.dataset.uid);
  assert.ok(watchers.includes(asWatcher), `${asWatcher} is a seeded watcher`);
  await page.waitForTimeout(1500);
  const refused = await page.evaluate(() => [...window.tulvaRig.state.phones.values()]
    .flatMap((p) => p.panels.texts('events')).filter((t) => t.includes('没有互动权限')));
  assert.deepEqual(refused, [], 'no phone is refused for its role');
  assert.deepEqual(demo.sanityProblems(), []);
});
