// The built-in page by keyboard and for assistive technology: focus that follows a sitting, the
// lengths as one radio group, a pressed state that never reads as focus, and axe-core finding
// nothing on the splash, the idle chamber and a sitting.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { createRequire } from 'node:module';
import { launch, openPage } from '../support/pages.mjs';
import { openLocal, quiet, MIN } from './chamber-helpers.mjs';

const AXE = readFileSync(createRequire(import.meta.url).resolve('axe-core/axe.min.js'), 'utf8');
const SHELL = { focus_shield: (a) => a.on, stash_offline_queue: (a) => a.sessions.length };

let browser;
before(async () => { browser = await launch(); });
after(async () => { await browser?.close(); });

async function withChamber(fn) {
  const h = await openLocal(browser, { shell: SHELL });
  try {
    await fn(h.page);
    quiet(h);
  } finally {
    await h.context.close();
  }
}

/** What has the keyboard focus: its data hook, or the tag when it has none. */
const focused = (page) => page.evaluate(() => {
  const a = document.activeElement;
  if (!a || a === document.body) return 'body';
  for (const hook of ['data-chamber-begin', 'data-chamber-end', 'data-chamber-drone']) if (a.hasAttribute(hook)) return hook;
  return a.hasAttribute('data-minutes') ? `minutes ${a.dataset.minutes}` : a.tagName.toLowerCase();
});

const radios = (page) => page.evaluate(() => [...document.querySelectorAll('[data-minutes]')]
  .map((b) => `${b.dataset.minutes}:${b.getAttribute('aria-checked')}:${b.tabIndex}`));

/** axe-core's violations on the page as it is: rule id and the elements it names. */
async function violations(page) {
  await page.clock.resume().catch(() => {}); // axe waits on timers of its own
  await page.evaluate(AXE); // through the debugging protocol, so the page's script policy allows it
  const result = await page.evaluate(() => axe.run(document, { resultTypes: ['violations'] }));
  return result.violations.map((v) => ({ rule: v.id, nodes: v.nodes.map((n) => n.target.join(' ')) }));
}

test('the focus moves to End sitting when a sitting begins and back to Begin Sadhna when it ends', async () => {
  await withChamber(async (page) => {
    await page.focus('[data-chamber-begin]');
    await page.keyboard.press('Space');
    assert.equal(await page.evaluate(() => VYRNChamber.state().running), true);
    assert.equal(await focused(page), 'data-chamber-end');
    await page.keyboard.press('Enter');
    assert.equal(await page.evaluate(() => VYRNChamber.state().running), false);
    assert.equal(await focused(page), 'data-chamber-begin');

    // Begun from elsewhere (the tray) with the focus nowhere, and ended by the clock.
    await page.evaluate(() => { document.activeElement.blur(); VYRNChamber.begin(1); });
    assert.equal(await focused(page), 'data-chamber-end');
    await page.clock.runFor(MIN + 1000);
    assert.equal(await page.evaluate(() => VYRNChamber.state().running), false);
    assert.equal(await focused(page), 'data-chamber-begin');

    // A focus the member put elsewhere stays there.
    await page.focus('[data-chamber-drone]');
    await page.evaluate(() => VYRNChamber.begin(1));
    assert.equal(await focused(page), 'data-chamber-drone');
    await page.evaluate(() => VYRNChamber.end());
    assert.equal(await focused(page), 'data-chamber-drone');
  });
});

test('the lengths are one Tab stop whose arrow keys move and choose', async () => {
  await withChamber(async (page) => {
    assert.deepEqual(await radios(page), ['15:false:-1', '30:false:-1', '45:false:-1', '60:true:0']);
    await page.focus('[data-chamber-begin]');
    await page.keyboard.press('Shift+Tab');
    assert.equal(await focused(page), 'minutes 60', 'Shift+Tab from Begin lands on the chosen length');
    const steps = [
      ['ArrowRight', 'minutes 15', '15:true:0'],
      ['ArrowDown', 'minutes 30', '30:true:0'],
      ['ArrowLeft', 'minutes 15', '15:true:0'],
      ['ArrowUp', 'minutes 60', '60:true:0'],
      ['Home', 'minutes 15', '15:true:0'],
      ['End', 'minutes 60', '60:true:0'],
    ];
    for (const [key, where, chosen] of steps) {
      await page.keyboard.press(key);
      assert.equal(await focused(page), where, key);
      const now = await radios(page);
      assert.ok(now.includes(chosen), `${key}: ${now}`);
      assert.equal(now.filter((r) => r.endsWith(':0')).length, 1, `${key}: one Tab stop`);
    }
    await page.keyboard.press('ArrowLeft');
    assert.equal((await page.evaluate(() => document.querySelector('[data-chamber-time]').textContent)), '45:00');
    await page.keyboard.press('Tab');
    assert.equal(await focused(page), 'data-chamber-begin', 'one Tab leaves the group');
    await page.keyboard.press('Space');
    assert.equal(await page.evaluate(() => VYRNChamber.state().minutes), 45);
  });
});

test('the pressed drone button differs from a focused one by shape, not only by colour', async () => {
  await withChamber(async (page) => {
    const look = () => page.evaluate(() => {
      const b = document.querySelector('[data-chamber-drone]');
      const s = getComputedStyle(b);
      return {
        outline: s.outlineStyle, ring: s.boxShadow, background: s.backgroundColor,
        dot: getComputedStyle(b, '::before').content,
      };
    });
    const plain = await look();
    await page.evaluate(() => document.querySelector('[data-chamber-drone]').setAttribute('aria-pressed', 'true'));
    const pressed = await look();
    assert.equal(pressed.outline, 'none');
    assert.equal(pressed.ring, 'none', 'no ring that could pass for the focus outline');
    assert.notEqual(pressed.background, plain.background);
    assert.equal(pressed.dot, '""', 'a dot before the label');
    await page.evaluate(() => document.querySelector('[data-chamber-drone]').setAttribute('aria-pressed', 'false'));
    await page.focus('[data-chamber-end]').catch(() => {});
    await page.focus('[data-chamber-begin]');
    await page.keyboard.press('Tab'); // keyboard focus, so :focus-visible holds
    assert.equal(await focused(page), 'data-chamber-drone');
    const focusedLook = await look();
    assert.equal(focusedLook.outline, 'solid');
    assert.equal(focusedLook.dot, 'none');
  });
});

test('axe-core finds nothing on the splash', async () => {
  const { context, page } = await openPage(browser, '/index.html', { site: 'hang', shell: SHELL });
  try {
    await page.waitForSelector('[data-splash]:not([hidden])');
    assert.deepEqual(await violations(page), []);
  } finally {
    await context.close();
  }
});

test('axe-core finds nothing on the offline chamber, idle and during a sitting', async () => {
  await withChamber(async (page) => {
    assert.deepEqual(await violations(page), [], 'idle');
    await page.click('[data-chamber-begin]');
    assert.equal(await page.evaluate(() => VYRNChamber.state().running), true);
    assert.deepEqual(await violations(page), [], 'during a sitting');
  });
});
