// The page-wide sheet and the splash look: what the member sees before and around the chamber.
import { describe, test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { launch, openPage, layoutBoxes as boxes, LOCAL } from '../support/pages.mjs';

const T0 = Date.UTC(2025, 0, 6, 6, 0, 0);

let browser;
before(async () => { browser = await launch(); });
after(async () => { await browser?.close(); });

// The splash with its probe left hanging and time stopped, so it stays as it first appears.
async function openSplash(viewport = { width: 1200, height: 800 }, site = 'hang') {
  const { context, page, errors } = await openPage(browser, '/index.html', {
    site, goto: false, contextOptions: { viewport },
  });
  await page.clock.install({ time: T0 });
  await page.clock.pauseAt(T0 + 3600000);
  await page.goto(LOCAL + '/index.html');
  return { context, page, errors };
}

const style = (page, sel, props) => page.evaluate(([s, ps]) => {
  const cs = getComputedStyle(document.querySelector(s));
  return Object.fromEntries(ps.map((p) => [p, cs.getPropertyValue(p)]));
}, [sel, props]);


describe('whole page', () => {
  let o;
  before(async () => { o = await openSplash(); });
  after(async () => { assert.deepEqual(o.errors.map(String), []); await o.context.close(); });

  const rules = [
    ['html', { 'background-color': 'rgb(13, 11, 9)', color: 'rgb(252, 251, 247)', 'color-scheme': 'dark', 'margin-top': '0px' }],
    ['body', {
      'background-color': 'rgb(13, 11, 9)', color: 'rgb(252, 251, 247)', 'margin-top': '0px', 'margin-left': '0px',
      'font-size': '16px', 'line-height': '24px', 'user-select': 'none', 'min-height': '800px',
    }],
    ['.splash', {
      display: 'grid', 'row-gap': '6px', 'column-gap': '6px', 'padding-top': '28px', overflow: 'hidden',
      'justify-items': 'center', 'min-height': '800px',
    }],
    ['.splash__name', { 'margin-top': '0px', 'margin-bottom': '0px', 'font-weight': '500', 'font-size': '35.2px', 'letter-spacing': '0.704px' }],
    ['.splash__status', { 'margin-top': '0px', 'margin-bottom': '0px', color: 'rgb(217, 207, 194)' }],
    ['#chamber-sit-h', { position: 'absolute', width: '1px', height: '1px', overflow: 'hidden', 'white-space': 'nowrap' }],
    // The gaps above the chamber's controls follow the window's height: 1.6vh of 800px.
    ['.offline__back', { 'margin-top': '12.8px', 'margin-bottom': '0px', 'margin-left': '0px', 'margin-right': '0px' }],
    ['.chamber', { 'padding-top': '28px' }],
  ];
  for (const [sel, want] of rules) {
    test(sel, async () => {
      assert.deepEqual(await style(o.page, sel, Object.keys(want)), want);
    });
  }

  test('font families', async () => {
    const body = await style(o.page, 'body', ['font-family']);
    assert.equal(body['font-family'], '-apple-system, BlinkMacSystemFont, "Segoe UI", system-ui, sans-serif');
    const name = await style(o.page, '.splash__name', ['font-family']);
    assert.equal(name['font-family'], '"EB Garamond", "Cormorant Garamond", Georgia, serif');
  });


  test('the splash glow sits over the dark ground', async () => {
    const bg = await style(o.page, '.splash', ['background-image', 'background-color']);
    assert.equal(bg['background-color'], 'rgb(13, 11, 9)');
    assert.match(bg['background-image'], /^radial-gradient\(640px 480px at 50% 40%, rgba\(217, 119, 6, 0\.22\), (transparent|rgba\(0, 0, 0, 0\)) 65%\)(, none)?$/);
  });

  test('the hidden attribute beats any display a class gives', async () => {
    const shown = await o.page.evaluate(() => {
      const splash = document.querySelector('.splash');
      splash.hidden = true;
      const d = getComputedStyle(splash).display;
      splash.hidden = false;
      return [d, getComputedStyle(document.querySelector('.chamber')).display, getComputedStyle(document.querySelector('[data-chamber-end]')).display];
    });
    assert.deepEqual(shown, ['none', 'none', 'none']);
  });

  test('the splash fills the window without scrolling', async () => {
    const m = await o.page.evaluate(() => ({
      scroll: document.scrollingElement.scrollHeight, inner: innerHeight, h: document.querySelector('.splash').offsetHeight,
    }));
    assert.equal(m.h, m.inner);
    assert.equal(m.scroll, m.inner);
  });

  test('.wrap is the page width less 32px, at most 1120px, centred', async () => {
    const widths = await o.page.evaluate(() => [1200, 800].map((w) => {
      const host = document.createElement('div');
      host.style.width = `${w}px`;
      const wrap = document.createElement('div');
      wrap.className = 'wrap';
      host.append(wrap);
      document.body.append(host);
      const r = [wrap.offsetWidth, wrap.offsetLeft - host.offsetLeft];
      host.remove();
      return r;
    }));
    assert.deepEqual(widths, [[1120, 40], [768, 16]]);
  });
});

describe('emblem stage', () => {
  const sizes = [
    // [viewport, emblem width: min(56vh, 420px)]
    [{ width: 1200, height: 800 }, 420],
    [{ width: 960, height: 640 }, 358],
    [{ width: 1400, height: 500 }, 280],
    [{ width: 600, height: 480 }, 269],
  ];
  for (const [vp, width] of sizes) {
    test(`${vp.width}×${vp.height} gives a ${width}px emblem, centred`, async () => {
      const o = await openSplash(vp);
      const [[, left, , w, h]] = await boxes(o.page, ['figure.splash__stage']);
      assert.ok(Math.abs(w - width) <= 1, `width ${w}`);
      assert.equal(h, w, 'square');
      assert.ok(Math.abs(left + w / 2 - vp.width / 2) <= 1, 'centred');
      await o.context.close();
    });
  }
});

// The splash, and the page shown in place of one that kept stopping, at the smallest window:
// each part whole, in view without scrolling, and clear of the others.
describe('the smallest window', () => {
  const pages = [['/index.html', 'main.splash > *'], ['/page-stopped.html', 'main.stopped > *']];
  for (const [path, parts] of pages) {
    test(`${path} fits 600×480`, async () => {
      const { context, page } = await openPage(browser, path, { site: 'hang', contextOptions: { viewport: { width: 600, height: 480 } } });
      const m = await page.evaluate((parts) => ({
        scroll: [document.scrollingElement.scrollWidth, document.scrollingElement.scrollHeight],
        boxes: [...document.querySelectorAll(parts)].map((el) => el.getBoundingClientRect().toJSON()),
      }), parts);
      assert.deepEqual(m.scroll, [600, 480]);
      assert.ok(m.boxes.length >= 3);
      m.boxes.forEach((b, i) => {
        assert.ok(b.left >= 0 && b.top >= 0 && b.right <= 600 && b.bottom <= 480, JSON.stringify(b));
        const next = m.boxes[i + 1];
        if (next) assert.ok(b.bottom <= next.top, `part ${i} ends above the next`);
      });
      await context.close();
    });
  }
});

describe('nothing moves', () => {
  test('the splash keeps its layout when the status turns to the offline text', async () => {
    const o = await openSplash();
    // The status line may grow sideways with its text; its row and everything above stay put.
    const rows = async () => (await boxes(o.page, ['figure.splash__stage', '.splash__name', '.splash__status']))
      .map(([s, left, top, w, h]) => (s === '.splash__status' ? [s, top, h] : [s, left, top, w, h]));
    const first = await rows();
    await o.page.clock.runFor(5000);
    assert.equal(await o.page.textContent('[data-status]'), 'Offline: opening the Sadhna Chamber…');
    assert.deepEqual(await rows(), first);
    await o.context.close();
  });

  for (const viewport of [{ width: 1200, height: 800 }, { width: 600, height: 480 }]) {
    test(`the chamber keeps its layout while a sitting runs at ${viewport.width}×${viewport.height}`, async () => {
      const o = await openSplash(viewport, 'down');
      await o.page.clock.runFor(600);
      await o.page.waitForSelector('[data-chamber-local]:not([hidden])');
      await o.page.click('[data-chamber-begin]');
      const sels = ['.chamber__ring', '.chamber__time', '.chamber__phase', '.chamber__lengths', '.chamber__actions', '.chamber__audio', '.chamber__log'];
      const first = await boxes(o.page, sels);
      for (const ms of [1000, 9000, 50000, 600000]) {
        await o.page.clock.runFor(ms);
        assert.deepEqual(await boxes(o.page, sels), first, `after ${ms} ms more`);
      }
      await o.context.close();
    });
  }
});

test('the shipped display face draws every glyph of the name, the title and the time', async () => {
  const o = await openSplash();
  await o.page.evaluate(() => document.fonts.ready);
  const cdp = await o.context.newCDPSession(o.page);
  await cdp.send('DOM.enable');
  await cdp.send('CSS.enable');
  const { root } = await cdp.send('DOM.getDocument');
  for (const sel of ['.splash__name', '.chamber__title', '.chamber__time']) {
    const { nodeId } = await cdp.send('DOM.querySelector', { nodeId: root.nodeId, selector: sel });
    // The chamber waits hidden behind the splash: show it to have it laid out.
    await o.page.evaluate((s) => { document.querySelector(s).closest('[hidden]')?.removeAttribute('hidden'); }, sel);
    await o.page.evaluate(() => document.fonts.ready);
    const { fonts } = await cdp.send('CSS.getPlatformFontsForNode', { nodeId });
    assert.deepEqual(fonts.map((f) => [f.familyName, f.isCustomFont]), [['EB Garamond 12', true]], sel);
  }
  const served = await o.page.evaluate(async () => {
    const r = await fetch('vendor/fonts/eb-garamond.woff2');
    return [r.status, r.headers.get('content-type')];
  });
  assert.deepEqual(served, [200, 'font/woff2']);
  assert.deepEqual(o.errors.map(String), []);
  await o.context.close();
});
