// The splash and router page: where it sends the window, when, and the offline chamber it opens.
import { describe, test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync, readFileSync } from 'node:fs';
import { join } from 'node:path';
import { launch, openPage, until, LOCAL, SITE, SITE_HOST, SRC } from '../support/pages.mjs';
import { pixelAt } from '../support/png.mjs';

const T0 = Date.UTC(2025, 0, 6, 6, 0, 0);
const ENGINE = join(SRC, 'vendor/js/sadhna-chamber.js');

// Records every navigation the page starts (and, when held, cancels it so the page stays inspectable),
// and counts health probes as they settle, before the router's own handlers run.
function watchScript(hold) {
  return `(() => {
  if (window !== window.top) return;
  window.__navs = [];
  window.__probes = { started: 0, settled: 0, opts: [] };
  window.__csp = [];
  document.addEventListener('securitypolicyviolation', (e) => { window.__csp.push(e.violatedDirective + ' ' + e.blockedURI); });
  if (window.navigation) navigation.addEventListener('navigate', (e) => {
    window.__navs.push({ type: e.navigationType, url: e.destination.url });
    if (${hold}) e.preventDefault();
  });
  const realFetch = window.fetch;
  window.fetch = function (input, init) {
    const p = realFetch.apply(this, arguments);
    if (String(input).includes('action=health')) {
      const o = init || {};
      window.__probes.started++;
      window.__probes.opts.push({ mode: o.mode, cache: o.cache, signal: !!o.signal });
      const done = () => { window.__probes.settled++; };
      p.then(done, done);
    }
    return p;
  };
})();`;
}

// Until the chamber engine is in the tree, a stand-in with the same hooks: length buttons mark
// aria-checked, begin and end toggle state().running.
const ENGINE_STAND_IN = `(() => {
  if (window !== window.top || location.origin !== ${JSON.stringify(LOCAL)}) return;
  let running = false;
  window.VYRNChamber = { state: () => ({ running, minutes: 60 }) };
  document.addEventListener('click', (e) => {
    const b = e.target.closest && e.target.closest('button');
    if (!b) return;
    if (b.hasAttribute('data-minutes') && !running) {
      for (const x of document.querySelectorAll('[data-minutes]')) x.setAttribute('aria-checked', String(x === b));
    } else if (b.hasAttribute('data-chamber-begin')) {
      running = true; b.hidden = true; document.querySelector('[data-chamber-end]').hidden = false;
    } else if (b.hasAttribute('data-chamber-end')) {
      running = false; b.hidden = true; document.querySelector('[data-chamber-begin]').hidden = false;
    }
  });
})();`;

function engineScripts() {
  return existsSync(ENGINE) ? [] : [ENGINE_STAND_IN];
}

// The site as the router sees it: health answered, refused, or held until the test answers it.
function makeSite(mode = 'up') {
  const s = { mode, status: 200, held: [], docs: [] };
  s.route = (route, request) => {
    const url = new URL(request.url());
    if (url.pathname === '/api.php' && url.searchParams.get('action') === 'health') {
      if (s.mode === 'down') return route.abort('internetdisconnected');
      if (s.mode === 'hold') { s.held.push(route); return undefined; }
      return route.fulfill({ status: s.status, contentType: 'application/json', body: '{"ok":true}' });
    }
    s.docs.push(request.url());
    return route.fulfill({ status: 200, contentType: 'text/html', body: '<!doctype html><title>Site</title><p>site</p>' });
  };
  s.answer = async (status = 200) => {
    const route = s.held.shift();
    assert.ok(route, 'a probe is waiting for an answer');
    await route.fulfill({ status, contentType: 'application/json', body: '{"ok":true}' });
  };
  return s;
}

const probesSettled = (page, n) => until(page, (k) => window.__probes.settled >= k, n, { what: `${n} settled probe(s)` });
const probesStarted = (page, n) => until(page, (k) => window.__probes.started >= k, n, { what: `${n} started probe(s)` });
const navs = (page) => page.evaluate(() => window.__navs);
const isHidden = (page, sel) => page.evaluate((s) => {
  const el = document.querySelector(s);
  return !el || el.hidden || getComputedStyle(el).display === 'none';
}, sel);
const statusText = (page) => page.textContent('[data-status]');
const go = (path) => `?go=${encodeURIComponent(path)}`;

