// Shared pieces of the chamber page tests: opening the built-in or a site chamber
// page under a paused clock, a scripted sanctuary API, a sound stand-in and spies.
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { openPage, until, LOCAL, SITE, SRC, REPO } from '../support/pages.mjs';

export { LOCAL, SITE, until };
export const RUN_KEY = 'vyrn-chamber-run';
export const START = '2026-03-01T10:00:00.000Z';
export const MIN = 60000;

const FIXTURES = join(REPO, 'tests/pages/fixtures');

/** Polls a Node-side condition. */
export async function waitUntil(fn, what = 'condition') {
  for (let i = 0; i < 1500; i++) {
    if (await fn()) return;
    await new Promise((r) => setTimeout(r, 20));
  }
  throw new Error(`timed out waiting for ${what}`);
}

/**
 * Resets the fake site once its log has stopped growing, so that a request a closed page still
 * had in flight cannot land in the next case's log.
 */
export async function resetQuietSite(site) {
  for (let last = -1; last !== site.log.length;) {
    last = site.log.length;
    await new Promise((r) => setTimeout(r, 300));
  }
  site.reset();
}

/** Lets pending promise work in the page settle without moving its clock. */
export async function settle(page, rounds = 5) {
  for (let i = 0; i < rounds; i++) {
    await page.evaluate(() => new Promise((r) => queueMicrotask(r)));
    await new Promise((r) => setTimeout(r, 15));
  }
}

/** A mono 16-bit WAV of `seconds` of a soft tone: decodable stand-in for the mp3 files. */
export function wav(seconds = 1, rate = 8000) {
  const n = Math.round(seconds * rate);
  const buf = Buffer.alloc(44 + n * 2);
  buf.write('RIFF', 0); buf.writeUInt32LE(36 + n * 2, 4); buf.write('WAVE', 8);
  buf.write('fmt ', 12); buf.writeUInt32LE(16, 16); buf.writeUInt16LE(1, 20); buf.writeUInt16LE(1, 22);
  buf.writeUInt32LE(rate, 24); buf.writeUInt32LE(rate * 2, 28); buf.writeUInt16LE(2, 32); buf.writeUInt16LE(16, 34);
  buf.write('data', 36); buf.writeUInt32LE(n * 2, 40);
  for (let i = 0; i < n; i++) buf.writeInt16LE(Math.round(3000 * Math.sin((2 * Math.PI * 432 * i) / rate)), 44 + i * 2);
  return buf;
}

// Records the decisions of the audio graph: ramps, starts and stops, gains, decodes.
export const AUDIO_SPY = `(() => {
  const log = window.__audio = [];
  const now = () => (window.__ctx ? window.__ctx.currentTime : null);
  const wrap = (proto, name, kind) => {
    const orig = proto[name];
    if (typeof orig !== 'function') return;
    proto[name] = function (...args) {
      log.push({ kind, name, args: args.filter((a) => typeof a === 'number'), at: now(this), isBell: !!this.__bell, loop: this.loop });
      return orig.apply(this, args);
    };
  };
  for (const n of ['setValueAtTime', 'exponentialRampToValueAtTime', 'linearRampToValueAtTime', 'cancelScheduledValues']) {
    wrap(AudioParam.prototype, n, 'param');
  }
  wrap(AudioBufferSourceNode.prototype, 'start', 'source');
  wrap(AudioBufferSourceNode.prototype, 'stop', 'source');
  const gains = window.__gains = [];
  const cg = BaseAudioContext.prototype.createGain;
  BaseAudioContext.prototype.createGain = function () { window.__ctx = this; const g = cg.apply(this, arguments); gains.push(g); return g; };
  const dec = BaseAudioContext.prototype.decodeAudioData;
  window.__decodes = 0;
  BaseAudioContext.prototype.decodeAudioData = function () { window.__decodes++; return dec.apply(this, arguments); };
})();`;

/** Records every completion event. */
export const DONE_SPY = `document.addEventListener('vyrn:chamber-done', (e) => {
  (window.__done = window.__done || []).push({ detail: e.detail, bubbles: e.bubbles, target: e.target.tagName });
});`;

/** Records every text the time display shows. */
export const TIME_SPY = `window.__times = [];
new MutationObserver((list) => {
  for (const m of list) {
    if (!m.target.matches || !m.target.matches('[data-chamber-time]')) continue;
    for (const n of m.addedNodes) {
      if (n.nodeType === 3 && window.__times[window.__times.length - 1] !== n.data) window.__times.push(n.data);
    }
  }
}).observe(document, { subtree: true, childList: true });`;

