// The rig as a developer's tool: faults by name per endpoint, the log the
// rig keeps for every tab, panels that can be read while traffic flows, the
// push console and replies answered by hand.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startDemo } from './harness.mjs';

const VOTE = 'api/v2/hy_streamer_tag/post_participate';

let demo;
before(async () => { demo = await startDemo({ watchers: 2 }); });
after(async () => { await demo?.stop(); });

function netEntries(uid, page = demo.page) {
  return page.locator(`.phone-card[data-uid="${uid}"]`).evaluate((card) => {
    card.querySelector('.tab-net').click();
    return [...card.querySelectorAll('.panel-net .entry')].map((e) => e.textContent);
  });
}

async function setFault(uid, endpoint, fault) {
  const card = demo.phone(uid);
  await card.locator('.fault-endpoint').fill(endpoint);
  await card.locator('select.fault').selectOption(fault);
  await demo.page.waitForSelector(`.phone-card[data-uid="${uid}"] .fault-rule[data-fault="${fault}"][data-endpoint="${endpoint}"]`);
}

async function clearFault(uid, endpoint) {
  await demo.phone(uid).locator(`.fault-rule[data-endpoint="${endpoint}"] .clear-rule`).click();
  await demo.page.waitForSelector(`.phone-card[data-uid="${uid}"] .fault-rule[data-endpoint="${endpoint}"]`, { state: 'detached' });
}

// The service's own counts of the running vote, asked as a watcher would.
async function serviceVoteCounts(tagId) {
  const reply = await fetch(`${demo.serviceUrl}/api/v2/hy_streamer_tag/get_specific`, {
    method: 'POST',
    headers: { 'Content-Type': 'application/x-www-form-urlencoded' },
    body: new URLSearchParams({ _id: tagId }),
  });
  const envelope = await reply.json();
  return envelope.data.options.map((o) => o.count ?? 0);
}

async function runningVoteId() {
  return demo.page.evaluate(() => {
    const create = window.tulvaRig.trace.findLast((m) => m.t === 'event' && m.kind === 'push' && /hy_CreateStreamerTag/.test(m.payload));
    return JSON.parse(create.payload).msg._id;
  });
}

async function until(check, what, ms = 10000) {
  const deadline = Date.now() + ms;
  while (!(await check())) {
    if (Date.now() > deadline) assert.fail(`timed out waiting for ${what}`);
    await new Promise((r) => setTimeout(r, 100));
  }
}

test('a reloaded tab shows every phone\'s start-up requests, with times, whole JSON and filters', async () => {
  await demo.quickStart(1);
  await demo.label('watcher1', '今晚唱哪首').first().waitFor();
  await demo.label('watcher2', '今晚唱哪首').first().waitFor();
  const tab = await demo.secondTab();
  await tab.waitForSelector('.phone-card[data-uid=watcher1][data-mqtt=connected]');
  await tab.reload();
  await tab.waitForSelector('.phone-card[data-uid=watcher1]');
  for (const uid of ['streamer1', 'watcher1', 'watcher2']) {
    await until(async () => (await netEntries(uid, tab)).some((t) => t.startsWith('→') && t.includes('dev/login')), `${uid}'s login in the reloaded tab`);
  }
  const card = tab.locator('.phone-card[data-uid=watcher1]');
  const first = card.locator('.panel-net .entry').first();
  assert.match(await first.getAttribute('data-time'), /^([01]\d|2[0-3]):[0-5]\d:[0-5]\d\.\d{3}$/, '24-hour local time');

  // A GET shows its query once.
  const gets = (await netEntries('watcher1', tab)).filter((t) => t.includes('GET') && t.includes('?'));
  assert.ok(gets.length > 0, 'the watcher fetched something by GET');
  for (const text of gets) assert.equal(text.split('?').length - 1, 1, text);

  await demo.shot('panels-reloaded');
  // The watcher's tag-list reply expands to its whole JSON, body unfolded.
  const reply = card.locator('.panel-net .entry.rep', { hasText: '"cdn"' }).first();
  await reply.click();
  const shown = JSON.parse(await reply.locator('pre.json').innerText());
  assert.equal(shown.entry.status, 200);
  assert.ok(Array.isArray(shown.entry.body.data.cdn), 'the body is shown as the JSON it carries');
  assert.equal(shown.request.endpoint, 'api/v2/hy_streamer_tag/get_list', 'a reply shows with its request');
  await tab.context().grantPermissions(['clipboard-read', 'clipboard-write']);
  await reply.locator('.copy').click();
  assert.deepEqual(JSON.parse(await tab.evaluate(() => navigator.clipboard.readText())), shown, 'copied whole');

  // Filtering by endpoint hides every other endpoint; by text, every other entry.
  await card.locator('.endpoint-filter').selectOption('dev/login');
  const visible = await card.locator('.panel-net .entry:not([hidden])').allTextContents();
  assert.ok(visible.length >= 2 && visible.every((t) => t.includes('#1 ')), visible.join('\n'));
  await card.locator('.tab-push').click();
  assert.ok(await card.locator('.panel-push .entry:not([hidden])').count() > 0, 'the endpoint filter is the network panel\'s own');
  await card.locator('.tab-net').click();
  await card.locator('.endpoint-filter').selectOption('');
  await card.locator('.filter').fill('hy_streamer_tag/get_list');
  const matching = await card.locator('.panel-net .entry:not([hidden])').allTextContents();
  assert.ok(matching.length >= 1 && matching.every((t) => !t.includes('dev/login')), matching.join('\n'));
  await card.locator('.filter').fill('');
  await card.locator('.clear').click();
  assert.equal(await card.locator('.panel-net .entry').count(), 0);
  await tab.close();
  assert.deepEqual(demo.sanityProblems(), []);
});

