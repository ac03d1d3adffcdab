// The emblem aura in Debian chromium: WebGL refusal and acceptance, reduced
// motion, the pointer tilt, and frames only while the emblem can be seen.
// Headless chromium renders WebGL with SwiftShader, a software renderer: the
// refusal case as it comes, the light once VYRN_GL_ALLOW_SOFTWARE is set.
import { test, describe, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { launch, openPage, until, LOCAL } from '../support/pages.mjs';

const FIXTURE = readFileSync(new URL('./fixtures/aura.html', import.meta.url));
const FIG = '[data-divine-emblem]';
const ALLOW = 'window.VYRN_GL_ALLOW_SOFTWARE = true;';
// Chromium's own notes about its software compositor, not the page's words.
const BROWSER_NOTE = /^\[\.WebGL-[0-9a-fx]+\]GL Driver Message/;

// Records the context attributes asked for (and whether the page had loaded by then) and the
// draws made.
const SPY = `(() => {
  const get = HTMLCanvasElement.prototype.getContext;
  window.__glAsked = [];
  HTMLCanvasElement.prototype.getContext = function (kind, attrs) {
    window.__glAsked.push({ kind, attrs: attrs && JSON.parse(JSON.stringify(attrs)), loaded: document.readyState === 'complete' });
    return get.apply(this, arguments);
  };
  const draw = WebGLRenderingContext.prototype.drawArrays;
  window.__draws = [];
  WebGLRenderingContext.prototype.drawArrays = function (mode, first, count) {
    window.__draws.push([mode, first, count]);
    return draw.apply(this, arguments);
  };
})();`;

// A machine whose GPU reports the given names and no performance caveat.
function gpu(masked, unmasked) {
  return `(() => {
    const get = HTMLCanvasElement.prototype.getContext;
    HTMLCanvasElement.prototype.getContext = function (kind, attrs) {
      return get.call(this, kind, Object.assign({}, attrs, { failIfMajorPerformanceCaveat: false }));
    };
    const param = WebGLRenderingContext.prototype.getParameter;
    WebGLRenderingContext.prototype.getParameter = function (p) {
      if (p === this.RENDERER) return ${JSON.stringify(masked)};
      if (p === 0x9246) return ${JSON.stringify(unmasked)};
      return param.call(this, p);
    };
  })();`;
}

let browser;
before(async () => {
  browser = await launch({ args: ['--enable-unsafe-swiftshader'] });
});
after(() => browser?.close());

/** The fixture page (the emblem alone in a 600px zone over a tall page) or the real splash. */
async function open({ real = false, allow = false, reduced = false, clock = true, scripts = [], contextOptions = {} } = {}) {
  const { context, page, errors } = await openPage(browser, real ? '/index.html' : '/aura.html', {
    site: 'hang',
    clock: false,
    goto: false,
    initScripts: [SPY, ...(allow ? [ALLOW] : []), ...scripts],
    contextOptions: {
      viewport: { width: 1000, height: 700 },
      reducedMotion: reduced ? 'reduce' : 'no-preference',
      ...contextOptions,
    },
  });
  const logs = [];
  page.on('console', (m) => { if (!BROWSER_NOTE.test(m.text())) logs.push(`${m.type()}: ${m.text()}`); });
  if (!real) await page.route(`${LOCAL}/aura.html`, (r) => r.fulfill({ contentType: 'text/html', body: FIXTURE }));
  if (clock) await page.clock.install();
  await page.goto(`${LOCAL}${real ? '/index.html' : '/aura.html'}`);
  await page.waitForSelector(`${FIG}[data-aura-state]`, { state: 'attached' });
  return { context, page, errors, logs };
}

function look(page) {
  return page.evaluate((sel) => {
    const fig = document.querySelector(sel);
    const canvas = fig.querySelector('canvas');
    return {
      state: fig.getAttribute('data-aura-state'),
      canvas: canvas && {
        first: fig.firstElementChild === canvas,
        cls: canvas.className,
        hidden: canvas.getAttribute('aria-hidden'),
        width: canvas.width,
        height: canvas.height,
      },
      canvases: document.querySelectorAll('canvas').length,
      transform: fig.querySelector('.divine-emblem__body').style.transform,
      figure: fig.getBoundingClientRect().toJSON(),
    };
  }, FIG);
}

function angles(transform) {
  const m = /translate3d\(0px, (-?[\d.]+)px, 0px\) rotateX\((-?[\d.]+)deg\) rotateY\((-?[\d.]+)deg\)/.exec(transform);
  assert.ok(m, `transform "${transform}"`);
  return { bob: Number(m[1]), x: Number(m[2]), y: Number(m[3]) };
}

/** Counts animation-frame requests from here on. */
function countFrames(page) {
  return page.evaluate(() => {
    window.__rafs = 0;
    if (window.__rafWrapped) return;
    window.__rafWrapped = true;
    const raf = window.requestAnimationFrame;
    window.requestAnimationFrame = function (cb) {
      window.__rafs += 1;
      return raf.call(window, cb);
    };
  });
}
const frames = (page) => page.evaluate(() => window.__rafs);


// Lets chromium run a rendering update, so intersection observers have spoken.
function settleObservers(page) {
  return page.evaluate((sel) => new Promise((done) => {
    const io = new IntersectionObserver(() => { io.disconnect(); setTimeout(done, 0); }, { rootMargin: '80px' });
    io.observe(document.querySelector(sel));
  }), FIG);
}

describe('states', () => {
  const cases = [
    { name: 'the splash page, software renderer refused', real: true, state: 'no-webgl', canvas: false },
    { name: 'the splash page, software allowed', real: true, allow: true, state: 'ready', canvas: true },
    { name: 'software renderer refused', state: 'no-webgl', canvas: false, caveat: true },
    { name: 'software allowed', allow: true, state: 'ready', canvas: true, caveat: false },
    { name: 'reduced motion, software refused', reduced: true, state: 'static', canvas: false },
    { name: 'reduced motion, software allowed', reduced: true, allow: true, state: 'static', canvas: true },
  ];
  for (const c of cases) {
    test(c.name, async () => {
      const { context, page, errors, logs } = await open(c);
      await page.clock.runFor(500);
      const seen = await look(page);
      assert.equal(seen.state, c.state);
      if (c.canvas) {
        assert.deepEqual(
          { first: seen.canvas?.first, cls: seen.canvas?.cls, hidden: seen.canvas?.hidden },
          { first: true, cls: 'divine-emblem__aura', hidden: 'true' },
        );
      } else {
        assert.equal(seen.canvases, 0, 'a refused canvas is removed');
      }
      const asked = await page.evaluate(() => window.__glAsked.filter((a) => a.kind === 'webgl'));
      assert.deepEqual(asked[0]?.attrs, {
        alpha: true, premultipliedAlpha: true, antialias: false,
        powerPreference: 'low-power', failIfMajorPerformanceCaveat: !c.allow,
      });
      assert.deepEqual(asked.map((a) => a.loaded), [true], 'the context is made once the page has loaded');
      if (c.reduced) assert.equal(seen.transform, '', 'no motion under reduced motion');
      else angles(seen.transform);
      assert.deepEqual(logs, [], 'no console output');
      assert.deepEqual(errors, []);
      await context.close();
    });
  }

  test('a refused context is released at once', async () => {
    const { context, page } = await open({
      scripts: [`(() => {
        const ext = WebGLRenderingContext.prototype.getExtension;
        window.__lost = 0;
        WebGLRenderingContext.prototype.getExtension = function (name) {
          const e = ext.call(this, name);
          if (name === 'WEBGL_lose_context' && e) {
            const lose = e.loseContext.bind(e);
            e.loseContext = () => { window.__lost += 1; lose(); };
          }
          return e;
        };
      })();`],
    });
    assert.equal((await look(page)).state, 'no-webgl');
    assert.equal(await page.evaluate(() => window.__lost), 1);
    await context.close();
  });
});

describe('renderer names', () => {
  const cases = [
    { masked: 'WebKit WebGL', unmasked: 'ANGLE (Google, Vulkan 1.3.0 (SwiftShader Device (Subzero)), SwiftShader driver)', state: 'no-webgl' },
    { masked: 'webkit webgl', unmasked: 'llvmpipe (LLVM 15.0.7, 256 bits)', state: 'no-webgl' },
    { masked: 'WebKit WebGL', unmasked: 'Gallium 0.4 on softpipe', state: 'no-webgl' },
    { masked: 'WebKit WebGL', unmasked: 'Microsoft Basic Render Driver', state: 'no-webgl' },
    { masked: 'Software Rasterizer', unmasked: 'AMD Radeon Pro 560', state: 'no-webgl' },
    { masked: 'WebKit WebGL', unmasked: 'ANGLE (Apple, Apple M1, OpenGL 4.1)', state: 'ready' },
    { masked: 'Intel Iris OpenGL Engine', unmasked: 'llvmpipe', state: 'ready' },
  ];
  for (const { masked, unmasked, state } of cases) {
    test(`"${masked}" / "${unmasked}": ${state}`, async () => {
      const { context, page, logs } = await open({ scripts: [gpu(masked, unmasked)] });
      const seen = await look(page);
      assert.equal(seen.state, state);
      assert.equal(seen.canvases, state === 'ready' ? 1 : 0);
      assert.deepEqual(logs, []);
      await context.close();
    });
  }
});

describe('light', () => {
  const STRIP = 5, POINTS = 0;

  test('each frame draws the flare quad and the 40 motes, and keeps drawing', async () => {
    const { context, page } = await open({ allow: true });
    await page.clock.runFor(100);
    const first = await page.evaluate(() => window.__draws.length);
    await page.clock.runFor(500);
    const draws = await page.evaluate(() => window.__draws);
    assert.ok(draws.length > first, 'frames go on');
    for (let i = 0; i < draws.length; i += 2) {
      assert.deepEqual(draws.slice(i, i + 2), [[STRIP, 0, 4], [POINTS, 0, 40]]);
    }
    await context.close();
  });

  test('reduced motion draws a still frame and then stops', async () => {
    const { context, page } = await open({ allow: true, reduced: true });
    await page.clock.runFor(100);
    await countFrames(page);
    const drawn = await page.evaluate(() => window.__draws.length);
    assert.ok(drawn >= 2);
    await page.clock.runFor(3000);
    assert.equal(await page.evaluate(() => window.__draws.length), drawn);
    assert.equal(await frames(page), 0);
    await context.close();
  });

  test('the canvas covers the figure at no more than two device pixels per CSS pixel', async () => {
    for (const scale of [1, 3]) {
      const { context, page } = await open({ allow: true, contextOptions: { deviceScaleFactor: scale } });
      const seen = await look(page);
      const ratio = Math.min(scale, 2);
      assert.equal(seen.canvas.width, Math.round(seen.figure.width * ratio), `scale ${scale}`);
      assert.equal(seen.canvas.height, Math.round(seen.figure.height * ratio), `scale ${scale}`);
      await context.close();
    }
  });

  test('a lost context drops the light and keeps the float', async () => {
    const { context, page, errors, logs } = await open({ allow: true });
    await page.clock.runFor(200);
    await page.evaluate((sel) => {
      document.querySelector(`${sel} canvas`).getContext('webgl').getExtension('WEBGL_lose_context').loseContext();
    }, FIG);
    await until(page, (sel) => !document.querySelector(`${sel} canvas`), FIG);
    const lost = await look(page);
    assert.equal(lost.state, 'no-webgl');
    await page.clock.runFor(700);
    const later = await look(page);
    assert.notEqual(angles(later.transform).bob, angles(lost.transform).bob, 'still floating');
    assert.deepEqual(logs, []);
    assert.deepEqual(errors, []);
    await context.close();
  });
});

describe('tilt', () => {
  // Points relative to the figure's box: (0, 0) top left, (1, 1) bottom right.
  const cases = [
    { at: [1, 0], x: 6, y: 6, name: 'top right corner' },
    { at: [0, 1], x: -6, y: -6, name: 'bottom left corner' },
    { at: [0.5, 0.5], x: 0, y: 0, name: 'centre' },
    { at: [0.75, 0.5], x: 0, y: 3, name: 'half way to the right edge' },
    { at: [0.5, 0.25], x: 3, y: 0, name: 'half way to the top edge' },
    { at: [1.6, -0.2], x: 6, y: 6, name: 'far outside, up and right: clamped' },
    { at: [-0.6, 1.2], x: -6, y: -6, name: 'far outside, down and left: clamped' },
  ];
  for (const { at, x, y, name } of cases) {
    test(`${name}: settles at ${x} about X and ${y} about Y`, async () => {
      const { context, page } = await open();
      const { figure: f } = await look(page);
      await page.mouse.move(f.left + f.width * at[0], f.top + f.height * at[1]);
      await page.clock.runFor(4000);
      const a = angles((await look(page)).transform);
      assert.ok(Math.abs(a.x - x) < 0.01 && Math.abs(a.y - y) < 0.01, `got ${a.x}, ${a.y}`);
      await context.close();
    });
  }

  test('the spring never leans the emblem past its goal by much, and leaving the zone brings it back', async () => {
    const { context, page } = await open();
    const { figure: f } = await look(page);
    await page.mouse.move(f.right + 200, f.top - 50);
    let most = 0;
    for (let i = 0; i < 40; i++) {
      await page.clock.runFor(50);
      const a = angles((await look(page)).transform);
      most = Math.max(most, Math.abs(a.x), Math.abs(a.y));
    }
    assert.ok(most > 5.9 && most < 6.5, `peak ${most}`);
    await page.mouse.move(10, 690); // below the 600px zone
    await page.clock.runFor(4000);
    const a = angles((await look(page)).transform);
    assert.deepEqual([Math.abs(a.x), Math.abs(a.y)], [0, 0]);
    await context.close();
  });

  test('the splash section is the zone on the real page', async () => {
    const { context, page } = await open({ real: true });
    const { figure: f } = await look(page);
    await page.mouse.move(f.right + 150, f.top);
    await page.clock.runFor(3000);
    const a = angles((await look(page)).transform);
    assert.ok(Math.abs(a.x - 6) < 0.01 && Math.abs(a.y - 6) < 0.01, `got ${a.x}, ${a.y}`);
    await context.close();
  });
});

describe('reduced motion', () => {
  test('ignores the pointer, then follows the preference live', async () => {
    const { context, page, errors } = await open({ reduced: true });
    const { figure: f } = await look(page);
    await page.mouse.move(f.right, f.top);
    await page.clock.runFor(2000);
    assert.deepEqual(await look(page).then((s) => [s.state, s.transform]), ['static', '']);

    await page.emulateMedia({ reducedMotion: 'no-preference' });
    await until(page, (sel) => document.querySelector(sel).dataset.auraState !== 'static', FIG);
    await page.mouse.move(f.right - 1, f.top + 1);
    await page.clock.runFor(3000);
    const moving = await look(page);
    assert.equal(moving.state, 'no-webgl');
    assert.ok(angles(moving.transform).y > 5.9);

    await page.emulateMedia({ reducedMotion: 'reduce' });
    await until(page, (sel) => document.querySelector(sel).dataset.auraState === 'static', FIG);
    await countFrames(page);
    await page.clock.runFor(2000);
    const still = await look(page);
    assert.equal(still.transform, '');
    assert.equal(await frames(page), 0);
    assert.deepEqual(errors, []);
    await context.close();
  });

  test('switching motion back on with WebGL allowed shows "ready"', async () => {
    const { context, page } = await open({ reduced: true, allow: true });
    await page.emulateMedia({ reducedMotion: 'no-preference' });
    await until(page, (sel) => document.querySelector(sel).dataset.auraState === 'ready', FIG);
    await context.close();
  });
});

describe('frames only while seen', () => {
  async function hide(page, hidden) {
    await page.evaluate((h) => {
      Object.defineProperty(document, 'hidden', { configurable: true, get: () => h });
      Object.defineProperty(document, 'visibilityState', { configurable: true, get: () => (h ? 'hidden' : 'visible') });
      document.dispatchEvent(new Event('visibilitychange'));
    }, hidden);
  }

  test('a hidden document asks for no frames until it is shown again', async () => {
    const { context, page } = await open({ allow: true });
    await page.clock.runFor(200);
    await hide(page, true);
    await countFrames(page);
    await page.clock.runFor(3000);
    assert.equal(await frames(page), 0);
    await hide(page, false);
    await page.clock.runFor(200);
    assert.ok(await frames(page) > 0);
    await context.close();
  });

  const scrolls = [
    { y: 0, on: true, name: 'in view' },
    { y: 560, on: true, name: '60px above the viewport, inside the 80px margin' },
    { y: 620, on: false, name: '120px above the viewport' },
  ];
  for (const { y, on, name } of scrolls) {
    test(`figure ${name}: ${on ? 'frames run' : 'no frames'}`, async () => {
      const { context, page } = await open();
      await page.clock.runFor(100);
      const { figure: f } = await look(page);
      assert.equal(f.bottom, 500, 'fixture layout');
      await page.evaluate((top) => window.scrollTo(0, top), y);
      await settleObservers(page);
      await page.clock.runFor(100); // a frame already pending may still run
      await countFrames(page);
      await page.clock.runFor(1000);
      const n = await frames(page);
      assert.ok(on ? n > 0 : n === 0, `${n} frames`);
      if (!on) {
        await page.evaluate(() => window.scrollTo(0, 0));
        await settleObservers(page);
        await page.clock.runFor(200);
        assert.ok(await frames(page) > 0, 'resumes once back in view');
      }
      await context.close();
    });
  }

  test('the splash emblem stops once the offline chamber replaces the splash', async () => {
    const { context, page } = await open({ real: true });
    await page.clock.runFor(5000 + 600 + 100);
    assert.equal(await page.evaluate(() => document.querySelector('[data-splash]').hidden), true);
    await settleObservers(page);
    await page.clock.runFor(100);
    await countFrames(page);
    await page.clock.runFor(2000);
    assert.equal(await frames(page), 0);
    await context.close();
  });
});

describe('mountAll', () => {
  test('leaves mounted figures alone and mounts new ones', async () => {
    const { context, page } = await open({ allow: true });
    const result = await page.evaluate(() => {
      const api = window.DivineLogoAura;
      api.mountAll();
      api.mountAll(document);
      const box = document.createElement('div');
      box.innerHTML = '<figure class="divine-emblem" data-divine-emblem><div class="divine-emblem__body"></div></figure>';
      document.body.appendChild(box);
      api.mountAll(box);
      api.mountAll(box);
      return {
        canvases: [...document.querySelectorAll('[data-divine-emblem]')].map((f) => f.querySelectorAll('canvas').length),
        states: [...document.querySelectorAll('[data-divine-emblem]')].map((f) => f.dataset.auraState),
      };
    });
    assert.deepEqual(result, { canvases: [1, 1], states: ['ready', 'ready'] });
    await context.close();
  });
});
