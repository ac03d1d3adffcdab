// Page-test harness: Debian chromium driven by playwright-core, with the
// built-in pages served at a stand-in local origin and a fake page bridge.
import { extname, resolve } from 'node:path';
import { chromium } from 'playwright-core';
import { SITE, SITE_HOST, SRC, BUILT_PAGES, fileFor, fileBody, mediaType } from './files.mjs';

export { SITE, SITE_HOST, REPO, SRC, BUILT_PAGES, substitute, srcText, mediaType, isText, fileFor, fileBody } from './files.mjs';
export const WWW = 'https://www.velmora.test';
export const OTHER = 'https://other.test';
// An https stand-in for the shell's own scheme: never resolved, only routed.
export const LOCAL = 'https://omvara.localhost';

export const CHROMIUM_ARGS = [
  '--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run',
  '--disable-background-networking', '--disable-component-update', '--disable-sync',
];

// The same policy the shell attaches to its built-in HTML, less the command
// channel (the fake bridge needs none), so a page that leans on inline script
// or a foreign host fails here as it would in the app.
export const LOCAL_CSP = [
  "default-src 'self'",
  "script-src 'self'",
  "style-src 'self' 'unsafe-inline'",
  `img-src 'self' data: blob: ${SITE}`,
  "font-src 'self' data:",
  "media-src 'self' blob: data:",
  `connect-src 'self' ${SITE}`,
].join('; ');

export function launch({ args = [], ...options } = {}) {
  return chromium.launch({
    executablePath: '/usr/bin/chromium',
    headless: true,
    args: [...CHROMIUM_ARGS, ...args],
    ...options,
  });
}

function localRoute(root, csp) {
  const roots = root === SRC ? [SRC, BUILT_PAGES] : [root];
  return async (route, request) => {
    const path = new URL(request.url()).pathname;
    const file = roots.map((r) => fileFor(r, path)).find(Boolean);
    if (!file) {
      return route.fulfill({ status: 404, contentType: 'text/plain', body: 'not found' });
    }
    const headers = { 'content-type': mediaType(file), 'cache-control': 'no-store' };
    if (csp && extname(file) === '.html') headers['content-security-policy'] = csp;
    return route.fulfill({ status: 200, headers, body: fileBody(file) });
  };
}

function isFakeSite(site) {
  return site && typeof site === 'object' && typeof site.proxyPort === 'number';
}

function siteRoute(site) {
  if (typeof site === 'function') return site;
  if (site === 'down') return (route) => route.abort('internetdisconnected');
  if (site === 'hang') return () => {};
  throw new Error(`unknown site mode: ${site}`);
}

function handlerSource(h) {
  if (typeof h !== 'function') return JSON.stringify(h ?? null);
  const src = h.toString();
  try {
    new Function(`return (${src});`);
    return `(${src})`;
  } catch {
    // Method shorthand, `{ take_offline_queue() { … } }`, is only valid inside an object literal.
    return `({ ${src} })[${JSON.stringify(h.name)}]`;
  }
}

/** Handlers given from Node: a function travels as its source (no closure), anything else as a JSON value. */
export function shellScript(handlers) {
  const entries = Object.entries(handlers).map(([cmd, h]) => `${JSON.stringify(cmd)}: ${handlerSource(h)}`);
  return `(() => {
  if (window !== window.top) return;
  const SITE = ${JSON.stringify(SITE)}, LOCAL = ${JSON.stringify(LOCAL)};
  const SITE_DENIED = ['stash_offline_queue'];
  window.__shellHandlers = { ${entries.join(',\n    ')} };
  window.__shellCalls = [];
  const copy = (v) => (v === undefined ? undefined : JSON.parse(JSON.stringify(v)));
  const message = (e) => (typeof e === 'string' ? e : e && typeof e.message === 'string' ? e.message : String(e));
  window.__SHELL__ = { core: { invoke(cmd, args) {
    window.__shellCalls.push({ cmd, args: copy(args) });
    const origin = location.origin;
    if (origin !== LOCAL && !(origin === SITE && !SITE_DENIED.includes(cmd))) {
      return Promise.reject('command ' + cmd + ' not allowed on ' + origin);
    }
    if (!Object.prototype.hasOwnProperty.call(window.__shellHandlers, cmd)) {
      return Promise.reject('unknown command');
    }
    const h = window.__shellHandlers[cmd];
    return Promise.resolve()
      .then(() => (typeof h === 'function' ? h(copy(args)) : copy(h)))
      .then(copy, (e) => Promise.reject(message(e)));
  } } };
})();`;
}

