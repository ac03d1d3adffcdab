// The end of a run of the real test build: Quit, Control+Q and the system's TERM, INT and HUP
// end it with status 0 while page commands are in flight (each command, a sign-in waiting for the
// UI thread among them), with nothing of it left running; and
// a start sweeps what a killed update left behind, and nothing else.
import { describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { copyFileSync, existsSync, mkdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { appWindow, binary, evalUntil, exitWithin, installIdleBrowser, readQueue, startApp, waitFor, xdotool } from './app.mjs';
import { useTestBuild } from './with-site.mjs';

// Far more than a bound to wait for, far less than a hang: the app itself takes well under one.
const QUIT_BOUND_MS = 10000;
// Each way is tried this many times; the sanitizer run asks for more.
const ROUNDS = Number(process.env.OMVARA_QUIT_ROUNDS || 1);

const bed = useTestBuild('omvara-quit-');

// The page commands, each with arguments it takes; a sign-in waits on the UI thread to hand its
// page to the browser (here one that takes it and does nothing).
const COMMANDS = {
  take_offline_queue: {},
  stash_offline_queue: { sessions: [] },
  ack_offline_queue: { ids: ['none'] },
  focus_shield: { on: true },
  set_active_sadhaks: { n: 7 },
  google_sign_in_begin: { startUrl: 'https://velmora.test/api.php?action=google_sign_in_start&next=%2Fportal' },
};

// Stashes a marker once the burst is under way, then keeps the channel busy with `command` until
// the page goes.
const burstScript = (command = 'take_offline_queue') => `if (window.__SHELL__ && !window.e2eBurst) {
  window.e2eBurst = true;
  __SHELL__.core.invoke('stash_offline_queue', { sessions: [{ client_session_uuid: 'burst-started' }] })
    .then(() => { for (let i = 0; i < 20000; i++) __SHELL__.core.invoke(${JSON.stringify(command)}, ${JSON.stringify(COMMANDS[command])}).catch(() => {}); });
}`;

async function startMidBurst(command) {
  bed.site.set({ up: false });
  const { home, fifo } = bed.home();
  installIdleBrowser(home, join(home.dir, 'handed'));
  const since = bed.desktop.log().length;
  const app = bed.start({ home, fifo });
  const id = await appWindow(bed.display, app);
  const item = await bed.desktop.trayItem(since);
  await evalUntil(fifo, burstScript(command), () => readQueue(home)?.some((r) => r.client_session_uuid === 'burst-started'), {
    what: `the burst of page commands to start\n${app.output()}`,
  });
  return { app, id, item };
}

async function expectQuickEnd(t, running, quit) {
  const asked = Date.now();
  await quit(running);
  const { code, signal } = await exitWithin(running.app, QUIT_BOUND_MS);
  t.diagnostic(`ended ${Date.now() - asked} ms after it was asked`);
  assert.deepEqual({ code, signal }, { code: 0, signal: null }, running.app.output());
  assert.doesNotMatch(running.app.output(), /CRITICAL|AddressSanitizer|terminate called/);
}

const quitInTray = async ({ item }) => bed.desktop.click(item, 'Quit Omvara');

describe('quitting while page commands are in flight', () => {
  const ways = [
    ['Quit in the tray menu', quitInTray],
    ['Control+Q', async ({ id }) => {
      await xdotool(bed.display, 'windowactivate', '--sync', id).catch(() => xdotool(bed.display, 'windowfocus', '--sync', id));
      await xdotool(bed.display, 'key', '--clearmodifiers', 'ctrl+q');
    }],
    ...['SIGTERM', 'SIGINT', 'SIGHUP'].map((signal) => [signal, async ({ app }) => process.kill(app.pid, signal)]),
  ];
  for (let round = 1; round <= ROUNDS; round++) for (const [way, quit] of ways) {
    test(`${way} ends the app with status 0 (round ${round})`, async (t) => {
      await expectQuickEnd(t, await startMidBurst(), quit);
    });
  }
  // take_offline_queue's is the first way above.
  const others = Object.keys(COMMANDS).filter((command) => command !== 'take_offline_queue');
  for (let round = 1; round <= ROUNDS; round++) for (const command of others) {
    test(`Quit mid-burst of ${command} ends the app with status 0 (round ${round})`, async (t) => {
      await expectQuickEnd(t, await startMidBurst(command), quitInTray);
    });
  }
});

describe('what a killed update left', () => {
  test('is swept at start, beside the install folder and in the temporary folder; look-alikes stay', async () => {
    const { home, fifo } = bed.home();
    const apps = join(home.dir, 'apps');
    const root = join(apps, 'omvara');
    const temp = join(home.dir, 'tmp');
    mkdirSync(join(root, 'bin'), { recursive: true });
    mkdirSync(temp);
    writeFileSync(join(root, '.omvara-release'), '');
    copyFileSync(binary('omvara-test-build'), join(root, 'bin/omvara-test-build'));
    for (const name of ['.omvara-update-Ab12Cd', '.omvara-update-notes']) {
      mkdirSync(join(apps, name, 'omvara/bin'), { recursive: true });
      writeFileSync(join(apps, name, 'omvara/bin/omvara-test-build'), 'half an update');
    }
    const files = {
      swept: [join(apps, '.omvara-download-x9Y8z7'), join(temp, 'omvara-release-Qw12Er')],
      kept: [join(apps, '.omvara-download-partial'), join(temp, 'omvara-release-notes.txt'), join(apps, 'omvara-release-Qw12Er')],
    };
    for (const file of [...files.swept, ...files.kept]) writeFileSync(file, 'partial');

    const app = startApp({
      path: join(root, 'bin/omvara-test-build'), home, display: bed.display,
      env: { ...bed.desktop.env, OMVARA_TEST_SITE: bed.siteFile, OMVARA_TEST_EVAL: fifo, TMPDIR: temp },
    });
    try {
      await appWindow(bed.display, app);
      const swept = [join(apps, '.omvara-update-Ab12Cd'), ...files.swept];
      await waitFor(() => swept.every((path) => !existsSync(path)), { what: `the leftovers to go\n${app.output()}` });
      for (const path of [join(apps, '.omvara-update-notes'), ...files.kept]) assert.ok(existsSync(path), path);
      assert.ok(existsSync(join(root, 'bin/omvara-test-build')));
    } finally {
      await app.stop();
    }
  });
});
