// The product binary under an X display: its one window, what it shows, and one app per user and
// data folder, held against other local users and careless neighbours.
import { after, afterEach, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { createHash } from 'node:crypto';
import { chmodSync, chownSync, mkdirSync, mkdtempSync, rmSync, statSync, symlinkSync } from 'node:fs';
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

  test('on an 800 x 600 screen the whole window, header bar and border included, fits and is no smaller than the minimum', async () => {
    const small = await useDisplay({ screen: '800x600x24' });
    try {
      const app = startApp({ home: home(), display: small, env: desktop.env });
      started.push(app);
      const id = await appWindow(small, app);
      const box = await geometry(small, id);
      assert.ok(box.x >= 0 && box.y >= 0 && box.x + box.width <= 800 && box.y + box.height <= 600, JSON.stringify(box));
      assert.ok(box.width >= 600 && box.height > 480, JSON.stringify(box));
      await app.stop();
    } finally {
      await small.close();
    }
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

const digestOf = (h) => createHash('sha256').update(h.dataDir).digest('hex');

/** The abstract socket name (without its leading zero byte) through which earlier versions
 * handed over: anyone could take it. */
const oldAbstractName = (h) => `${APP_ID}/${process.getuid()}/${digestOf(h)}`;

/** Where a later start finds the running app: its folder in `base` and the socket's name. */
function channel(h, base = h.env.XDG_CACHE_HOME) {
  return { folder: join(base, APP_ID), name: `${digestOf(h)}.socket` };
}

/** A home with a runtime folder of the member's own, named by XDG_RUNTIME_DIR in `env`. */
function homeWithRuntime() {
  const h = home();
  const runtime = join(h.dir, 'runtime');
  mkdirSync(runtime, { mode: 0o700 });
  return { h, runtime, env: { ...desktop.env, XDG_RUNTIME_DIR: runtime } };
}

// Debian's Python takes socket names byte for byte. A folder's path may be too long for a socket
// address, so the client enters the folder and names the socket alone.
const PYTHON = '/usr/bin/python3';
const PRELUDE = 'import os, socket, sys, time\n' +
  'def connect():\n' +
  '    if sys.argv[1]: os.chdir(sys.argv[1])\n' +
  '    s = socket.socket(socket.AF_UNIX); s.connect(sys.argv[2]); return s\n';

/** A Python process, of `user` (this one's by default), running `code` with `connect()` at hand. */
function socketClient(code, { folder = '', name }, user = {}) {
  const child = spawn(PYTHON, ['-c', PRELUDE + code, folder, name], { ...user, stdio: ['ignore', 'pipe', 'inherit'] });
  started.push({ stop: async () => { child.kill('SIGKILL'); } });
  return child;
}

async function hideWindow(id) {
  await xdotool(display, 'windowunmap', id);
  await waitFor(async () => !(await isShown(display, id)), { what: 'the window to hide' });
}

/** A second start with `options` ends at once, and the first app's hidden window shows again. */
async function handsOver(h, id, options = {}) {
  await hideWindow(id);
  const second = start(h, options);
  const { code } = await exitWithin(second, 20000);
  assert.equal(code, 0, second.output());
  await waitFor(() => isShown(display, id), { timeout: 15000, what: 'the first window to come back' });
}

describe('the hand-over, held against other local users and careless neighbours', () => {
  test("another user holding the name earlier versions used stops nothing", async () => {
    const h = home();
    const squatter = socketClient(
      's = socket.socket(socket.AF_UNIX); s.bind("\\0" + sys.argv[2]); s.listen(8); print("listening", flush=True)\n' +
        'while True: s.accept()',
      { name: oldAbstractName(h) }, NOBODY,
    );
    assert.equal(await firstLine(squatter), 'listening');
    const app = start(h);
    const id = await appWindow(display, app);
    await handsOver(h, id);
    assert.doesNotMatch(app.output(), /another user/);
  });

  test("the channel lives in the member's runtime folder, which only they may enter", async () => {
    const { h, runtime, env } = homeWithRuntime();
    const app = start(h, { env });
    const id = await appWindow(display, app);
    const { folder, name } = channel(h, runtime);
    assert.equal(statSync(folder).mode & 0o777, 0o700);
    assert.ok(statSync(join(folder, name)).isSocket());
    await handsOver(h, id, { env });
    assert.doesNotMatch(app.output(), /instance channel/);
  });

  test("without a runtime folder it lives in the cache folder, where another user's request cannot reach it", async () => {
    const h = home();
    // The home and the cache folder open to all: only the app's own folder keeps others out.
    chmodSync(h.dir, 0o755);
    chmodSync(h.env.XDG_CACHE_HOME, 0o755);
    const env = { ...desktop.env, XDG_RUNTIME_DIR: '' };
    const app = start(h, { env });
    const id = await appWindow(display, app);
    await hideWindow(id);
    const intruder = socketClient(
      'try: connect().sendall(b"reopen\\n"); print("sent", flush=True)\n' +
        'except OSError as e: print(type(e).__name__, flush=True)',
      channel(h), NOBODY,
    );
    assert.equal(await firstLine(intruder), 'PermissionError');
    assert.equal(await isShown(display, id), false, 'the window stays hidden');
    await handsOver(h, id, { env });
  });

  for (const { refused, arrange, why } of [
    {
      refused: 'a folder of another user',
      arrange: (runtime) => {
        mkdirSync(join(runtime, APP_ID), { mode: 0o700 });
        chownSync(join(runtime, APP_ID), NOBODY.uid, NOBODY.gid);
        return join(runtime, APP_ID);
      },
      why: `it belongs to uid ${NOBODY.uid}, not to uid ${process.getuid()}`,
    },
    {
      refused: 'a link to a folder of the member',
      arrange: (runtime) => {
        const real = join(runtime, 'elsewhere');
        mkdirSync(real, { mode: 0o700 });
        symlinkSync(real, join(runtime, APP_ID));
        return join(runtime, APP_ID);
      },
      why: 'it is a link',
    },
    {
      refused: 'a runtime folder others may enter',
      arrange: (runtime) => {
        chmodSync(runtime, 0o755);
        return `XDG_RUNTIME_DIR ${runtime}`;
      },
      why: 'its mode 0755 lets others in',
    },
  ]) {
    test(`${refused} is refused, said so, and the app starts and hands over through its cache folder`, async () => {
      const { h, runtime, env } = homeWithRuntime();
      const named = arrange(runtime);
      const app = start(h, { env });
      const id = await appWindow(display, app);
      const said = app.output().split('\n').filter((line) => line.includes('instance channel'));
      assert.deepEqual(said, [`omvara: ${named} is not used for the instance channel: ${why}`]);
      const { folder, name } = channel(h);
      assert.ok(statSync(join(folder, name)).isSocket());
      await handsOver(h, id, { env });
    });
  }

  test('a socket left by a killed run is replaced: the next start runs and takes the hand-over', async () => {
    const { h, runtime, env } = homeWithRuntime();
    const killed = start(h, { env });
    await appWindow(display, killed);
    process.kill(-killed.pid, 'SIGKILL');
    await killed.stop();
    const { folder, name } = channel(h, runtime);
    assert.ok(statSync(join(folder, name)).isSocket(), 'the killed run left its socket');
    const app = start(h, { env });
    const id = await appWindow(display, app);
    await handsOver(h, id, { env });
  });

  test('a connection that sends nothing does not stall the app: a later start still hands over', async () => {
    const { h, runtime, env } = homeWithRuntime();
    const first = start(h, { env });
    const id = await appWindow(display, first);
    const silent = socketClient('s = connect(); print("connected", flush=True)\ntime.sleep(120)', channel(h, runtime));
    assert.equal(await firstLine(silent), 'connected');
    await handsOver(h, id, { env });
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
