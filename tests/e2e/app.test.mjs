// The product binary under an X display: its one window, what it shows, and one app per user and
// data folder, held against other local users and careless neighbours.
import { after, afterEach, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { createHash } from 'node:crypto';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import {
  APP_ID, OUTPUT, appWindow, closeWindow, colourSummary, exitWithin, firstLine, geometry, isShown, makeHome,
  omvaraWindows, screenSize, screenshot, sleep, startApp, useDisplay, waitFor, xdotool,
} from './app.mjs';
import { useDesktop } from './desktop.mjs';

let display;
// A tray host, so that closing the window hides it.
let desktop;
let scratch;
const started = [];
const homes = [];

function home(prefix) {
  const h = makeHome(prefix);
  homes.push(h);
  return h;
}

function start(h, options = {}) {
  const app = startApp({ home: h, display, env: desktop.env, ...options });
  started.push(app);
  return app;
}

before(async () => {
  display = await useDisplay();
  scratch = mkdtempSync(join(tmpdir(), 'omvara-app-'));
  desktop = await useDesktop(scratch);
});

afterEach(async () => {
  await Promise.all(started.splice(0).map((app) => app.stop()));
  for (const h of homes.splice(0)) h.remove();
});

after(async () => {
  await desktop?.close();
  await display?.close();
  if (scratch) rmSync(scratch, { recursive: true, force: true });
});

describe('the app at start', () => {
  test('shows one window titled "Omvara", about 1200 x 800, centred, with a dark page that is drawn', async () => {
    const app = start(home());
    const id = await appWindow(display, app);

    assert.deepEqual(await omvaraWindows(display), [id]);
    const box = await geometry(display, id);
    // The header bar and the client-side resize border come on top of the 1200 x 800 page.
    assert.ok(box.width >= 1200 && box.width <= 1240, `width ${box.width}`);
    assert.ok(box.height >= 800 && box.height <= 880, `height ${box.height}`);
    const screen = await screenSize(display);
    if (screen.width >= box.width && screen.height >= box.height) {
      assert.ok(Math.abs(box.x - (screen.width - box.width) / 2) <= 16, `x ${box.x} on a screen ${screen.width} wide`);
      assert.ok(Math.abs(box.y - (screen.height - box.height) / 2) <= 16, `y ${box.y} on a screen ${screen.height} high`);
    }

    // The page draws a moment after the window maps: take pictures until one shows it.
    const file = join(OUTPUT, 'e2e-app-start.png');
    const summary = await waitFor(async () => {
      const shot = await screenshot(display, id, file);
      assert.equal(shot.width, box.width);
      const s = colourSummary(shot);
      return s.colours >= 200 && s.darkShare >= 0.6 ? s : undefined;
    }, { timeout: 30000, interval: 500, what: `a drawn, mostly dark page in ${file}` });
    assert.ok(summary.colours >= 200, `${summary.colours} colours`);
    assert.ok(summary.darkShare >= 0.6, `dark share ${summary.darkShare}`);
    assert.ok(app.running(), 'the app keeps running');
  });
});

describe('one app per data folder', () => {
  for (const { when, close } of [
    { when: 'after its window was closed', close: true },
    { when: 'while its window is shown', close: false },
  ]) {
    test(`a second start with the same data folder ${when} hands over, exits 0 and the first window shows`, async () => {
      const h = home();
      const first = start(h);
      const id = await appWindow(display, first);

      if (close) {
        await closeWindow(display, id);
        assert.ok(first.running(), `closing must not end the app\n${first.output()}`);
      }

      const second = start(h);
      const { code, signal } = await exitWithin(second, 15000);
      assert.equal(signal, null, second.output());
      assert.equal(code, 0, second.output());

      await waitFor(() => isShown(display, id), { timeout: 15000, what: 'the first window to be shown' });
      assert.deepEqual(await omvaraWindows(display), [id], 'the same window, and no other');
      assert.ok(first.running(), first.output());
    });
  }

  test('a start with another data folder is an app of its own, with its own window', async () => {
    const first = start(home());
    const firstWindow = await appWindow(display, first);
    const other = start(home());
    const otherWindow = await appWindow(display, other);

    assert.notEqual(otherWindow, firstWindow);
    assert.ok(first.running() && other.running(), `${first.output()}\n${other.output()}`);
    assert.ok(await isShown(display, firstWindow));
  });
});

const NOBODY = { uid: 65534, gid: 65534 };

/** The abstract socket's name (without its leading zero byte) through which a later start of
 * this user hands over to the running one. */
function socketName(h) {
  const digest = createHash('sha256').update(h.dataDir).digest('hex');
  return `${APP_ID}/${process.getuid()}/${digest}`;
}

// Debian's Python takes abstract socket names byte for byte.
const PYTHON = '/usr/bin/python3';
const PRELUDE = 'import socket, sys, time\nname = "\\0" + sys.argv[1]\n';

/** A Python process, of `user` (this one's by default), running `code` with `name` at hand. */
function socketClient(code, name, user = {}) {
  const child = spawn(PYTHON, ['-c', PRELUDE + code, name], { ...user, stdio: ['ignore', 'pipe', 'inherit'] });
  started.push({ stop: async () => { child.kill('SIGKILL'); } });
  return child;
}

async function hideWindow(id) {
  await xdotool(display, 'windowunmap', id);
  await waitFor(async () => !(await isShown(display, id)), { what: 'the window to hide' });
}

describe('the hand-over, held against other local users and careless neighbours', () => {
  test("another user's process holding the name stops the start, loudly", async () => {
    const h = home();
    const squatter = socketClient(
      's = socket.socket(socket.AF_UNIX); s.bind(name); s.listen(8); print("listening", flush=True)\n' +
        'while True: s.accept()',
      socketName(h), NOBODY,
    );
    assert.equal(await firstLine(squatter), 'listening');
    const app = start(h);
    const { code } = await exitWithin(app, 20000);
    assert.equal(code, 1, app.output());
    assert.match(app.output(), /another user's process holds this Omvara's instance name/);
  });

  test("another user's reopen request is not taken", async () => {
    const h = home();
    const app = start(h);
    const id = await appWindow(display, app);
    await hideWindow(id);
    const intruder = socketClient(
      // The app closes a stranger's connection at once, so the write may meet a closed socket.
      's = socket.socket(socket.AF_UNIX); s.connect(name)\n' +
        'try: s.sendall(b"reopen\\n")\nexcept (BrokenPipeError, ConnectionResetError): pass\n' +
        's.close(); print("sent", flush=True)',
      socketName(h), NOBODY,
    );
    assert.equal(await firstLine(intruder), 'sent');
    await sleep(2000);
    assert.equal(await isShown(display, id), false, 'the window stays hidden');
    assert.ok(app.running());
  });

  test('a connection that sends nothing does not stall the app: a later start still hands over', async () => {
    const h = home();
    const first = start(h);
    const id = await appWindow(display, first);
    await hideWindow(id);
    const silent = socketClient(
      's = socket.socket(socket.AF_UNIX); s.connect(name); print("connected", flush=True)\n' +
        'time.sleep(120)',
      socketName(h),
    );
    assert.equal(await firstLine(silent), 'connected');
    const second = start(h);
    assert.equal((await exitWithin(second, 20000)).code, 0, second.output());
    await waitFor(() => isShown(display, id), { timeout: 15000, what: 'the first window to come back' });
  });

  test('two data folders whose paths share a long beginning are two apps', async () => {
    const prefix = `omvara-${'a-long-shared-folder-name-'.repeat(5)}`;
    const [one, two] = [home(prefix), home(prefix)];
    assert.equal(one.dataDir.slice(0, 120), two.dataDir.slice(0, 120));
    const first = start(one);
    const second = start(two);
    await appWindow(display, first);
    await appWindow(display, second);
    assert.ok(first.running() && second.running());
  });
});
