// The offline chamber as a member sees it from the window's default page size down to its
// smallest, with the sanctuary back and its continue button shown: every control in view without
// scrolling and clear of the others before, during and after a sitting, pills that stay put, the
// ring's glow, a network line that reads the router's probe, and kept sittings whole below.
// Screenshots land in build/test-output/pages.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync } from 'node:fs';
import { join } from 'node:path';
import { launch, REPO } from '../support/pages.mjs';
import { pixelAt } from '../support/png.mjs';
import { openLocal, quiet, records, reloadLocal, seedOutbox, until, MIN } from './chamber-helpers.mjs';

const SHOTS = join(REPO, 'build/test-output/pages');
const SIZES = [[1200, 800], [960, 640], [600, 480]];
const [SMALLEST] = SIZES.slice(-1);
// What must be in view without scrolling; the log and its list may lie below.
const CONTROLS = ['.chamber__title', '[data-chamber-ring]', '[data-minutes="15"]', '[data-minutes="30"]',
  '[data-minutes="45"]', '[data-minutes="60"]', '[data-chamber-begin]', '[data-chamber-end]', '[data-chamber-drone]',
  '[data-continue]'];

let browser;
before(async () => { browser = await launch(); mkdirSync(SHOTS, { recursive: true }); });
after(async () => { await browser?.close(); });

const boxes = (page, selectors) => page.evaluate((selectors) => Object.fromEntries(selectors.map((s) => {
  const el = document.querySelector(s);
  if (!el || el.hidden) return [s, null];
  const r = el.getBoundingClientRect();
  return [s, { left: r.left, top: r.top, right: r.right, bottom: r.bottom }];
})), selectors);

const overlap = (a, b) => a.left < b.right && b.left < a.right && a.top < b.bottom && b.top < a.bottom;

async function expectInView(page, [w, h], when) {
  assert.equal(await page.evaluate(() => window.scrollY), 0);
  assert.equal(await page.evaluate(() => document.scrollingElement.scrollWidth), w, `${when}: no sideways scrolling`);
  const shown = Object.entries(await boxes(page, CONTROLS)).filter(([, b]) => b);
  assert.ok(shown.length >= CONTROLS.length - 1, `${when}: begin or end is shown`);
  for (const [sel, b] of shown) {
    assert.ok(b.left >= 0 && b.top >= 0 && b.right <= w && b.bottom <= h,
      `${when} at ${w}×${h}: ${sel} lies inside the page: ${JSON.stringify(b)}`);
  }
  shown.forEach(([sel, b], i) => shown.slice(i + 1).forEach(([other, c]) => {
    assert.ok(!overlap(b, c), `${when} at ${w}×${h}: ${sel} and ${other} overlap`);
  }));
}

// Amber light just outside the stroke all round the ring, where a glow drawn flat leaves the
// background.
async function expectGlow(page) {
  const { cx, cy, outer } = await page.evaluate(() => {
    const r = document.querySelector('[data-chamber-ring]').getBoundingClientRect();
    // The arc's radius is 90 and its stroke 6 in a 200-unit view box.
    return { cx: r.left + r.width / 2, cy: r.top + r.height / 2, outer: (93 / 200) * r.width };
  });
  const at = (deg, d) => pixelAt(page, cx + Math.cos((deg * Math.PI) / 180) * d, cy + Math.sin((deg * Math.PI) / 180) * d);
  const [bgRed] = await at(45, outer + 40);
  for (const deg of [0, 45, 90, 180, 270]) {
    const [red] = await at(deg, outer + 3);
    assert.ok(red - bgRed > 20, `glow at ${deg}°: red ${red} against ${bgRed} away from the ring`);
  }
}

const netLine = (page) => page.evaluate(() => {
  const el = document.querySelector('[data-chamber-net]');
  return [el.textContent, el.getAttribute('data-online')];
});