let browser;
before(async () => { browser = await launch(); });
after(async () => { await browser?.close(); });

// Opens the splash with the page clock paused at its start, so only the test moves time.
async function open({ query = '', site = makeSite(), hold = true, initScripts = [], shell } = {}) {
  const { context, page, errors } = await openPage(browser, '/index.html' + query, {
    site: typeof site === 'string' ? site : site.route,
    shell,
    goto: false,
    initScripts: [watchScript(hold), ...engineScripts(), ...initScripts],
  });
  await page.clock.install({ time: T0 });
  const ownLogs = [];
  page.on('console', (m) => { if (m.location().url.startsWith(LOCAL + '/app.js')) ownLogs.push(m.text()); });
  await page.clock.pauseAt(T0 + 3600000); // far enough ahead of the real seconds spent setting up
  await page.goto(LOCAL + '/index.html' + query);
  return {
    context, page, errors, ownLogs,
    async close() {
      assert.deepEqual(errors.map(String), [], 'no page errors');
      assert.deepEqual(ownLogs, [], 'the router writes nothing to the console');
      await context.close();
    },
  };
}

// Brings the page to the offline chamber with the site refusing the first probe.
async function openOffline(opts = {}) {
  const site = opts.site ?? makeSite('down');
  const o = await open({ ...opts, site });
  await probesSettled(o.page, 1);
  await o.page.clock.runFor(600);
  assert.equal(await isHidden(o.page, '[data-chamber-local]'), false, 'chamber shown');
  return { ...o, site };
}

describe('route parameter', () => {
  const cases = [
    ['missing', '', '/portal'],
    ['empty', '?go=', '/portal'],
    ['no leading slash', go('portal'), '/portal'],
    ['a space', go('/sadhna chamber'), '/portal'],
    ['a plus that the query decodes as a space', '?go=/a+b', '/portal'],
    ['a hash sign', go('/portal#top'), '/portal'],
    ['an at sign', go('/@evil.test'), '/portal'],
    ['a plus sign', go('/a+b'), '/portal'],
    ['an absolute address', go('https://evil.test/portal'), '/portal'],
    ['a backslash', go('/\\evil.test'), '/portal'],
    ['a non-ASCII letter', go('/caf\u00e9'), '/portal'],
    ['a newline', go('/portal\n'), '/portal'],
    ['a plain site path', go('/events'), '/events'],
    ['the tray chamber path, percent-encoded by the shell', '?go=/sadhna-chamber%3Fstart%3D60', '/sadhna-chamber?start=60'],
    ['a query with every allowed sign', go('/a_b/c.d?x=1&y=%20-'), '/a_b/c.d?x=1&y=%20-'],
    ['a double slash, which stays a path on the site', go('//evil.test/x'), '//evil.test/x'],
  ];
  for (const [name, query, path] of cases) {
    test(`${name} → site ${path}`, async () => {
      const o = await open({ query });
      await probesSettled(o.page, 1);
      await o.page.clock.runFor(1400);
      const seen = await navs(o.page);
      assert.deepEqual(seen, [{ type: 'replace', url: SITE + path }]);
      assert.equal(new URL(seen[0].url).host, SITE_HOST);
      await o.close();
    });
  }
});

