// One app per user and data folder, held against other local users and careless neighbours:
// the hand-over socket answers only its own user, never stalls the window, and two folders are
// never taken for one.
import { after, afterEach, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { createHash } from 'node:crypto';
import {
  APP_ID, appWindow, exitWithin, isShown, makeHome, sleep, startApp, useDisplay, waitFor, xdotool,
} from './app.mjs';

const NOBODY = { uid: 65534, gid: 65534 };

let display;
const started = [];
const homes = [];

before(async () => {
  display = await useDisplay();
});

afterEach(async () => {
  await Promise.all(started.splice(0).map((app) => app.stop()));
  for (const h of homes.splice(0)) h.remove();
});

after(async () => {
  await display?.close();
});

function home(prefix) {
  const h = makeHome(prefix);
  homes.push(h);
  return h;
}

function start(h) {
  const app = startApp({ home: h, display });
  started.push(app);
  return app;
}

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

const firstLine = (child) => new Promise((res) => child.stdout.once('data', (c) => res(String(c).trim())));

async function hideWindow(id) {
  await xdotool(display, 'windowunmap', id);
  await waitFor(async () => !(await isShown(display, id)), { what: 'the window to hide' });
}

describe('the hand-over', () => {
  test("another user's process holding the name stops the start, loudly", async () => {
    const h = home('omvara-instance-');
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
    const h = home('omvara-instance-');
    const app = start(h);
    const id = await appWindow(display, app);
    await hideWindow(id);
    const intruder = socketClient(
      's = socket.socket(socket.AF_UNIX); s.connect(name); s.sendall(b"reopen\\n"); s.close()\n' +
        'print("sent", flush=True)',
      socketName(h), NOBODY,
    );
    assert.equal(await firstLine(intruder), 'sent');
    await sleep(2000);
    assert.equal(await isShown(display, id), false, 'the window stays hidden');
    assert.ok(app.running());
  });

  test('a connection that sends nothing does not stall the app: a later start still hands over', async () => {
    const h = home('omvara-instance-');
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