test('a panel scrolled up stays where it is while entries arrive, and keeps an expanded entry', async () => {
  // The streamer's vote refreshes its counts every 10 s.
  const card = demo.streamer();
  await card.locator('.tab-net').click();
  const body = card.locator('.panel-net');
  await until(async () => (await body.evaluate((b) => b.scrollHeight > b.clientHeight + 40)), 'a panel taller than its box', 30000);
  await card.locator('.panel-net .entry').first().click();
  await body.evaluate((b) => { b.scrollTop = 0; });
  // A person selects part of the second entry to copy it.
  const selected = await body.evaluate((b) => {
    const range = document.createRange();
    range.selectNodeContents(b.children[1].querySelector('.summary'));
    getSelection().removeAllRanges();
    getSelection().addRange(range);
    return String(getSelection());
  });
  const before = await card.locator('.panel-net .entry').count();
  await until(async () => (await card.locator('.panel-net .entry').count()) > before, 'new entries', 25000);
  assert.equal(await body.evaluate((b) => b.scrollTop), 0, 'the panel did not jump');
  assert.equal(await card.locator('.panel-net .entry').first().locator('pre.json').count(), 1, 'the expanded entry stays open');
  assert.equal(await demo.page.evaluate(() => String(getSelection())), selected, 'the selection is kept');
  await demo.page.evaluate(() => getSelection().removeAllRanges());
  // At the bottom, the panel follows what arrives.
  await body.evaluate((b) => { b.scrollTop = b.scrollHeight; });
  const count = await card.locator('.panel-net .entry').count();
  await until(async () => (await card.locator('.panel-net .entry').count()) > count, 'newer entries', 25000);
  assert.ok(await body.evaluate((b) => b.scrollTop + b.clientHeight >= b.scrollHeight - 4), 'followed to the bottom');
});

test('a lost vote lets the phone vote again and the service keeps one vote; a hung one leaves the phone waiting', async () => {
  await demo.label('watcher2', '免费投票').first().waitFor();
  const tagId = await runningVoteId();
  await setFault('watcher1', VOTE, 'lost');
  await demo.tap('watcher1', '晴天');
  await until(async () => (await netEntries('watcher1')).some((t) => t.startsWith('←') && t.includes('[lost]')), 'the lost reply');
  assert.equal(await demo.label('watcher1', '免费投票').count(), 1, 'the phone still offers its vote');
  assert.deepEqual(await serviceVoteCounts(tagId), [1, 0, 0], 'the service did the work');

  await clearFault('watcher1', VOTE);
  await demo.tap('watcher1', '晴天');
  await until(async () => (await netEntries('watcher1')).filter((t) => t.startsWith('→') && t.includes('post_participate')).length === 2, 'the second vote');
  await until(async () => (await netEntries('watcher1')).filter((t) => t.startsWith('←') && t.includes('#') && !t.includes('[lost]')).length > 0, 'its reply');
  await demo.page.waitForTimeout(500);
  assert.deepEqual(await serviceVoteCounts(tagId), [1, 0, 0], 'still one vote');

  await setFault('watcher2', VOTE, 'hang');
  await demo.tap('watcher2', '稻香');
  await until(async () => (await netEntries('watcher2')).some((t) => t.includes('[hung]')), 'the hung reply');
  await demo.tap('watcher2', '稻香');
  await demo.page.waitForTimeout(1000);
  const votes = (await netEntries('watcher2')).filter((t) => t.startsWith('→') && t.includes('post_participate'));
  assert.equal(votes.length, 1, 'the phone is still waiting for its first vote');
  assert.equal(await demo.label('watcher2', '已投票,感谢你宝贵的一票').count(), 0);
  assert.deepEqual(await serviceVoteCounts(tagId), [1, 1, 0]);
  // Closing the page ends the wait.
  await demo.phone('watcher2').locator('.page-overlay').click();
  await until(async () => (await netEntries('watcher2')).some((t) => t.includes('[dropped: overlay closed]')), 'the hung request dropped with its page');
  await clearFault('watcher2', VOTE);
  await demo.phone('watcher2').locator('.page-overlay').click();
  await demo.label('watcher2', '今晚唱哪首').first().waitFor();
  assert.deepEqual(demo.sanityProblems(), []);
});