describe('probe and minimum splash', () => {
  test('the probe asks the site health without cache, opaque, with a time limit', async () => {
    const site = makeSite('hold');
    const o = await open({ site });
    await probesStarted(o.page, 1);
    const opts = await o.page.evaluate(() => window.__probes.opts);
    assert.deepEqual(opts, [{ mode: 'no-cors', cache: 'no-store', signal: true }]);
    assert.equal(site.held[0].request().url(), `${SITE}/api.php?action=health`);
    assert.equal(await statusText(o.page), 'Opening the sanctuary…');
    await o.close();
  });

  const timing = [
    // [name, answered after ms, status, leaves this long after the answer]
    ['answer at 200 ms waits for the 1400 ms splash', 200, 200, 1200],
    ['answer at 1399 ms waits 1 ms more', 1399, 200, 1],
    ['answer at 3 s leaves at once', 3000, 200, 0],
    ['an error status still counts as an answer', 300, 503, 1100],
  ];
  for (const [name, at, status, rest] of timing) {
    test(name, async () => {
      const site = makeSite('hold');
      const o = await open({ query: go('/events'), site });
      await probesStarted(o.page, 1);
      await o.page.clock.runFor(at);
      await site.answer(status);
      await probesSettled(o.page, 1);
      if (rest > 0) {
        await o.page.clock.runFor(rest - 1);
        assert.deepEqual(await navs(o.page), [], `not before ${at + rest} ms`);
        assert.equal(await isHidden(o.page, '[data-splash]'), false, 'splash still shown');
      }
      await o.page.clock.runFor(rest > 0 ? 1 : 0);
      assert.deepEqual(await navs(o.page), [{ type: 'replace', url: `${SITE}/events` }]);
      assert.equal(await isHidden(o.page, '[data-chamber-local]'), true, 'no chamber on the way out');
      await o.close();
    });
  }

  test('leaving replaces the splash in the history', async () => {
    const site = makeSite('up');
    const o = await open({ query: go('/portal'), site, hold: false });
    await probesSettled(o.page, 1);
    const before = await o.page.evaluate(() => history.length);
    await o.page.clock.runFor(1400);
    await o.page.waitForURL(`${SITE}/portal`);
    assert.equal(await o.page.evaluate(() => history.length), before);
    assert.deepEqual(site.docs, [`${SITE}/portal`]);
    await o.close();
  });
});

describe('going offline', () => {
  const cases = [
    // [name, site mode, ms until the probe gives up]
    ['no answer: the probe is aborted at 5 s', 'hold', 5000],
    ['site down: the probe fails at once', 'down', 0],
  ];
  for (const [name, mode, limit] of cases) {
    test(name, async () => {
      const site = makeSite(mode);
      const o = await open({ site });
      await probesStarted(o.page, 1);
      if (limit > 0) {
        await o.page.clock.runFor(limit - 1);
        assert.equal(await statusText(o.page), 'Opening the sanctuary…');
        await o.page.clock.runFor(1);
      }
      await probesSettled(o.page, 1);
      assert.equal(await statusText(o.page), 'Offline: opening the Sadhna Chamber…');
      await o.page.clock.runFor(599);
      assert.equal(await isHidden(o.page, '[data-chamber-local]'), true, 'chamber not yet');
      assert.equal(await isHidden(o.page, '[data-splash]'), false, 'splash still shown');
      await o.page.clock.runFor(1);
      assert.equal(await isHidden(o.page, '[data-chamber-local]'), false, 'chamber shown');
      assert.equal(await isHidden(o.page, '[data-splash]'), true, 'splash hidden');
      assert.equal(await isHidden(o.page, '[data-back]'), true, 'no continue button yet');
      // The chamber never leaves by itself, even much later.
      await o.page.clock.runFor(60000);
      assert.deepEqual(await navs(o.page), []);
      await o.close();
    });
  }

  const starts = [
    // [start in go, chosen length]
    ['45', '45'],
    ['15', '15'],
    ['60', '60'],
    ['20', '60'],
    ['045', '60'],
  ];
  for (const [start, chosen] of starts) {
    test(`go naming the chamber with start=${start} chooses ${chosen} minutes`, async () => {
      const o = await openOffline({ query: go(`/sadhna-chamber?start=${start}`) });
      const checked = () => o.page.evaluate(() => [...document.querySelectorAll('[data-minutes]')]
        .filter((b) => b.getAttribute('aria-checked') === 'true').map((b) => b.dataset.minutes));
      await o.page.clock.runFor(49);
      assert.deepEqual(await checked(), ['60'], 'nothing chosen before 50 ms');
      await o.page.clock.runFor(1);
      assert.deepEqual(await checked(), [chosen]);
      assert.equal(await o.page.textContent('[data-chamber-phase]'), 'Choose the length of your sitting');
      assert.equal(await o.page.evaluate(() => window.VYRNChamber.state().running), false, 'nothing running');
      assert.equal(await isHidden(o.page, '[data-chamber-begin]'), false);
      await o.close();
    });
  }
});