/**
 * Opens `LOCAL + path` in a fresh context. Options:
 *  site: 'down' (default) | 'hang' | (route, request) => … | a fake-site handle
 *  shell: false | { command: handler } (default {}: a bridge with no commands)
 *  clock: truthy to install playwright's clock, paused (an object may carry `time`)
 *  initScripts: functions or source strings run before the page's scripts
 *  root: folder served at LOCAL (default src/, with the build's own page files); csp: false to drop the policy
 *  storageState, contextOptions: passed to the new context
 *  goto: false to skip the navigation (the caller goes where it likes)
 */
export async function openPage(browser, path = '/index.html', opts = {}) {
  const {
    site = 'down', shell = {}, clock = false, initScripts = [], root = SRC, csp = LOCAL_CSP,
    storageState, contextOptions = {}, goto = true,
  } = opts;
  const fake = isFakeSite(site);
  const context = await browser.newContext({
    ...(storageState ? { storageState } : {}),
    ...(fake ? { proxy: { server: `http://127.0.0.1:${site.proxyPort}` }, ignoreHTTPSErrors: true } : {}),
    ...contextOptions,
  });
  const localOrigin = (url) => url.origin === LOCAL;
  await context.route(localOrigin, localRoute(resolve(root), csp));
  if (!fake) {
    const answer = siteRoute(site);
    await context.route((url) => !localOrigin(url), (route, request) => {
      const { origin } = new URL(request.url());
      if (origin === SITE || origin === WWW) return answer(route, request);
      return route.abort('namenotresolved');
    });
  }
  if (shell !== false) await context.addInitScript({ content: shellScript(shell) });
  for (const script of initScripts) {
    await context.addInitScript(typeof script === 'string' ? { content: script } : script);
  }
  const page = await context.newPage();
  const errors = [];
  page.on('pageerror', (e) => errors.push(e));
  if (clock) {
    // Paused, so only the test moves time: runFor, fastForward, resume.
    // The installed clock runs until paused, so it starts a minute early to be sure
    // that pausing at `time` never lies in its past.
    const time = new Date((typeof clock === 'object' && clock.time) || Date.now()).getTime();
    await page.clock.install({ time: time - 60000 });
    await page.clock.pauseAt(time);
  }
  if (goto) await page.goto(LOCAL + path);
  return { context, page, errors };
}

export function shellCalls(page) {
  return page.evaluate(() => window.__shellCalls ?? []);
}

/** Replaces (or adds) one command's answer in the running page (until it reloads). */
export function setShellHandler(page, cmd, handler) {
  return page.evaluate(`void (window.__shellHandlers[${JSON.stringify(cmd)}] = ${handlerSource(handler)})`);
}

/**
 * Polls `fn(arg)` in the page from Node until it is truthy, and returns it (page timers may be
 * faked, so this waits in real time). The bound is generous: decoding the real sounds on a loaded
 * two-core machine takes seconds.
 */
export async function until(page, fn, arg, { tries = 1500, interval = 20, what = 'condition' } = {}) {
  let last;
  for (let i = 0; i < tries; i++) {
    last = await page.evaluate(fn, arg);
    if (last) return last;
    await new Promise((r) => setTimeout(r, interval));
  }
  throw new Error(`timed out waiting for ${what}: ${JSON.stringify(last)}`);
}

/**
 * Layout boxes as [selector, left, top, width, height], ignoring transforms (the emblem floats and
 * the ring breathes by transform only, in real time whatever the page's clock).
 */
export function layoutBoxes(page, selectors) {
  return page.evaluate((ss) => ss.map((s) => {
    const el = document.querySelector(s);
    let top = 0; let left = 0;
    for (let e = el; e; e = e.offsetParent) { top += e.offsetTop; left += e.offsetLeft; }
    return [s, left, top, el.offsetWidth, el.offsetHeight];
  }), selectors);
}