test('a held vote is answered by hand and the phone shows that answer; a released one reaches the service', async () => {
  const tagId = await runningVoteId();
  // A new watcher who has not voted.
  await demo.page.locator('#add-watcher').click();
  const card = demo.phone('watcher3');
  await card.waitFor();
  await demo.label('watcher3', '免费投票').first().waitFor({ timeout: 15000 });
  await setFault('watcher3', VOTE, 'hold');
  await demo.tap('watcher3', '晴天');
  const form = card.locator('.panel-net .held-form');
  await form.waitFor();
  await demo.shot('panels-held-request');
  await form.locator('.held-body').fill('{"status":0,"msg":"","data":{"options":[{"count":7},{"count":3},{"count":0}]}}');
  await form.locator('.held-send').click();
  await demo.label('watcher3', '已投票,感谢你宝贵的一票').first().waitFor();
  await form.waitFor({ state: 'detached' });
  assert.ok((await netEntries('watcher3')).some((t) => t.includes('[answered by hand]') && t.includes('"count":7')));
  assert.deepEqual(await serviceVoteCounts(tagId), [1, 1, 0], 'the service never saw the held vote');

  // A second watcher's held vote released to the service.
  await demo.page.locator('#add-watcher').click();
  await demo.label('watcher4', '免费投票').first().waitFor({ timeout: 15000 });
  // A fault can be chosen from an expanded request in 网络 too.
  const card4 = demo.phone('watcher4');
  await card4.locator('.tab-net').click();
  await card4.locator('.endpoint-filter').selectOption('api/v2/hy_streamer_tag/get_specific');
  await card4.locator('.panel-net .entry.req:not([hidden])').first().click();
  await card4.locator('.entry-faults .set-fault-hang').click();
  await card4.locator('.endpoint-filter').selectOption('');
  await demo.page.waitForSelector('.phone-card[data-uid=watcher4] .fault-rule[data-fault=hang][data-endpoint="api/v2/hy_streamer_tag/get_specific"]');
  await clearFault('watcher4', 'api/v2/hy_streamer_tag/get_specific');
  await setFault('watcher4', VOTE, 'hold');
  await demo.tap('watcher4', '晴天');
  await demo.phone('watcher4').locator('.panel-net .held-form .held-release').click();
  await demo.label('watcher4', '已投票,感谢你宝贵的一票').first().waitFor();
  assert.deepEqual(await serviceVoteCounts(tagId), [2, 1, 0]);
  assert.deepEqual(demo.sanityProblems(), []);
});