describe('site back while offline', () => {
  const cases = [
    // [name, go, data-pending (null: absent), continues to]
    ['sittings waiting to sync', go('/events'), '2', '/sadhna-chamber'],
    ['waiting sittings win over a chamber start', go('/sadhna-chamber?start=30'), '1', '/sadhna-chamber'],
    ['nothing waiting', go('/events'), '0', '/events'],
    ['no count at all', go('/events'), null, '/events'],
    ['an unreadable count', '', 'many', '/portal'],
  ];
  const kept = { client_session_uuid: '0b7f7a52-7a43-4d1e-9d51-6f7c1d0e5a11', duration_minutes: 20 };
  const keptCases = [
    // [name, the shell's take_offline_queue answer, continues to]
    ['a sitting the shell keeps', [kept], '/sadhna-chamber'],
    ['only kept records the site would not take over', [{ ...kept, duration_minutes: 0 }, { duration_minutes: 5 }], '/events'],
    ['an empty shell queue', [], '/events'],
    ['a failing shell', () => { throw new Error('no app data folder'); }, '/events'],
  ];
  for (const [name, answer, path] of keptCases) {
    cases.push([name, go('/events'), '0', path, { take_offline_queue: answer }]);
  }
  for (const [name, query, pending, path, shell] of cases) {
    test(`continue with ${name} → ${path}`, async () => {
      const o = await openOffline({ query, shell });
      if (existsSync(ENGINE)) {
        // The engine writes its own count once it has read its outbox; set ours after that.
        await until(o.page, () => document.querySelector('[data-chamber-local]').hasAttribute('data-pending'), null, { what: 'the outbox count' });
      }
      o.site.mode = 'up';
      await o.page.clock.runFor(19999);
      assert.equal(await o.page.evaluate(() => window.__probes.started), 1, 'no re-probe before 20 s');
      await o.page.clock.runFor(1);
      await probesSettled(o.page, 2);
      assert.equal(await isHidden(o.page, '[data-back]'), false, 'continue button shown');
      assert.equal(await o.page.textContent('[data-continue]'), `${SITE_HOST} is reachable again · Continue →`);
      await o.page.evaluate((p) => {
        const root = document.querySelector('[data-chamber-local]');
        if (p === null) root.removeAttribute('data-pending'); else root.setAttribute('data-pending', p);
      }, pending);
      await o.page.click('[data-continue]');
      assert.deepEqual(await navs(o.page), [{ type: 'replace', url: SITE + path }]);
      await o.close();
    });
  }

  test('the continue button and the network line follow the re-probes, not the browser\'s online flag', async () => {
    const o = await openOffline();
    const line = () => o.page.evaluate(() => {
      const el = document.querySelector('[data-chamber-net]');
      return [el.textContent, el.getAttribute('data-online')];
    });
    const UNREACHABLE = ['○ The sanctuary is unreachable: sittings are kept on this device', 'false'];
    const REACHABLE = ['● The sanctuary is reachable again', 'true'];
    assert.deepEqual(await line(), UNREACHABLE, 'the first probe failed');
    // The machine has a network all along: the browser's flag is no word on the sanctuary.
    await o.context.setOffline(true);
    await o.context.setOffline(false);
    assert.deepEqual(await line(), UNREACHABLE, 'the online event changes nothing');
    const steps = [['up', false, REACHABLE], ['down', true, UNREACHABLE], ['hold', true, UNREACHABLE], ['up', false, REACHABLE]];
    let n = 1;
    let spent = 0; // time already run past the last re-probe
    for (const [mode, hidden, net] of steps) {
      o.site.mode = mode;
      // Stop exactly at the re-probe, so its time limit does not run out under a real-time answer.
      await o.page.clock.runFor(20000 - spent);
      spent = 0;
      n += 1;
      await probesStarted(o.page, n);
      if (mode === 'hold') { await o.page.clock.runFor(5000); spent = 5000; }
      await probesSettled(o.page, n);
      assert.equal(await isHidden(o.page, '[data-back]'), hidden, `after a re-probe with the site ${mode}`);
      assert.deepEqual(await until(o.page, (want) => {
        const el = document.querySelector('[data-chamber-net]');
        return el.textContent === want && [el.textContent, el.getAttribute('data-online')];
      }, net[0]), net, `network line with the site ${mode}`);
    }
    assert.deepEqual(await navs(o.page), []);
    await o.close();
  });

  test('while a sitting runs the site coming back shows nothing until the sitting ends', async () => {
    const o = await openOffline();
    await o.page.click('[data-chamber-begin]');
    assert.equal(await o.page.evaluate(() => window.VYRNChamber.state().running), true);
    o.site.mode = 'up';
    await o.page.clock.runFor(40000);
    assert.equal(await o.page.evaluate(() => window.__probes.started), 1, 'no re-probe during the sitting');
    assert.equal(await isHidden(o.page, '[data-back]'), true);
    await o.page.click('[data-chamber-end]');
    await o.page.clock.runFor(20000);
    await probesSettled(o.page, 2);
    assert.equal(await isHidden(o.page, '[data-back]'), false, 'shown after the sitting');
    await o.close();
  });

  test('a re-probe still out when a sitting begins changes nothing', async () => {
    const o = await openOffline();
    o.site.mode = 'hold';
    await o.page.clock.runFor(20000);
    await probesStarted(o.page, 2);
    await o.page.click('[data-chamber-begin]');
    await o.site.answer(200);
    await probesSettled(o.page, 2);
    assert.equal(await isHidden(o.page, '[data-back]'), true);
    await o.close();
  });

  test('a continue button already shown stays through a sitting and still leaves', async () => {
    const o = await openOffline({ query: go('/events') });
    o.site.mode = 'up';
    await o.page.clock.runFor(20000);
    await probesSettled(o.page, 2);
    await o.page.click('[data-chamber-begin]');
    o.site.mode = 'down';
    await o.page.clock.runFor(40000);
    assert.equal(await isHidden(o.page, '[data-back]'), false);
    await o.page.evaluate(() => document.querySelector('[data-chamber-local]').setAttribute('data-pending', '0'));
    await o.page.click('[data-continue]');
    assert.deepEqual(await navs(o.page), [{ type: 'replace', url: `${SITE}/events` }]);
    await o.close();
  });
});