for (const [w, h] of SIZES) {
  test(`${w}×${h}: the chamber's controls stay in view before, during and after a sitting`, async () => {
    const site = { up: false };
    const o = await openLocal(browser, {
      contextOptions: { viewport: { width: w, height: h } },
      shell: { focus_shield: (a) => a.on, stash_offline_queue: (a) => a.sessions.length },
      site: (route) => (site.up ? route.fulfill({ status: 200, body: '{}' }) : route.abort('internetdisconnected')),
    });
    const { page } = o;
    try {
      assert.deepEqual(await netLine(page), ['○ The sanctuary is unreachable: sittings are kept on this device', 'false']);
      site.up = true;
      await page.clock.runFor(20000);
      await until(page, () => !document.querySelector('[data-back]').hidden, null, { what: 'the continue button' });
      assert.deepEqual(await netLine(page), ['● The sanctuary is reachable again', 'true']);

      await expectInView(page, [w, h], 'before');
      if (h >= 800) {
        const ring = (await boxes(page, ['[data-chamber-ring]']))['[data-chamber-ring]'];
        assert.equal(ring.right - ring.left, 320, 'the ring keeps 320px where there is room');
      }
      await expectGlow(page);
      await page.screenshot({ path: join(SHOTS, `chamber-${w}x${h}-before.png`) });

      const pills = ['15', '30', '45', '60'].map((m) => `[data-minutes="${m}"]`);
      const placed = await boxes(page, pills);
      for (const pill of pills) {
        await page.click(pill);
        assert.equal(await page.getAttribute(pill, 'aria-checked'), 'true');
        assert.deepEqual(await boxes(page, pills), placed, `choosing ${pill} moves no pill`);
      }

      await page.click('[data-minutes="15"]');
      await page.click('[data-chamber-begin]');
      await page.clock.runFor(2 * MIN);
      await expectInView(page, [w, h], 'during');
      // The arc glides to each second's place in real time, whatever the page's clock.
      await until(page, () => !document.getAnimations().some((a) => a instanceof CSSTransition), null, { what: 'the arc at rest' });
      await page.screenshot({ path: join(SHOTS, `chamber-${w}x${h}-during.png`) });

      await page.click('[data-chamber-end]');
      assert.equal(await page.textContent('[data-chamber-phase]'), 'Sitting complete · 2 minutes. PRNM 🙏');
      await expectInView(page, [w, h], 'after');
      assert.deepEqual(await netLine(page), ['● The sanctuary is reachable again', 'true']);
      await page.screenshot({ path: join(SHOTS, `chamber-${w}x${h}-after.png`) });
      quiet(o);
    } finally {
      await o.context.close();
    }
  });
}

test(`${SMALLEST.join('×')}: kept sittings lie whole below the controls, reached by scrolling`, async () => {
  const [w, h] = SMALLEST;
  const o = await openLocal(browser, { contextOptions: { viewport: { width: w, height: h } }, site: 'down' });
  try {
    await seedOutbox(o.page, records(4));
    await reloadLocal(o.page);
    const items = await o.page.$$('.chamber__item');
    assert.equal(items.length, 4);
    const actions = (await boxes(o.page, ['.chamber__actions']))['.chamber__actions'];
    await items[3].scrollIntoViewIfNeeded();
    const list = await o.page.evaluate(() => [...document.querySelectorAll('.chamber__item, .chamber__item > *')].map((el) => {
      const r = el.getBoundingClientRect();
      return { left: r.left, right: r.right, top: r.top + scrollY, bottom: r.bottom + scrollY, visible: r.bottom <= innerHeight };
    }));
    assert.ok(list.at(-1).visible, 'the last sitting scrolls into view');
    for (const b of list) {
      assert.ok(b.left >= 0 && b.right <= w && b.top >= actions.bottom, `inside the page, below the actions: ${JSON.stringify(b)}`);
    }
    await o.page.screenshot({ path: join(SHOTS, `chamber-${w}x${h}-sittings.png`) });
  } finally {
    await o.context.close();
  }
});
