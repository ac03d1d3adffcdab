// The app in a Wayland session (GDK_BACKEND=wayland) under headless sway, with no tray host at
// first: it renders and fits the screen, closing keeps it reachable, a tray host arriving later
// takes its item, the launcher entry's actions work in the running app, and the hotkey's message
// names a command that works. The desktop runs as an unprivileged user (tests/e2e/wayland.mjs).
import { after, afterEach, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { startFakeSite } from '../fake-site/site.mjs';
import {
  BUILD, OUTPUT, colourSummary, evalInApp, exitWithin, makeEvalFifo, makeHome, readQueue, sleep,
  stopApp, waitFor,
} from './app.mjs';
import { useWayland } from './wayland.mjs';

const BINARY = join(BUILD, 'omvara-test-build');
const HOTKEY_LINE = 'the sadhna hotkey could not be registered on this desktop; this command brings the Sadhna Chamber forward, and a key can be bound to it where the desktop allows: ';

let wl;
let site;
let siteFile;
const started = [];
const homes = [];

before(async () => {
  wl = await useWayland();
  site = await startFakeSite();
  site.set({ up: false });
  // The site file and its certificate where the desktop's user may read them.
  siteFile = join(wl.dir, 'site.json');
  writeFileSync(siteFile, JSON.stringify({
    proxyPort: site.proxyPort, httpsPort: site.httpsPort, controlPort: site.controlPort,
    certPath: wl.copyIn(site.certPath),
  }));
  wl.give(siteFile);
});

afterEach(async () => {
  await Promise.all(started.splice(0).map((app) => stopApp(app)));
  for (const h of homes.splice(0)) h.remove();
});

after(async () => {
  await site?.close();
  await wl?.close();
});

/** The test build in the session, on a home of its own with a FIFO that runs scripts in its page. */
function launch(home, args = []) {
  const app = wl.run(BINARY, args, {
    ...home.env, OMVARA_TEST_SITE: siteFile, OMVARA_TEST_EVAL: join(home.dir, 'eval.fifo'),
    GDK_BACKEND: 'wayland', NO_AT_BRIDGE: '1',
  });
  started.push(app);
  return app;
}

async function start() {
  const home = makeHome('omvara-wayland-');
  homes.push(home);
  makeEvalFifo(home.dir);
  wl.give(home.dir);
  const app = launch(home);
  const [window] = await waitFor(async () => {
    const found = await wl.windowsOf(app.pid);
    return found.length && found;
  }, { what: `the app's window in sway's tree\n${app.output()}` });
  return { app, home, window, fifo: join(home.dir, 'eval.fifo') };
}

const shown = async (app) => (await wl.windowsOf(app.pid)).some((w) => w.visible);

/** Whether the page shows `mark` in its address, told by a record it stashes in the queue file. */
async function pageShows({ fifo, home }, mark) {
  const tag = `at-${Date.now()}`;
  evalInApp(fifo, `if (location.href.includes(${JSON.stringify(mark)}) && window.VYRNChamber)
    __SHELL__.core.invoke('stash_offline_queue', {sessions: [{client_session_uuid: '${tag}'}]})`);
  await sleep(300);
  return (readQueue(home) ?? []).some((r) => r.client_session_uuid === tag);
}

/** The launcher entry's actions: { id: command words }, the program named by its path here. */
function desktopActions() {
  const entry = readFileSync(join(BUILD, 'org.velmora.omvara.desktop'), 'utf8');
  const actions = {};
  for (const [, id, body] of entry.matchAll(/\[Desktop Action (\w+)\]\n([^[]*)/g)) {
    const exec = /^Exec=(.*)$/m.exec(body)[1].split(' ');
    actions[id] = [BINARY, ...exec.slice(1)];
  }
  return actions;
}

describe('a Wayland session without a tray', () => {
  test('the window renders, fits the 1280 x 800 screen with its header bar, and GTK logs nothing critical', { timeout: 180000 }, async () => {
    const { app, window } = await start();
    const { x, y, width, height } = window.rect;
    assert.ok(x >= 0 && y >= 0 && x + width <= 1280 && y + height <= 800, JSON.stringify(window.rect));
    const summary = await waitFor(async () => {
      const s = colourSummary(await wl.picture(join(OUTPUT, 'e2e-wayland-start.png')));
      return s.colours > 1000 && s; // the page's gradients and text, not the bare window's few greys
    }, { timeout: 60000, what: 'a drawn page in the grim picture' });
    assert.ok(summary.darkShare > 0.3, `dark share ${summary.darkShare}`);
    assert.doesNotMatch(app.output(), /CRITICAL/);
  });

  test("the hotkey's message names, first, a command that brings the chamber forward, and is given once", { timeout: 180000 }, async () => {
    const since = wl.log().length;
    const ctx = await start();
    const line = await waitFor(() => ctx.app.output().split('\n').find((l) => l.startsWith(HOTKEY_LINE)),
      { what: 'the one line about the hotkey' });
    const command = line.slice(HOTKEY_LINE.length);
    assert.equal(command, desktopActions().OpenChamber.join(' '));
    const aboutTheHotkey = (from) => wl.log().slice(from).filter((e) => e.event === 'notification' && e.title === 'Set up the sadhna hotkey');
    const told = await waitFor(() => aboutTheHotkey(since).length && aboutTheHotkey(since), { what: 'the notification about the hotkey' });
    assert.equal(told.length, 1);
    assert.equal(told[0].body.split('\n')[0], command);
    assert.equal(ctx.app.output().split(HOTKEY_LINE).length, 2, 'told once');

    const [file, ...args] = command.split(' ');
    const run = launch(ctx.home, args);
    assert.equal(file, BINARY);
    assert.equal((await exitWithin(run, 20000)).code, 0);
    await waitFor(() => pageShows(ctx, 'sadhna-chamber'), { what: 'the chamber opened by the command' });

    // The next start says it on the standard error again, but leaves the member's desktop alone.
    await stopApp(ctx.app);
    const sinceRestart = wl.log().length;
    const again = launch(ctx.home);
    await waitFor(() => again.output().includes(HOTKEY_LINE), { what: 'the line about the hotkey at the next start' });
    // Notifications arrive in the order they are sent: one asked for after the line is in the log
    // after a notice sent with it.
    assert.equal((await exitWithin(launch(ctx.home, ['--bodh-vani']), 20000)).code, 0);
    await waitFor(() => wl.log().slice(sinceRestart).some((e) => e.event === 'notification' && e.title.startsWith("\u{1F4D6} Today's Bodh Vani")),
      { what: "today's Bodh Vani" });
    assert.deepEqual(aboutTheHotkey(sinceRestart), []);
  });

  test('closing keeps the window on screen; a tray host coming later takes the item, and closing then hides it', { timeout: 180000 }, async () => {
    const { app } = await start();
    await sleep(1000); // past the start, where a close would meet a window still being set up
    await wl.closeWindow(app.pid);
    await sleep(1000);
    assert.ok(app.running());
    assert.ok(await shown(app), 'minimized where no tray could bring it back, not hidden');

    const since = wl.log().length;
    await wl.addTrayHost();
    await waitFor(() => wl.log().slice(since).some((e) => e.event === 'item'), { what: 'the tray item to register' });
    await waitFor(async () => {
      await wl.closeWindow(app.pid);
      await sleep(500);
      return !(await shown(app));
    }, { what: 'the closed window to hide' });
    assert.ok(app.running());
  });
});

describe("the launcher entry's actions", () => {
  test('each is carried out by the running app; Quit with none running starts nothing', { timeout: 240000 }, async () => {
    const actions = desktopActions();
    assert.deepEqual(Object.keys(actions).sort(), ['BodhVani', 'OpenChamber', 'Quit', 'StartSitting']);
    const ctx = await start();
    const act = async (id) => {
      const [, ...args] = actions[id];
      assert.equal((await exitWithin(launch(ctx.home, args), 20000)).code, 0, id);
    };

    await act('StartSitting');
    await waitFor(() => pageShows(ctx, 'start%3D60'), { what: 'the 60-minute sitting' });

    const since = wl.log().length;
    await act('BodhVani');
    await waitFor(() => wl.log().slice(since).some((e) => e.event === 'notification' && e.title.startsWith("\u{1F4D6} Today's Bodh Vani")),
      { what: "today's Bodh Vani" });

    evalInApp(ctx.fifo, "location.href = 'omvara://localhost/index.html?go=/portal'");
    await act('OpenChamber');
    await waitFor(() => pageShows(ctx, 'go=/sadhna-chamber'), { what: 'the chamber' });

    await act('Quit');
    assert.deepEqual(await exitWithin(ctx.app, 20000), { code: 0, signal: null });

    // Nothing runs now: the quit ends at once, without starting an app to quit.
    const lonely = launch(ctx.home, actions.Quit.slice(1));
    assert.equal((await exitWithin(lonely, 20000)).code, 0);
    assert.doesNotMatch(lonely.output(), /\S/, 'a quit with nothing to quit says nothing');
  });
});
