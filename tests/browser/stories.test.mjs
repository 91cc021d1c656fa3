// Every story in the gallery, run as the gallery's 全部运行 runs it: each opens
// with the phones it names, each phone shows what the story says it must
// (the rig's own check of its texts), and a phone with a picture to match
// looks like it within the story's tolerance. `./tulva stories` runs this
// file alone; `./tulva stories --update` (TULVA_STORIES_UPDATE=1) writes the
// pictures anew instead of comparing.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { readdirSync, readFileSync, writeFileSync, existsSync } from 'node:fs';
import { join, dirname } from 'node:path';
import { fileURLToPath } from 'node:url';
import { startDemo } from './harness.mjs';

const DIR = join(dirname(fileURLToPath(import.meta.url)), '../../stories');
const UPDATE = process.env.TULVA_STORIES_UPDATE === '1';
// A pixel differs when one of its channels is this far off.
const CHANNEL_SLACK = 40;

let demo;
before(async () => { demo = await startDemo({ watchers: 2 }); });
after(async () => { await demo?.stop(); });

const names = readdirSync(DIR).filter((f) => f.endsWith('.json')).map((f) => f.slice(0, -5)).sort();

// The share of pixels of two PNGs that differ, compared in the page's canvas.
function differingShare(actual, expected) {
  return demo.page.evaluate(async ([a, b, slack]) => {
    const load = (data) => new Promise((resolve, reject) => {
      const img = new Image();
      img.onload = () => resolve(img);
      img.onerror = reject;
      img.src = `data:image/png;base64,${data}`;
    });
    const [x, y] = [await load(a), await load(b)];
    if (x.width !== y.width || x.height !== y.height) return 1;
    const pixels = (img) => {
      const canvas = document.createElement('canvas');
      canvas.width = img.width;
      canvas.height = img.height;
      const context = canvas.getContext('2d');
      context.drawImage(img, 0, 0);
      return context.getImageData(0, 0, img.width, img.height).data;
    };
    const [p, q] = [pixels(x), pixels(y)];
    let differ = 0;
    for (let i = 0; i < p.length; i += 4) {
      if (Math.max(Math.abs(p[i] - q[i]), Math.abs(p[i + 1] - q[i + 1]), Math.abs(p[i + 2] - q[i + 2])) > slack) differ++;
    }
    return differ / (p.length / 4);
  }, [actual.toString('base64'), expected.toString('base64'), CHANNEL_SLACK]);
}

test('the gallery lists every story file', async () => {
  assert.deepEqual(await demo.page.locator('.story-card').evaluateAll((cards) => cards.map((c) => c.dataset.story)), names);
});

for (const name of names) {
  test(`story ${name}: its phones, and what each must show`, async () => {
    const story = JSON.parse(readFileSync(join(DIR, `${name}.json`), 'utf8'));
    const checked = story.phones.some((p) => p.expect);
    await demo.openStory(name);
    const layouts = await demo.page.locator('.phone-card').evaluateAll((cards) => cards.map((c) => `${c.dataset.role}:${c.dataset.layout}`));
    assert.deepEqual(layouts, story.phones.map((p) => `${p.role}:${p.layout || 'portraitHalf'}`));
    if (!checked) return;
    // Opening a story forgets its last check.
    await demo.page.waitForFunction((n) => window.tulvaRig.storyCheckOf(n) !== null, name, { timeout: 20000 });
    const check = await demo.page.evaluate((n) => window.tulvaRig.storyCheckOf(n), name);
    for (const phone of check.phones) assert.deepEqual(phone.missing, [], `${phone.uid} shows every expected text`);
    assert.equal(check.pass, true);
    assert.equal(await demo.page.locator(`.story-card[data-story="${name}"]`).getAttribute('data-check'), 'pass', 'the gallery shows the pass');
    for (const phone of check.phones.filter((p) => p.screenshot)) {
      const file = join(DIR, phone.screenshot);
      // Let pictures and transitions settle before the picture is taken.
      await demo.page.waitForTimeout(800);
      const shot = await demo.page.locator(`.phone-card[data-phone="${phone.phone}"] .screen`).screenshot({ animations: 'disabled' });
      if (UPDATE) { writeFileSync(file, shot); continue; }
      assert.ok(existsSync(file), `${phone.screenshot} is missing: ./tulva stories --update writes it`);
      const share = await differingShare(shot, readFileSync(file));
      assert.ok(share <= phone.tolerance, `${phone.uid}: ${(share * 100).toFixed(2)}% of the picture differs (at most ${(phone.tolerance * 100).toFixed(2)}%)`);
    }
  });
}

test('全部运行 opens every story in turn and marks each phone', async () => {
  const { page } = demo;
  await page.locator('.stories-run-all').click();
  await page.waitForSelector('#stories[data-run]', { timeout: 120000 });
  assert.equal(await page.locator('#stories').getAttribute('data-run'), 'pass');
  const checked = names.filter((n) => JSON.parse(readFileSync(join(DIR, `${n}.json`), 'utf8')).phones.some((p) => p.expect));
  for (const name of checked) {
    const marks = await page.locator(`.story-card[data-story="${name}"] .story-check`).evaluateAll((els) => els.map((e) => e.className));
    assert.ok(marks.length > 0 && marks.every((m) => m.includes('pass')), `${name}: ${marks}`);
  }
  assert.deepEqual(demo.sanityProblems(), []);
});