/**
 * Routes the sound files under `prefix` (an absolute URL prefix) to WAV stand-ins.
 * `sounds` maps file name to bytes or to a status number; fetches are counted per file.
 * `sounds.gate` may map a file name to a promise that holds its answer back.
 */
export async function routeSounds(context, prefix, sounds) {
  const fetched = {};
  await context.route((url) => url.href.startsWith(prefix), async (route, request) => {
    const url = new URL(request.url());
    const name = url.pathname.split('/').pop();
    fetched[name] = [...(fetched[name] || []), url.search];
    if (sounds.gate?.[name]) await sounds.gate[name];
    const s = sounds[name];
    if (typeof s === 'number' || s == null) return route.fulfill({ status: typeof s === 'number' ? s : 404, body: '' });
    return route.fulfill({ status: 200, headers: { 'content-type': 'audio/wav' }, body: s });
  });
  return fetched;
}

function watchConsole(page) {
  const lines = [];
  // The browser's own notes about failed loads are not the page's output.
  page.on('console', (m) => { if (!/^Failed to load resource/.test(m.text())) lines.push(`${m.type()}: ${m.text()}`); });
  return lines;
}

/**
 * The built-in page with its chamber shown. Options as openPage, plus `time` (the clock's start),
 * `sounds` (see routeSounds; default: none, so every sound file is missing), `query` and
 * `prepare(page, context)`, run before the page loads.
 */
export async function openLocal(browser, opts = {}) {
  const { time = START, sounds = {}, query = '', initScripts = [], prepare, ...rest } = opts;
  const { context, page, errors } = await openPage(browser, '/index.html' + query, {
    initScripts: [DONE_SPY, TIME_SPY, ...initScripts], goto: false, ...rest,
  });
  await pausedClock(page, time);
  const fetched = await routeSounds(context, LOCAL + '/vendor/audio/', sounds);
  const console = watchConsole(page);
  if (prepare) await prepare(page, context);
  await page.goto(LOCAL + '/index.html' + query);
  await showChamber(page);
  return { context, page, errors, console, fetched };
}

/** Installs the clock a little before `time` and pauses exactly at it (never in its past). */
async function pausedClock(page, time) {
  const t = Date.parse(time);
  await page.clock.install({ time: t - 10000 });
  await page.clock.pauseAt(t);
}

/** Reloads the built-in page and waits for its chamber again. */
export async function reloadLocal(page) {
  await page.reload();
  await showChamber(page);
}

/** Moves the clock until the router has opened the offline chamber. */
export async function showChamber(page) {
  for (let i = 0; i < 200; i++) {
    if (await page.evaluate(() => !!window.VYRNChamber && !document.querySelector('main.chamber').hidden)) return;
    await page.clock.runFor(100);
    await new Promise((r) => setTimeout(r, 5));
  }
  throw new Error('the offline chamber never appeared');
}

/**
 * A scripted sanctuary API for site mode. `me` is the member answer (an object, or a function of
 * the call number); `sync(body, n)` gives { status, body } per request. Requests are recorded.
 */
export function scriptedSite({ me = { member: null }, sync, page = 'site-chamber.html', sounds = {} } = {}) {
  const api = {
    me, sync: sync || ((body) => ({ status: 200, body: okFor(body) })),
    meCalls: 0, syncs: [], soundFetches: {},
  };
  const engine = readFileSync(join(SRC, 'vendor/js/sadhna-chamber.js'));
  api.route = async (route, request) => {
    const url = new URL(request.url());
    if (url.pathname === '/api.php' && url.searchParams.get('action') === 'me') {
      api.meCalls++;
      const ans = typeof api.me === 'function' ? api.me(api.meCalls) : api.me;
      if (ans === 'fail') return route.abort('connectionreset');
      const { status = 200, body = ans } = ans && ans.status ? ans : {};
      return route.fulfill({ status, contentType: 'application/json', body: typeof body === 'string' ? body : JSON.stringify(body) });
    }
    if (url.pathname === '/api.php' && url.searchParams.get('action') === 'sync_offline_sadhna') {
      const body = JSON.parse(request.postData() || 'null');
      api.syncs.push({ body, headers: request.headers(), method: request.method() });
      const ans = await api.sync(body, api.syncs.length);
      if (ans === 'fail') return route.abort('connectionreset');
      return route.fulfill({
        status: ans.status ?? 200, contentType: 'application/json',
        body: typeof ans.body === 'string' ? ans.body : JSON.stringify(ans.body ?? {}),
      });
    }
    if (url.pathname === '/engine.js') {
      return route.fulfill({ status: 200, contentType: 'text/javascript', body: engine });
    }
    if (url.pathname.startsWith('/assets/audio/')) {
      const name = url.pathname.split('/').pop();
      api.soundFetches[name] = (api.soundFetches[name] || 0) + 1;
      const s = api.sounds[name];
      if (s == null || typeof s === 'number') return route.fulfill({ status: s ?? 404, body: '' });
      return route.fulfill({ status: 200, contentType: 'audio/wav', body: s });
    }
    if (url.pathname === '/sadhna-chamber' || url.pathname.endsWith('.html')) {
      const file = url.pathname === '/sadhna-chamber' ? api.page : url.pathname.slice(1);
      return route.fulfill({ status: 200, contentType: 'text/html; charset=utf-8', body: readFileSync(join(FIXTURES, file)) });
    }
    return route.fulfill({ status: 404, body: '' });
  };
  api.page = page;
  api.sounds = sounds;
  return api;
}

