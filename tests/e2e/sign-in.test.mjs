// Desktop Google sign-in in the test build of the app: a site page starts it, the default
// browser (a stand-in that fetches like one) goes through the site's start to the app's
// loopback listener, and the main window comes forward on the site's signed-in page.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { chmodSync, existsSync, mkdirSync, readFileSync, statSync } from 'node:fs';
import net from 'node:net';
import { basename, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { s256 } from '../fake-site/sign-in.mjs';
import {
  APP_ID, appWindow, browserHops, closeWindow, evalUntil, exitWithin, installIdleBrowser, installStandInBrowser, isShown, waitFor,
} from './app.mjs';
import {
  SIGNED_IN_COOKIE, cookieFileModes, pageReports, pressSignInScript, reportScript, signInOrReportScript,
} from './sign-in-flow.mjs';
import { useTestBuild } from './with-site.mjs';

const SITE = 'https://velmora.test';
const PAGE = '<!doctype html><meta charset="utf-8"><title>Omvara</title><p>You can close this tab and return to Omvara.</p>';

const bed = useTestBuild('omvara-sign-in-');

const siteRequests = (action) => bed.site.log.filter((e) => e.host === 'velmora.test' && e.path.startsWith(`/api.php?action=${action}&`));

function refused(port) {
  return new Promise((res) => {
    const socket = net.connect(port, '127.0.0.1');
    socket.once('connect', () => { socket.destroy(); res(false); });
    socket.once('error', (e) => res(e.code === 'ECONNREFUSED'));
  });
}

test('a site page signs the member in through the default browser and the loopback listener', async () => {
  const { site, display } = bed;
  const { home, fifo } = bed.home();
  const browserLog = join(home.dir, 'browser.log');
  installStandInBrowser(home, { siteFile: bed.siteFile, log: browserLog });
  const app = bed.start({ home, fifo });
  const id = await appWindow(display, app);

  // Closed (hidden) while the member is in the browser: the callback brings it back.
  await waitFor(() => site.log.some((e) => e.path === '/portal'), { what: `the splash to reach the site\n${app.output()}` });
  await closeWindow(display, id);

  await evalUntil(fifo, pressSignInScript, () => browserHops(browserLog).length >= 3, {
    what: `the stand-in browser to reach the loopback listener\n${app.output()}`,
  });
  const [page, start, callback, ...more] = browserHops(browserLog);
  assert.deepEqual(more, []);

  // What the browser's command line shows, which any local user may read: a file of the
  // member's own in a folder only they may enter, which names none of the sign-in's values.
  const pageUrl = new URL(page.address);
  assert.equal(pageUrl.protocol, 'file:');
  assert.equal(pageUrl.search, '');
  const pageFile = fileURLToPath(pageUrl);
  assert.match(basename(pageFile), /^sign-in-\w{6}\.html$/);
  assert.deepEqual({ mode: page.mode, folderMode: page.folderMode, uid: page.uid },
    { mode: 0o600, folderMode: 0o700, uid: process.getuid() });

  const startUrl = new URL(start.address);
  assert.equal(start.status, 302, JSON.stringify(start));
  assert.equal(`${startUrl.origin}${startUrl.pathname}`, `${SITE}/api.php`);
  assert.deepEqual([...startUrl.searchParams.keys()], ['action', 'next', 'desktop', 'dc', 'ds']);
  const port = Number(startUrl.searchParams.get('desktop'));
  const dc = startUrl.searchParams.get('dc');
  const ds = startUrl.searchParams.get('ds');

  assert.match(callback.address, new RegExp(`^http://127\\.0\\.0\\.1:${port}/google-return\\?code=[\\w-]{32}&s=${ds}$`));
  assert.deepEqual({ status: callback.status, text: callback.text }, { status: 200, text: PAGE });
  const code = new URL(callback.address).searchParams.get('code');

  await waitFor(() => isShown(display, id), { timeout: 15000, what: `the window to come back\n${app.output()}` });
  await waitFor(() => siteRequests('google_sign_in_desktop').length, { what: `the main window at the finishing address\n${app.output()}` });
  const [finish] = siteRequests('google_sign_in_desktop');
  const finishUrl = new URL(`${SITE}${finish.path}`);
  assert.deepEqual([...finishUrl.searchParams.keys()], ['action', 'code', 'verifier']);
  assert.equal(finishUrl.searchParams.get('code'), code);
  assert.equal(s256(finishUrl.searchParams.get('verifier')), dc, 'the verifier matches the challenge');
  assert.equal(finish.status, 200);

  // The request is logged before its page has replaced the sign-in page.
  const signedIn = () => pageReports(site).filter((r) => r.href !== `${SITE}/sign-in`);
  await evalUntil(fifo, reportScript, () => signedIn().length, { what: 'the main window to report its new page' });
  assert.deepEqual(signedIn()[0], { href: finishUrl.href, title: 'Signed in', member: '101' });
  assert.ok(await refused(port), 'the listener closed after its one good callback');
  assert.ok(!existsSync(pageFile), 'the page went with the attempt');
});

test('ending the app while a sign-in waits for the browser: status 0 at once, the private page gone', async () => {
  const { site, display } = bed;
  const { home, fifo } = bed.home();
  // A default browser that only notes what it was handed, so the attempt stays pending.
  const handed = join(home.dir, 'handed.log');
  installIdleBrowser(home, handed);
  const app = bed.start({ home, fifo });
  await appWindow(display, app);
  await waitFor(() => site.log.some((e) => e.path === '/portal'), { what: `the splash to reach the site\n${app.output()}` });
  const address = await evalUntil(fifo, pressSignInScript, () => existsSync(handed) && readFileSync(handed, 'utf8').trim(), {
    what: `the browser to be handed the sign-in\n${app.output()}`,
  });
  // GIO hands a local file to a handler as a path or as a file: address.
  const pageFile = address.startsWith('file:') ? fileURLToPath(address) : address;
  assert.ok(existsSync(pageFile), `the attempt waits with its page in place: ${address}`);

  process.kill(app.pid, 'SIGTERM');
  const { code, signal } = await exitWithin(app, 10000);
  assert.deepEqual({ code, signal }, { code: 0, signal: null }, app.output());
  assert.ok(!existsSync(pageFile), 'the stopped attempt took its page along');
});

/** Starts the test build with the process umask at `mask`, which the app inherits. */
function startWithUmask(mask, journey) {
  const previous = process.umask(mask);
  try {
    return bed.start(journey);
  } finally {
    process.umask(previous);
  }
}

const mode = (path) => statSync(path).mode & 0o777;

test('a sign-in outlives a restart and the site\'s session cookie does not; the web view\'s storage is the member\'s alone', async () => {
  const { site, display } = bed;
  const journey = bed.home();
  const { home } = journey;
  installStandInBrowser(home, { siteFile: bed.siteFile, log: join(home.dir, 'browser.log') });
  const webkit = { data: join(home.dataDir, 'webkit'), cache: join(home.env.XDG_CACHE_HOME, APP_ID, 'webkit') };
  const cookies = join(webkit.data, 'cookies.sqlite');
  // As an earlier version left them, open to every local user.
  for (const folder of Object.values(webkit)) {
    mkdirSync(folder, { recursive: true });
    chmodSync(folder, 0o755);
  }

  /** One run of the app under a umask that hides nothing; gives the cookies of its portal request. */
  async function run(step = async () => {}) {
    const since = site.log.length;
    const app = startWithUmask(0, journey);
    await appWindow(display, app);
    const portal = await waitFor(() => site.log.slice(since).find((e) => e.path === '/portal'),
      { what: `the splash to reach the portal\n${app.output()}` });
    await step(app, since);
    await app.stop();
    return portal.headers.cookie ?? null;
  }

  assert.equal(await run(), null, 'a new home has no cookies');
  const signedInRunCookies = await run(async (app, since) => {
    await evalUntil(journey.fifo, signInOrReportScript,
      () => pageReports(site, since).some((r) => r.member === '101'),
      { what: `the main window signed in\n${app.output()}` });
  });
  assert.equal(signedInRunCookies, null, 'the session cookie of the run before ended with it');
  assert.equal(await run(), SIGNED_IN_COOKIE, 'the 30-day sign-in cookie came back');

  assert.deepEqual({ data: mode(webkit.data), cache: mode(webkit.cache) }, { data: 0o700, cache: 0o700 });
  const files = cookieFileModes(home);
  assert.ok(files.some(([name]) => name === 'cookies.sqlite'), JSON.stringify(files));
  assert.deepEqual(files, files.map(([name]) => [name, 0o600]));
  assert.ok(statSync(cookies).size > 0, 'the cookie was written to the file');
});