test('the push console publishes to the whole room or to one phone only', async () => {
  const { page } = demo;
  await page.locator('#push-console-toggle').click();
  const console_ = page.locator('.push-console');
  // The sync template carries the service's counts now, and each phone is
  // shown beside them.
  const tagId = await runningVoteId();
  await console_.locator('.push-kind').selectOption('sync');
  await until(async () => /hy_SyncTagData/.test(await console_.locator('.push-payload').inputValue()), 'the sync template');
  const sync = JSON.parse(await console_.locator('.push-payload').inputValue());
  assert.deepEqual(sync.msg.options.map((o) => o.count), await serviceVoteCounts(tagId));
  assert.deepEqual(sync.msg.options.map((o) => o.count), [2, 1, 0]);
  for (const uid of ['watcher1', 'watcher2']) {
    const id = await demo.phone(uid).getAttribute('data-phone');
    const row = console_.locator(`.push-compare tr[data-phone="${id}"]`);
    assert.equal(await row.getAttribute('data-same'), 'true', `${uid} holds what the service holds`);
    assert.match(await row.locator('.truth').textContent(), /票数 2\/1\/0/);
  }
  await console_.locator('.push-kind').selectOption('remove');
  await until(async () => /hy_RemoveStreamerTag/.test(await console_.locator('.push-payload').inputValue()), 'the template');
  const template = JSON.parse(await console_.locator('.push-payload').inputValue());
  assert.equal(template.msg._id, await runningVoteId(), 'the template is the room\'s running vote');
  assert.equal(template.msg.isDeleted, true);

  await demo.shot('panels-push-console');
  const watcher1 = await demo.phone('watcher1').getAttribute('data-phone');
  await console_.locator('.push-target').selectOption(watcher1);
  await console_.locator('.push-publish').click();
  await demo.label('watcher1', '已结束').first().waitFor();
  await page.waitForTimeout(1000);
  assert.equal(await demo.label('watcher2', '已结束').count(), 0, 'only the chosen phone heard it');
  assert.equal(await demo.label('watcher2', '今晚唱哪首').count() > 0, true);
  // watcher1 now holds an ended vote the service still runs.
  await console_.locator('.push-fill').click();
  await until(async () => (await console_.locator(`.push-compare tr[data-phone="${watcher1}"]`).getAttribute('data-same')) === 'false', 'watcher1 shown apart');
  assert.match(await console_.locator(`.push-compare tr[data-phone="${watcher1}"] .held`).textContent(), /已结束/);
  const watcher2 = await demo.phone('watcher2').getAttribute('data-phone');
  assert.equal(await console_.locator(`.push-compare tr[data-phone="${watcher2}"]`).getAttribute('data-same'), 'true');

  // Raw text that is no message at all harms nothing.
  await console_.locator('.push-kind').selectOption('raw');
  await console_.locator('.push-payload').fill('not a message');
  await console_.locator('.push-target').selectOption('');
  await console_.locator('.push-publish').click();
  await until(async () => (await demo.phone('watcher2').evaluate((card) => {
    card.querySelector('.tab-push').click();
    return card.querySelector('.panel-push').textContent;
  })).includes('not a message'), 'the raw message reached watcher2');
  assert.equal(await demo.label('watcher2', '今晚唱哪首').count() > 0, true);
  assert.deepEqual(demo.sanityProblems(), []);
});

test('事件 shows the window callbacks each page received', async () => {
  const card = demo.phone('watcher2');
  const windowBox = card.locator('input.window');
  await windowBox.uncheck();
  await demo.page.waitForSelector('.phone-card[data-uid=watcher2] .device.window-hidden');
  await windowBox.check();
  await card.locator('.tab-events').click();
  const hidden = card.locator('.panel-events .entry', { hasText: '窗口回调: hidden → overlay' });
  const shown = card.locator('.panel-events .entry', { hasText: '窗口回调: shown → overlay' });
  await shown.first().waitFor();
  assert.equal(await hidden.count(), 1);
  assert.match(await shown.first().getAttribute('data-time'), /^\d\d:\d\d:\d\d\.\d{3}$/);
  assert.deepEqual(demo.sanityProblems(), []);
});

test('事件 shows the page asking to turn to portrait', async () => {
  await demo.tap('streamer1', '结束投票');
  await demo.label('watcher2', '已结束').first().waitFor();
  await demo.quickStart(3);
  await demo.label('watcher1', '一口咬掉牛尾巴').first().waitFor({ timeout: 15000 });
  const card = demo.phone('watcher1');
  await card.locator('select.layout').selectOption('landscape');
  await demo.page.waitForSelector('.phone-card[data-uid=watcher1][data-layout=landscape]');
  // In landscape the riddle waits behind its hot spot; its board is made
  // for portrait, so opening it asks the host to turn.
  await demo.images('watcher1', 'TULVA_ICON_RIDDLE_ICON').first().click({ force: true });
  await demo.page.waitForSelector('.phone-card[data-uid=watcher1][data-layout=portraitHalf]');
  await card.locator('.tab-events').click();
  await card.locator('.panel-events .entry', { hasText: 'action: turnToPortrait' }).first().waitFor();
  assert.deepEqual(demo.sanityProblems(), []);
});