describe('without the chamber engine', () => {
  test('no length is chosen, re-probes always run, continue goes to go', async () => {
    const o = await openOffline({
      query: go('/sadhna-chamber?start=45'),
      initScripts: [`Object.defineProperty(window, 'VYRNChamber', { get: () => undefined, set: () => {}, configurable: false });`],
    });
    await o.page.clock.runFor(50);
    assert.equal(await o.page.getAttribute('[data-minutes="60"]', 'aria-checked'), 'true');
    assert.equal(await o.page.getAttribute('[data-minutes="45"]', 'aria-checked'), 'false');
    o.site.mode = 'up';
    await o.page.clock.runFor(20000);
    await probesSettled(o.page, 2);
    await o.page.click('[data-continue]');
    const seen = await navs(o.page);
    assert.equal(seen.length, 1);
    assert.ok([`${SITE}/sadhna-chamber?start=45`, `${SITE}/sadhna-chamber`].includes(seen[0].url));
    await o.close();
  });

  test('a chamber whose state() throws counts as not sitting', async () => {
    const o = await openOffline({
      initScripts: [`Object.defineProperty(window, 'VYRNChamber', { value: { state() { throw new Error('x'); } }, writable: false, configurable: false });`],
    });
    o.site.mode = 'up';
    await o.page.clock.runFor(20000);
    await probesSettled(o.page, 2);
    assert.equal(await isHidden(o.page, '[data-back]'), false);
    await o.close();
  });
});

