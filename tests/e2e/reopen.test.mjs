// A window put away on a desktop with no tray comes back in front from every path: a second start,
// the launcher's actions, a notification click and the hotkey, each while another application's
// window is active. On desktops that minimize (KWin on Wayland, mutter on X11) closing minimizes
// it; on Weston, which could not bring a minimized window back, closing leaves it on screen.
// The desktops run as an unprivileged user (tests/e2e/session.mjs, tests/e2e/reopen-desktops.mjs).
import { afterEach, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { startFakeSite } from '../fake-site/site.mjs';
import { BUILD, colourSummary, exitWithin, makeEvalFifo, evalInApp, makeHome, waitFor } from './app.mjs';
import { useKwin, useMutterX11, useWeston } from './reopen-desktops.mjs';

const BINARY = join(BUILD, 'omvara-test-build');

// What a test started, ended after it in the reverse order.
const cleanups = [];
afterEach(async () => {
  for (const cleanup of cleanups.splice(0).reverse()) await cleanup();
});

/** The desktop made by `use`, the fake site (down: the offline chamber shows) and the app in it. */
async function startIn(use) {
  const desktop = await use();
  cleanups.push(() => desktop.close());
  const site = await startFakeSite();
  cleanups.push(() => site.close());
  site.set({ up: false });
  const siteFile = join(desktop.dir, 'site.json');
  writeFileSync(siteFile, JSON.stringify({
    proxyPort: site.proxyPort, httpsPort: site.httpsPort, controlPort: site.controlPort,
    certPath: desktop.copyIn(site.certPath),
  }));
  desktop.give(siteFile);
  const home = makeHome('omvara-reopen-');
  cleanups.push(() => home.remove());
  const fifo = makeEvalFifo(home.dir);
  desktop.give(home.dir);
  const env = {
    ...home.env, ...desktop.appEnv, OMVARA_TEST_SITE: siteFile, OMVARA_TEST_EVAL: fifo, NO_AT_BRIDGE: '1',
  };
  const start = (args = []) => desktop.launch(BINARY, args, env);
  const app = start();
  cleanups.push(() => app.stop());
  return { desktop, app, start, fifo };
}

/** A later start with `args`, which hands its request to the running app and ends. */
async function handOver(start, args) {
  const later = start(args);
  assert.equal((await exitWithin(later, 20000)).code, 0, later.output());
}

const inFront = (w) => w && !w.minimized && w.active;

const desktops = [
  ['KWin on Wayland', useKwin],
  ['mutter on X11', useMutterX11],
];

for (const [name, use] of desktops) {
  describe(`${name}, with no tray`, () => {
    test('after closing, every path brings the window back in front of the active window', { timeout: 300000 }, async () => {
      const { desktop, app, start } = await startIn(use);
      await waitFor(async () => inFront(await desktop.windowOf(app.pid)), { timeout: 60000, what: `the app's window in front\n${app.output()}` });

      const paths = [
        ['a second start', () => handOver(start, [])],
        ['--open-chamber', () => handOver(start, ['--open-chamber'])],
        ['--start-sitting', () => handOver(start, ['--start-sitting'])],
        ['a notification click without a token', async () => {
          const since = desktop.log().length;
          await handOver(start, ['--bodh-vani']);
          const shown = await waitFor(() => desktop.log().slice(since).find((e) => e.event === 'notification'), { what: "today's Bodh Vani" });
          await desktop.standin('click-notification', '--id', String(shown.id));
        }],
        ['the hotkey', () => desktop.pressHotkey()],
      ];
      for (const [path, take] of paths) {
        await waitFor(async () => {
          const shown = await desktop.windowOf(app.pid);
          if (shown && !shown.minimized) await desktop.closeWindow(app.pid);
          return shown?.minimized;
        }, { interval: 1000, what: `the closed window to minimize before ${path}` });
        await desktop.activateOther();
        await take();
        await waitFor(async () => inFront(await desktop.windowOf(app.pid)),
          { what: `${path} to bring the window back, restored and active\n${app.output()}` });
      }
      assert.ok(app.running(), app.output());
    });
  });
}

describe('Weston, with no tray, no task bar and no window activation', () => {
  test('closing leaves the window on screen, where a later start still finds it', { timeout: 240000 }, async () => {
    const { desktop, app, start, fifo } = await startIn(useWeston);
    const drawn = async () => {
      const file = await desktop.picture();
      const rgb = execFileSync('convert', [file, '-depth', '8', 'rgb:-'], { maxBuffer: 64 << 20 });
      const { colours, darkShare } = colourSummary({ rgb });
      return colours > 1000 && darkShare > 0.5; // the page, not a bare or black screen
    };
    await waitFor(drawn, { timeout: 60000, what: `the app's dark page on Weston's screen\n${app.output()}` });
    evalInApp(fifo, '#close');
    // Nothing is to happen, so there is no moment to wait for: the screen is watched a while.
    for (let look = 0; look < 5; look += 1) assert.ok(await drawn(), `the window is still on screen, look ${look}`);
    await handOver(start, ['--open-chamber']);
    assert.ok(await drawn());
    assert.ok(app.running(), app.output());
  });
});
