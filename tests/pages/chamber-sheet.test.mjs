// The chamber's style sheet on the built-in page: states the scripts set have a visible style,
// and nothing moves while the minutes pass.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { launch, layoutBoxes } from '../support/pages.mjs';
import { openLocal, outbox, quiet, until, MIN } from './chamber-helpers.mjs';

let browser;
before(async () => { browser = await launch(); });
after(async () => { await browser?.close(); });

async function withLocal(opts, fn) {
  const h = await openLocal(browser, { shell: { focus_shield: (a) => a.on, stash_offline_queue: (a) => a.sessions.length }, ...opts });
  try {
    await fn(h.page, h);
    quiet(h);
  } finally {
    await h.context.close();
  }
}

const style = (page, sel, props) => page.evaluate(([sel, props]) => {
  const cs = getComputedStyle(document.querySelector(sel));
  return Object.fromEntries(props.map((p) => [p, cs.getPropertyValue(p)]));
}, [sel, props]);

// What a sitting's minutes and texts could move; the ring's breathing is a transform, not a move.
const boxes = (page) => layoutBoxes(page, ['[data-chamber-ring]', '[data-chamber-time]', '[data-chamber-phase]',
  '.chamber__lengths', '.chamber__actions', '[data-chamber-audio]', '.chamber__log']);

test('tokens, the chosen length and the dimmed lengths while sitting', async () => {
  await withLocal({}, async (page) => {
    const tokens = await style(page, '.chamber', ['--ch-onyx', '--ch-amber', '--ch-glow', '--ch-gold', 'color', 'min-height']);
    assert.deepEqual([tokens['--ch-onyx'].trim(), tokens['--ch-amber'].trim(), tokens['--ch-glow'].trim()], ['#0B0B15', '#F59E0B', '#FCD34D']);
    assert.equal(tokens.color, 'rgb(252, 251, 247)');
    const chosen = await style(page, '[data-minutes="60"]', ['background-color', 'color', 'font-weight']);
    assert.deepEqual(chosen, { 'background-color': 'rgb(245, 158, 11)', color: 'rgb(11, 11, 21)', 'font-weight': '600' });
    const other = await style(page, '[data-minutes="15"]', ['background-color', 'opacity']);
    assert.deepEqual(other, { 'background-color': 'rgb(20, 19, 31)', opacity: '1' });
    await page.click('[data-chamber-begin]');
    assert.equal((await style(page, '[data-minutes="15"]', ['opacity'])).opacity, '0.55');
    assert.notEqual((await style(page, '[data-chamber-ring]', ['animation-name']))['animation-name'], 'none');
    assert.notEqual((await style(page, '[data-chamber-end]', ['display'])).display, 'none');
    assert.equal((await style(page, '[data-chamber-begin]', ['display'])).display, 'none', 'hidden wins over the button style');
  });
});

test('nothing moves while the minutes pass or the texts change', async () => {
  await withLocal({}, async (page) => {
    await page.click('[data-chamber-begin]');
    const first = await boxes(page);
    for (const step of [MIN + 11000, 37 * MIN, 9 * MIN]) {
      await page.clock.runFor(step);
      assert.deepEqual(await boxes(page), first);
    }
    await page.evaluate(() => { document.querySelector('[data-chamber-audio]').textContent = 'x'; });
    assert.deepEqual(await boxes(page), first);
  });
});

test('list labels are coloured by state', async () => {
  await withLocal({}, async (page) => {
    await page.evaluate(() => window.VYRNChamber.begin(15));
    await page.clock.runFor(15 * MIN);
    await until(page, async () => (await window.VYRNChamber._outbox())[0]?.sync_status === 'handed');
    assert.equal((await outbox(page)).length, 1);
    const colour = async (state) => page.evaluate((state) => {
      const li = document.querySelector('[data-chamber-list] li');
      li.dataset.state = state;
      return getComputedStyle(li.querySelector('.chamber__item-s')).color;
    }, state);
    assert.equal(await colour('handed'), 'rgb(252, 211, 77)');
    assert.equal(await colour('pending_upload'), 'rgb(252, 211, 77)');
    assert.equal(await colour('synced'), 'rgb(134, 239, 172)');
    assert.equal(await colour('rejected'), 'rgb(252, 165, 165)');
    const net = () => style(page, '[data-chamber-net]', ['color']);
    assert.equal((await net()).color, 'rgb(217, 207, 194)', 'an unreachable sanctuary is muted');
    await page.evaluate(() => document.querySelector('[data-chamber-local]').setAttribute('data-site', 'reachable'));
    assert.equal((await net()).color, 'rgb(134, 239, 172)', 'a reachable one is green');
  });
});

test('with reduced motion the ring neither breathes nor glides', async () => {
  await withLocal({ contextOptions: { reducedMotion: 'reduce' } }, async (page) => {
    await page.click('[data-chamber-begin]');
    assert.equal((await style(page, '[data-chamber-ring]', ['animation-name']))['animation-name'], 'none');
    assert.equal((await style(page, '[data-chamber-arc]', ['transition-duration']))['transition-duration'], '0s');
  });
});