describe('the document', () => {
  let o;
  before(async () => { o = await open({ site: makeSite('hold') }); });
  after(async () => { await o.close(); });

  const attrs = (sel, names) => o.page.evaluate(([s, ns]) => {
    const el = document.querySelector(s);
    if (!el) return null;
    return Object.fromEntries(ns.map((n) => [n, el.getAttribute(n)]));
  }, [sel, names]);

  const elements = [
    // [selector, expected attributes, expected text or undefined]
    ['html', { lang: 'en' }],
    ['meta[charset]', { charset: 'utf-8' }],
    ['meta[name="viewport"]', { content: 'width=device-width, initial-scale=1' }],
    ['title', {}, 'Omvara'],
    ['main.splash', { 'data-splash': '', 'data-divine-zone': '', 'aria-live': 'polite' }],
    ['figure.divine-emblem.splash__stage', { 'data-divine-emblem': '' }],
    ['figure > .divine-emblem__body > span.divine-emblem__halo', { 'aria-hidden': 'true' }],
    ['figure > .divine-emblem__body > img.divine-emblem__img', { src: 'vendor/img/vyrn-emblem-512.png', alt: 'Velmora', width: '512', height: '512' }],
    ['.splash > h1.splash__name', {}, 'Omvara'],
    ['.splash > p.splash__status', { 'data-status': '' }, 'Opening the sanctuary…'],
    ['main.chamber', { 'data-chamber-local': '', 'data-audio-base': 'vendor/audio/', 'data-api': `${SITE}/api.php`, hidden: '' }],
    ['main > div.wrap.chamber__wrap > header.chamber__head > p.chamber__greet', {}, 'PRNM 🙏'],
    ['header > h1.chamber__title', {}, 'Sadhna Chamber'],
    ['header > p.chamber__lead', {}, 'You are offline. Sit with the 432 Hz tanpura; your sitting is kept here and reaches your Tevara account when the connection returns.'],
    ['header > p.offline__back', { 'data-back': '', hidden: '' }],
    ['p.offline__back > button.chamber__btn.chamber__btn--ghost', { type: 'button', 'data-continue': '' }, `${SITE_HOST} is reachable again · Continue →`],
    ['section.chamber__sit', { 'aria-labelledby': 'chamber-sit-h' }],
    ['#chamber-sit-h', { class: 'visually-hidden' }, 'Your sitting'],
    ['.chamber__sit > div.chamber__ring', { 'data-chamber-ring': '' }],
    ['.chamber__ring > svg', { viewBox: '0 0 200 200', 'aria-hidden': 'true', focusable: 'false' }],
    ['svg > circle.chamber__track', { cx: '100', cy: '100', r: '90' }],
    ['svg > circle.chamber__arc', { cx: '100', cy: '100', r: '90', pathLength: '1000', 'data-chamber-arc': '' }],
    ['.chamber__ring > div.chamber__time', { role: 'timer', 'data-chamber-time': '' }, '60:00'],
    ['.chamber__sit > p.chamber__phase', { 'data-chamber-phase': '', 'aria-live': 'polite' }, 'Choose the length of your sitting'],
    ['div.chamber__lengths', { role: 'radiogroup', 'aria-label': 'Length of the sitting' }],
    ['.chamber__actions > button.chamber__btn--primary', { type: 'button', 'data-chamber-begin': '' }, '🪔 Begin Sadhna'],
    ['.chamber__actions > button.chamber__btn--ghost[data-chamber-end]', { type: 'button', hidden: '' }, 'End sitting'],
    ['.chamber__actions > button.chamber__btn--ghost[data-chamber-drone]', { type: 'button', 'aria-pressed': 'false' }, '🎵 Tanpura: Off'],
    ['p.chamber__audio', { 'data-chamber-audio': '', 'aria-live': 'polite' }, ''],
    ['section.chamber__log', { 'aria-labelledby': 'chamber-log-h' }],
    ['.chamber__log > .chamber__log-head > h2#chamber-log-h', {}, 'Sittings kept on this computer'],
    ['.chamber__log-head > p.chamber__net', { 'data-chamber-net': '', 'aria-live': 'polite' }],
    ['.chamber__log > p.chamber__sync', { 'data-chamber-sync': '', 'aria-live': 'polite' }],
    ['.chamber__log > ul.chamber__list', { 'data-chamber-list': '' }],
  ];
  for (const [sel, want, text] of elements) {
    test(`${sel}`, async () => {
      const got = await attrs(sel, Object.keys(want));
      assert.ok(got, `${sel} exists`);
      assert.deepEqual(got, want);
      if (text !== undefined) assert.equal((await o.page.textContent(sel)).trim(), text);
    });
  }

  test('loads within the built-in pages\' content policy', async () => {
    assert.deepEqual(await o.page.evaluate(() => window.__csp), []);
  });

  test('root is dark from its own inline style', async () => {
    const root = await o.page.evaluate(() => ({
      cls: document.documentElement.className,
      bg: document.documentElement.style.backgroundColor,
      scheme: document.documentElement.style.colorScheme,
    }));
    assert.match(root.cls, /(^| )dark( |$)/);
    assert.equal(root.bg, 'rgb(13, 11, 9)');
    assert.equal(root.scheme, 'dark');
  });

  test('the chamber sections come in order', async () => {
    const order = await o.page.evaluate(() => [...document.querySelector('.chamber__wrap').children].map((e) => `${e.localName}.${e.classList[0]}`));
    assert.deepEqual(order, ['header.chamber__head', 'section.chamber__sit', 'div.chamber__lengths', 'div.chamber__actions', 'p.chamber__audio', 'section.chamber__log']);
    const body = await o.page.evaluate(() => [...document.body.children].map((e) => e.localName));
    assert.deepEqual(body, ['main', 'main', 'script', 'script', 'script']);
  });

  test('length buttons: 15, 30, 45, 60 with only 60 chosen', async () => {
    const lens = await o.page.evaluate(() => [...document.querySelectorAll('.chamber__lengths > button')].map((b) => [
      b.getAttribute('type'), b.getAttribute('role'), b.className, b.dataset.minutes, b.getAttribute('aria-checked'), b.textContent,
    ]));
    assert.deepEqual(lens, [
      ['button', 'radio', 'chamber__len', '15', 'false', '15 min'],
      ['button', 'radio', 'chamber__len', '30', 'false', '30 min'],
      ['button', 'radio', 'chamber__len', '45', 'false', '45 min'],
      ['button', 'radio', 'chamber__len', '60', 'true', '60 min'],
    ]);
  });

  test('three style sheets and three scripts, in order, by relative address', async () => {
    const got = await o.page.evaluate(() => ({
      css: [...document.querySelectorAll('head link[rel="stylesheet"]')].map((l) => l.getAttribute('href')),
      js: [...document.scripts].map((s) => [s.getAttribute('src'), s.defer, s.async, s.type]),
    }));
    assert.deepEqual(got.css, ['app.css', 'vendor/css/sadhna-chamber.css', 'vendor/css/divine-logo-aura.css']);
    assert.deepEqual(got.js, [
      ['app.js', false, false, ''],
      ['vendor/js/sadhna-chamber.js', true, false, ''],
      ['vendor/js/divine-logo-aura.js', true, false, ''],
    ]);
  });

  test('the source names the site only through the build placeholders', () => {
    for (const file of ['index.html', 'app.js']) {
      const raw = readFileSync(join(SRC, file), 'utf8');
      assert.doesNotMatch(raw, /https?:\/\//, `${file} hard-codes no address`);
      assert.doesNotMatch(raw, /velmora\.(test|org)/i, `${file} hard-codes no host`);
    }
    const html = readFileSync(join(SRC, 'index.html'), 'utf8');
    assert.match(html, /data-api="@OMVARA_SITE@\/api\.php"/);
    assert.match(html, />@OMVARA_SITE_HOST@ is reachable again · Continue →</);
    assert.match(readFileSync(join(SRC, 'app.js'), 'utf8'), /'@OMVARA_SITE@'/);
  });
});

describe('first paint', () => {
  test('is dark even before any style sheet arrives', async () => {
    const { context, page } = await openPage(browser, '/index.html', { site: 'hang', goto: false });
    await page.clock.install({ time: T0 });
    await context.route('**/*.css', (route) => route.fulfill({ status: 404, body: '' }));
    await page.clock.pauseAt(T0 + 3600000); // far enough ahead of the real seconds spent setting up
    await page.goto(LOCAL + '/index.html');
    const sheets = await page.evaluate(() => [...document.styleSheets].filter((s) => { try { return s.cssRules.length > 0; } catch { return false; } }).length);
    assert.equal(sheets, 0, 'no style sheet applied');
    const size = page.viewportSize();
    for (const [x, y] of [[0, 0], [size.width - 1, size.height - 1]]) {
      const px = await pixelAt(page, x, y);
      assert.deepEqual(px, [13, 11, 9], `pixel at ${x},${y}`);
    }
    await context.close();
  });
});
