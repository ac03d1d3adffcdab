// The app in a Wayland session (GDK_BACKEND=wayland) under headless sway, with no tray host at
// first: it renders, fits every screen floating and in a half-screen tile, closing keeps it
// reachable, a tray host arriving later takes its item, the launcher entry's actions work in the
// running app, and the hotkey's message names a command that works. The desktop runs as an unprivileged user (tests/e2e/wayland.mjs).
import { after, afterEach, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { startFakeSite } from '../fake-site/site.mjs';
import {
  BUILD, OUTPUT, colourSummary, evalInApp, evalUntil, exitWithin, makeEvalFifo, makeHome, readQueue,
  sleep, stopApp, waitFor,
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

/** The page's [innerWidth, innerHeight], told by a record it stashes in the queue file. */
async function pageSize({ fifo, home }) {
  const tag = `size-${Date.now()}`;
  const told = () => (readQueue(home) ?? []).find((r) => r.client_session_uuid === tag);
  await evalUntil(fifo, `window.VYRNChamber && __SHELL__.core.invoke('stash_offline_queue',
    {sessions: [{client_session_uuid: '${tag}', size: [innerWidth, innerHeight]}]})`, told,
  { timeout: 30000, interval: 500, what: "the page's size" });
  return told().size;
}

/** How many pixels of the picture's `box` are light, as the header bar's button symbols are. */
function lightPixels({ width, rgb }, { x, y, w, h }) {
  let light = 0;
  for (let row = y; row < y + h; row++) {
    for (let col = x; col < x + w; col++) {
      const i = (row * width + col) * 3;
      if (0.2126 * rgb[i] + 0.7152 * rgb[i + 1] + 0.0722 * rgb[i + 2] > 170) light += 1;
    }
  }
  return light;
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
  test('the window renders and GTK logs nothing critical', { timeout: 180000 }, async () => {
    const { app } = await start();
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

// The window's own geometry, as the app committed it, and its page: sway's rect is clamped to the
// output or the tile and would hide a window too large for it. A tile of half the output's width
// is made with a gap that takes the other half.
describe('the window fits every screen', () => {
  const MIN = [600, 480];
  const cases = [
    { output: [1280, 800] }, { output: [1366, 768] }, { output: [800, 600] },
    { output: [1280, 800], tile: true }, { output: [1366, 768], tile: true },
  ];
  afterEach(async () => {
    await wl.sway('gaps right current set 0');
    await wl.sway('output HEADLESS-1 resolution 1280x800');
  });

  for (const { output: [W, H], tile } of cases) {
    test(`${W} x ${H}, ${tile ? 'in a tile of half the width' : 'floating'}: the whole window is on screen and at least the minimum`, { timeout: 180000 }, async () => {
      await wl.sway(`output HEADLESS-1 resolution ${W}x${H}`);
      const ctx = await start();
      let box;
      let page;
      if (tile) {
        await wl.sway(`gaps right current set ${W - Math.floor(W / 2)}`);
        await wl.sway(`[pid=${ctx.app.pid}] floating disable`);
        // Sway's own border takes a little of the tile: the window is given what lies inside it.
        const tileOf = async () => {
          const [node] = await wl.windowsOf(ctx.app.pid);
          return node?.rect.width === Math.floor(W / 2) && node;
        };
        const given = (await waitFor(tileOf, { what: 'the tile' })).window_rect;
        page = await waitFor(async () => {
          const size = await pageSize(ctx);
          return size[0] === given.width && size;
        }, { what: `the page to take the ${given.width} px the tile gives the window` });
        const { rect, window_rect: inside } = await tileOf();
        box = { x: rect.x + inside.x, y: rect.y + inside.y, width: inside.width, height: inside.height };
        assert.ok(page[1] < inside.height, `a header bar above the page: ${page}`);
      } else {
        const { rect, geometry } = await waitFor(async () => {
          const [node] = await wl.windowsOf(ctx.app.pid);
          return node?.geometry.width > 0 && node;
        }, { what: "the window's geometry" });
        box = { x: rect.x, y: rect.y, width: geometry.width, height: geometry.height };
        page = await pageSize(ctx);
        assert.ok(geometry.height > page[1], `the header bar comes on top of the page: ${JSON.stringify(geometry)}, page ${page}`);
        if (W >= 1280) assert.equal(page[0], 1200, 'the page takes its own width where it fits');
      }
      assert.ok(box.x >= 0 && box.y >= 0 && box.x + box.width <= W && box.y + box.height <= H,
        `the window ${JSON.stringify(box)} lies inside the ${W} x ${H} output`);
      assert.ok(page[0] >= MIN[0] && page[1] >= MIN[1], `the page ${page} is at least ${MIN}`);

      // The header bar's menu and close buttons, light on its dark ground, at the window's top right.
      const corner = { x: box.x + box.width - 100, y: box.y, w: 100, h: 50 };
      const file = join(OUTPUT, `e2e-wayland-fit-${W}x${H}${tile ? '-tile' : ''}.png`);
      await waitFor(async () => lightPixels(await wl.picture(file), corner) > 20,
        { what: `the header bar's buttons in the window's top right corner ${JSON.stringify(corner)} of ${file}` });
    });
  }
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
