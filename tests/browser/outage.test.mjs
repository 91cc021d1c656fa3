// The broker goes away while the room goes on over HTTP: likes are counted,
// a drive ends, a vote starts. Once the broker is back, every phone shows
// what the service holds within 5 s: the service sends the running tags'
// state again, and each phone looks at the room again when its push link
// returns.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startDemo } from './harness.mjs';

const CONVERGE_MS = 5000;
const PHONES = ['streamer1', 'watcher1', 'watcher2'];

let demo;
before(async () => { demo = await startDemo({ watchers: 2 }); });
after(async () => { await demo?.stop(); });

async function allConnected() {
  for (const uid of PHONES) {
    await demo.page.waitForSelector(`.phone-card[data-uid="${uid}"][data-mqtt=connected]`, { timeout: 20000 });
  }
}

// Waits until `shows(uid)` holds, at most CONVERGE_MS after `since`; returns the time taken.
async function convergedWithin(uid, since, shows, what) {
  while (!(await shows(uid))) {
    if (Date.now() - since > CONVERGE_MS) assert.fail(`${uid} did not show ${what} within ${CONVERGE_MS} ms`);
    await new Promise((r) => setTimeout(r, 100));
  }
  return Date.now() - since;
}

// Taken: the service answered this phone's like request with a success.
async function likeAnswered(uid) {
  const entries = await demo.phone(uid).evaluate((card) => {
    card.querySelector('.tab-net').click();
    return [...card.querySelectorAll('.panel-net .entry')].map((e) => e.textContent);
  });
  return entries.some((t) => t.startsWith('←') && t.includes('"guessStatus"'));
}

test('every phone converges within 5 s of each broker outage', async () => {
  const timings = {};

  // Counts that changed while the broker was away.
  await demo.quickStart(4);
  for (const uid of ['watcher1', 'watcher2']) await demo.images(uid, 'TULVA_FAVOR_BUTTON').first().waitFor();
  await demo.images('streamer1', 'TULVA_LIKE_STOP').first().waitFor();
  await allConnected();
  await demo.stopBroker();
  const button = demo.images('watcher1', 'TULVA_FAVOR_BUTTON').first();
  for (let i = 0; i < 3; i++) await button.click({ force: true });
  for (let i = 0; !(await likeAnswered('watcher1')); i++) {
    assert.ok(i < 100, 'the service never took the likes');
    await new Promise((r) => setTimeout(r, 100));
  }
  assert.equal(await demo.label('watcher2', /^3$/).count(), 0, 'no push reached watcher2 during the outage');
  await demo.startBroker();
  let back = Date.now();
  for (const uid of ['watcher2', 'streamer1']) {
    timings[`count on ${uid}`] = await convergedWithin(uid, back, async (u) => (await demo.label(u, /^3$/).count()) > 0, 'the total 3');
  }

  // A drive ended while the broker was away.
  await allConnected();
  await demo.stopBroker();
  await demo.images('streamer1', 'TULVA_LIKE_STOP').first().click({ force: true });
  await demo.label('streamer1', '点赞已结束').first().waitFor({ timeout: 15000 });
  await demo.startBroker();
  back = Date.now();
  for (const uid of ['watcher1', 'watcher2']) {
    // Either the end message or the re-check (which finds no running drive) reaches it.
    timings[`end on ${uid}`] = await convergedWithin(uid, back, async (u) =>
      (await demo.label(u, '点赞已结束').count()) > 0 || (await demo.images(u, 'TULVA_FAVOR_BUTTON').count()) === 0,
    'the ended drive');
  }

  // A vote started while the broker was away.
  await allConnected();
  await demo.stopBroker();
  await demo.quickStart(1);
  await demo.label('streamer1', '今晚唱哪首').first().waitFor({ timeout: 10000 });
  await demo.startBroker();
  back = Date.now();
  for (const uid of ['watcher1', 'watcher2']) {
    timings[`new vote on ${uid}`] = await convergedWithin(uid, back, async (u) => (await demo.label(u, '今晚唱哪首').count()) > 0, 'the new vote');
  }

  console.log(`# converged after the broker came back (ms): ${JSON.stringify(timings)}`);
  assert.deepEqual(demo.sanityProblems(), []);
});

// The texts of a phone's overlay, in screen order.
async function overlayTexts(uid) {
  return demo.phone(uid).evaluate((card) =>
    [...card.querySelectorAll('.layer[data-page=overlay] .k-label')].map((e) => e.textContent));
}

// Ends the vote that runs (if any) and closes it on the watchers.
async function endRunningVote() {
  if ((await demo.label('streamer1', '结束投票').count()) === 0) return;
  await demo.tap('streamer1', '结束投票');
  for (const uid of ['watcher1', 'watcher2']) {
    await demo.label(uid, '已结束').first().waitFor({ timeout: 10000 });
    await demo.tapAt(demo.images(uid, 'TULVA_ICON_VOTE_CLOSE').first());
    await demo.label(uid, '今晚唱哪首').first().waitFor({ state: 'detached', timeout: 5000 });
  }
}

// A vote that ends while the broker is away for 0.5 s or 3 s: no phone can
// get the end message, yet each shows the ended vote with its final counts
// (a vote cast during the outage included) once its push link is back.
test('a vote ended during a short broker outage shows its result on every phone', async () => {
  const timings = {};
  for (const outageMs of [500, 3000]) {
    await endRunningVote();
    await demo.quickStart(1);
    for (const uid of ['watcher1', 'watcher2']) await demo.label(uid, '今晚唱哪首').first().waitFor();
    await allConnected();
    await demo.tap('watcher1', '晴天');
    await demo.label('watcher1', '已投票,感谢你宝贵的一票').first().waitFor();

    await demo.stopBroker();
    const down = Date.now();
    if (outageMs >= 3000) {
      // A vote only the service hears of: watcher1 learns of it only from the final state.
      await demo.tap('watcher2', '稻香');
      await demo.label('watcher2', '已投票,感谢你宝贵的一票').first().waitFor();
    }
    await demo.tap('streamer1', '结束投票');
    await demo.label('streamer1', '已结束').first().waitFor({ timeout: 5000 });
    await new Promise((r) => setTimeout(r, Math.max(0, outageMs - (Date.now() - down))));
    await demo.startBroker();
    const back = Date.now();
    const expected = outageMs >= 3000 ? ['50%', '50%', '0%'] : ['100%', '0%', '0%'];
    for (const uid of ['watcher1', 'watcher2']) {
      let texts = [];
      const ended = async (u) => {
        texts = await overlayTexts(u);
        return texts.includes('已结束') && JSON.stringify(texts.filter((t) => /^\d+%$/.test(t))) === JSON.stringify(expected);
      };
      timings[`${outageMs} ms outage, ${uid}`] = await convergedWithin(uid, back, ended,
        { toString: () => `the ended vote with ${expected.join(' ')} (shows ${JSON.stringify(texts)})` });
    }
    // Closed as an ended vote is closed, by its close button.
    for (const uid of ['watcher1', 'watcher2']) {
      await demo.tapAt(demo.images(uid, 'TULVA_ICON_VOTE_CLOSE').first());
      await demo.label(uid, '今晚唱哪首').first().waitFor({ state: 'detached', timeout: 5000 });
    }
  }
  console.log(`# ended vote shown after the broker came back (ms): ${JSON.stringify(timings)}`);
  assert.deepEqual(demo.sanityProblems(), []);
});