/** The server's usual answer: every session accepted and counted. */
export function okFor(body, extra = {}) {
  const ids = body.sessions.map((s) => s.client_session_uuid);
  return { ok: true, accepted: ids, rejected: [], synced_count: ids.length, duplicate_count: 0, ...extra };
}

/**
 * A site chamber page under a paused clock. `site` is the fake sanctuary site (a startFakeSite
 * handle) or a scriptedSite. `prepare(page)` runs first (routes, say); `seed(page)` runs on a plain page of the site's origin first, to put
 * storage in place before the engine starts.
 */
export async function openSite(browser, site, opts = {}) {
  const { time = START, path = '/sadhna-chamber', initScripts = [], seed, prepare, ...rest } = opts;
  const scripted = typeof site.route === 'function';
  const { context, page, errors } = await openPage(browser, '/', {
    site: scripted ? site.route : site, goto: false, initScripts: [DONE_SPY, TIME_SPY, ...initScripts], ...rest,
  });
  await pausedClock(page, time);
  const console = watchConsole(page);
  if (prepare) await prepare(page);
  if (seed) {
    await page.goto(SITE + (scripted ? '/blank.html' : '/portal'));
    await seed(page);
  }
  await page.goto(SITE + path);
  await until(page, () => !!window.VYRNChamber, undefined, { what: 'the engine' });
  return { context, page, errors, console };
}

/** Sitting records for seeding an outbox. */
export function records(n, { status = 'pending_upload', user_id = null, start = Date.parse(START) - 86400000, ...extra } = {}) {
  return Array.from({ length: n }, (_, i) => {
    const done = start + i * MIN;
    return {
      client_session_uuid: `00000000-0000-4000-8000-${String(i).padStart(12, '0')}`,
      user_id, duration_minutes: 10 + (i % 50), started_at: new Date(done - 10 * MIN).toISOString(),
      completed_at: new Date(done).toISOString(), sync_status: status, client: 'desktop',
      kept_at: new Date(done).toISOString(), ...extra,
    };
  });
}

/** Puts records into the page origin's outbox database (call before the engine opens it, or reload after). */
export function seedOutbox(page, recs) {
  return page.evaluate((recs) => new Promise((resolve, reject) => {
    const req = indexedDB.open('vyrn-sadhna', 1);
    req.onupgradeneeded = () => {
      req.result.createObjectStore('outbox', { keyPath: 'client_session_uuid' });
      req.result.createObjectStore('audio');
    };
    req.onerror = () => reject(req.error);
    req.onsuccess = () => {
      const tx = req.result.transaction('outbox', 'readwrite');
      for (const r of recs) tx.objectStore('outbox').put(r);
      tx.oncomplete = () => { req.result.close(); resolve(); };
      tx.onerror = () => reject(tx.error);
    };
  }), recs);
}

export function texts(page) {
  return page.evaluate(() => {
    const t = (s) => document.querySelector(s)?.textContent ?? null;
    return {
      time: t('[data-chamber-time]'), phase: t('[data-chamber-phase]'), audio: t('[data-chamber-audio]'),
      net: t('[data-chamber-net]'), sync: t('[data-chamber-sync]'), drone: t('[data-chamber-drone]'),
    };
  });
}

export function outbox(page) {
  return page.evaluate(() => window.VYRNChamber._outbox());
}

export function quiet({ errors, console }) {
  assert.deepEqual(errors.map(String), [], 'no page errors');
  assert.deepEqual(console, [], 'no console output');
}
