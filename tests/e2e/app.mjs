// End-to-end harness: the real app binaries under an X display, each start with its own
// temporary home, looked at from outside (xdotool, screenshots, the queue file).
import { spawn, execFile, execFileSync } from 'node:child_process';
import { closeSync, constants, existsSync, mkdirSync, mkdtempSync, openSync, readFileSync, rmSync, writeSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';

export const REPO = resolve(dirname(fileURLToPath(import.meta.url)), '../..');
// The build whose binaries run: `build` unless OMVARA_BUILD_DIR names another (the sanitizer run's).
export const BUILD = resolve(REPO, process.env.OMVARA_BUILD_DIR || 'build');
export const OUTPUT = join(BUILD, 'test-output');
export const APP_ID = 'org.velmora.omvara';
export const QUEUE_FILE = 'offline_sadhna_queue.json';
export const TITLE = 'Omvara';

export const binary = (name) => join(BUILD, name);

export function sleep(ms) {
  return new Promise((res) => setTimeout(res, ms));
}

/**
 * Polls `probe` until it gives a truthy value, which it returns. `probe` may throw or reject
 * while the condition is not met yet; the last such error is named when the deadline passes.
 */
export async function waitFor(probe, { timeout = 30000, interval = 250, what = 'the condition' } = {}) {
  const deadline = Date.now() + timeout;
  let last;
  for (;;) {
    try {
      const value = await probe();
      if (value) return value;
      last = undefined;
    } catch (e) {
      last = e;
    }
    if (Date.now() >= deadline) {
      throw new Error(`timed out after ${timeout} ms waiting for ${what}${last ? `: ${last.message ?? last}` : ''}`);
    }
    await sleep(interval);
  }
}

function run(file, args, { env, encoding = 'utf8', timeout = 20000 } = {}) {
  return new Promise((res, rej) => {
    execFile(file, args, { env, encoding, timeout, maxBuffer: 64 << 20 }, (error, stdout, stderr) => {
      if (error) {
        error.message += stderr ? `\n${stderr}` : '';
        rej(error);
      } else {
        res(stdout);
      }
    });
  });
}

// ---------------------------------------------------------------------------
// Display
// ---------------------------------------------------------------------------

/**
 * An X display of this test file's own. `node --test` runs files side by side, and on a shared
 * display their windows (all centred, all the same size) would cover each other's pictures and
 * take each other's clicks. Needs only Xvfb; the display's name comes back through -displayfd.
 */
export async function useDisplay({ screen = '1600x1000x24' } = {}) {
  const xvfb = spawn('Xvfb', ['-displayfd', '3', '-screen', '0', screen, '-nolisten', 'tcp'], {
    stdio: ['ignore', 'ignore', 'pipe', 'pipe'],
  });
  let stderr = '';
  xvfb.stderr.on('data', (c) => { stderr += c; });
  const exited = new Promise((res) => xvfb.once('exit', res));
  const number = await new Promise((res, rej) => {
    let text = '';
    xvfb.stdio[3].on('data', (c) => {
      text += c;
      if (text.includes('\n')) res(text.trim());
    });
    xvfb.once('exit', (code) => rej(new Error(`Xvfb ended (${code}) before naming its display: ${stderr}`)));
  });
  xvfb.stdio[3].destroy();
  return {
    name: `:${number}`,
    async close() {
      if (xvfb.exitCode === null && xvfb.signalCode === null) xvfb.kill('SIGTERM');
      await exited;
    },
  };
}

export function xdotool(display, ...args) {
  return run('xdotool', args, { env: { ...process.env, DISPLAY: display.name } });
}

/** Ids of the top-level windows titled exactly "Omvara" (only mapped ones by default). */
export async function omvaraWindows(display, { visible = true } = {}) {
  const args = ['search', ...(visible ? ['--onlyvisible'] : []), '--name', `^${TITLE}$`];
  try {
    return (await xdotool(display, ...args)).split('\n').filter(Boolean);
  } catch (e) {
    if (e.code === 1) return []; // xdotool's answer for "no window matched"
    throw e;
  }
}

export async function windowPid(display, id) {
  return Number((await xdotool(display, 'getwindowpid', id)).trim());
}

/** The shown window of the app with this pid, once there is one. */
export async function appWindow(display, app, { timeout = 30000 } = {}) {
  return waitFor(async () => {
    for (const id of await omvaraWindows(display)) {
      if ((await windowPid(display, id)) === app.pid) return id;
    }
    return undefined;
  }, { timeout, what: `a shown "${TITLE}" window of process ${app.pid}\n${app.output()}` });
}

export async function isShown(display, id) {
  return (await omvaraWindows(display)).includes(id);
}

/** { x, y, width, height } of a window, and the screen's { width, height }. */
export async function geometry(display, id) {
  const values = {};
  for (const line of (await xdotool(display, 'getwindowgeometry', '--shell', id)).split('\n')) {
    const m = /^(\w+)=(\d+)$/.exec(line.trim());
    if (m) values[m[1]] = Number(m[2]);
  }
  return { x: values.X, y: values.Y, width: values.WIDTH, height: values.HEIGHT };
}

/**
 * Clicks the window's close button until the window is hidden. The button sits at the right end
 * of the window's own header bar (GTK's default layout), measured from the top-right corner past
 * the resize border; a click that lands while the header bar is still being set up is lost.
 */
export async function closeWindow(display, id) {
  const { width } = await geometry(display, id);
  await waitFor(async () => {
    if (await isShown(display, id)) await clickAt(display, id, width - 27, 27);
    await sleep(1000);
    return !(await isShown(display, id));
  }, { timeout: 30000, what: 'the closed window to be hidden' });
}

export async function screenSize(display) {
  const [width, height] = (await xdotool(display, 'getdisplaygeometry')).trim().split(/\s+/).map(Number);
  return { width, height };
}

/** Clicks at a point given relative to the window's top-left corner, with the window on top. */
export async function clickAt(display, id, dx, dy) {
  await xdotool(display, 'windowraise', id);
  const { x, y } = await geometry(display, id);
  await xdotool(display, 'mousemove', '--sync', String(x + dx), String(y + dy));
  await xdotool(display, 'click', '1');
}

/**
 * A PNG of the window saved at `file`, and its pixels for inspection:
 * { width, height, rgb } with three bytes a pixel.
 */
export async function screenshot(display, id, file) {
  mkdirSync(dirname(file), { recursive: true });
  const env = { ...process.env, DISPLAY: display.name };
  // Without a compositor the picture is what the screen shows there: nothing may cover it.
  await xdotool(display, 'windowraise', id);
  await run('import', ['-silent', '-window', id, `png:${file}`], { env });
  const size = (await run('identify', ['-format', '%w %h', file], { env })).trim().split(' ').map(Number);
  const rgb = await run('convert', [file, '-depth', '8', 'rgb:-'], { env, encoding: 'buffer' });
  return { width: size[0], height: size[1], rgb };
}

/** How many distinct colours the picture holds, and the share of its pixels that are dark. */
export function colourSummary({ rgb }) {
  const colours = new Set();
  let dark = 0;
  const pixels = rgb.length / 3;
  for (let i = 0; i < rgb.length; i += 3) {
    const r = rgb[i], g = rgb[i + 1], b = rgb[i + 2];
    colours.add((r << 16) | (g << 8) | b);
    if (0.2126 * r + 0.7152 * g + 0.0722 * b < 64) dark += 1;
  }
  return { colours: colours.size, darkShare: pixels ? dark / pixels : 0 };
}

// ---------------------------------------------------------------------------
// Homes and the app process
// ---------------------------------------------------------------------------

/** A fresh temporary home with its own XDG folders. `remove()` deletes it. */
export function makeHome(prefix = 'omvara-e2e-') {
  const dir = mkdtempSync(join(tmpdir(), prefix));
  const xdg = {
    XDG_DATA_HOME: join(dir, 'data'),
    XDG_CONFIG_HOME: join(dir, 'config'),
    XDG_CACHE_HOME: join(dir, 'cache'),
  };
  for (const folder of Object.values(xdg)) mkdirSync(folder, { recursive: true });
  return {
    dir,
    env: { HOME: dir, ...xdg },
    dataDir: join(xdg.XDG_DATA_HOME, APP_ID),
    queueFile: join(xdg.XDG_DATA_HOME, APP_ID, QUEUE_FILE),
    remove: () => rmSync(dir, { recursive: true, force: true }),
  };
}

/** The queue file's parsed content, or undefined while there is none. */
export function readQueue(home) {
  if (!existsSync(home.queueFile)) return undefined;
  return JSON.parse(readFileSync(home.queueFile, 'utf8'));
}

function groupAlive(pid) {
  try {
    process.kill(-pid, 0);
    return true;
  } catch (e) {
    return e.code === 'EPERM';
  }
}

/**
 * Starts one of the app binaries (or the one at `path`) in its own process group (so its WebKit
 * helpers can be ended with it), with the given home and display, and nothing of ours leaking in.
 */
export function startApp({ name = 'omvara', path = binary(name), home, display, env = {}, args = [] }) {
  const base = { ...process.env };
  for (const key of ['WAYLAND_DISPLAY', 'OMVARA_TEST_SITE', 'OMVARA_TEST_EVAL']) delete base[key];
  if (!existsSync(path)) throw new Error(`${path} is missing: build it first (cmake --build build)`);
  const child = spawn(path, args, {
    cwd: home.dir,
    detached: true,
    stdio: ['ignore', 'pipe', 'pipe'],
    env: { ...base, ...home.env, DISPLAY: display.name, GDK_BACKEND: 'x11', NO_AT_BRIDGE: '1', ...env },
  });
  let output = '';
  const keep = (c) => { output = (output + c).slice(-20000); };
  child.stdout.on('data', keep);
  child.stderr.on('data', keep);
  const exited = new Promise((res) => {
    child.once('exit', (code, signal) => res({ code, signal }));
    child.once('error', (error) => res({ code: null, signal: null, error }));
  });
  return {
    pid: child.pid,
    child,
    exited,
    running: () => child.exitCode === null && child.signalCode === null,
    output: () => (output ? `app output:\n${output}` : ''),
    stop: () => stopApp({ pid: child.pid, exited }),
  };
}

function signalGroup(pid, signal) {
  try { process.kill(-pid, signal); } catch { /* already gone */ }
}

/** SIGTERM to the whole group, then waits until every process of it has ended (SIGKILL late). */
export async function stopApp(app, { grace = 15000 } = {}) {
  if (!app?.pid) return;
  signalGroup(app.pid, 'SIGTERM');
  try {
    await waitFor(() => !groupAlive(app.pid), { timeout: grace, interval: 100, what: `process group ${app.pid} to end` });
  } catch {
    await killApp(app);
  }
  await app.exited;
}

/** SIGKILL to the whole group at once, as a crash or a power cut ends it, and waits until it is gone. */
export async function killApp(app) {
  signalGroup(app.pid, 'SIGKILL');
  await waitFor(() => !groupAlive(app.pid), { timeout: 10000, interval: 50, what: `process group ${app.pid} to die` });
  await app.exited;
}

// ---------------------------------------------------------------------------
// Scripts fed to the test build's main window
// ---------------------------------------------------------------------------

/** A FIFO for OMVARA_TEST_EVAL, in `dir`. */
export function makeEvalFifo(dir) {
  const path = join(dir, 'eval.fifo');
  execFileSync('mkfifo', [path]);
  return path;
}

/**
 * Runs `js` in the main window's current page of the app reading `fifo`. The feed takes one
 * script a line, so line breaks become U+2028, which JavaScript also reads as a line end.
 * Nothing comes back: the script must leave a trace the test can see.
 */
export function evalInApp(fifo, js) {
  const line = `${String(js).replace(/\r\n|\r|\n/g, '\u2028')}\n`;
  // Non-blocking: with no app reading, this fails at once instead of hanging the test.
  const fd = openSync(fifo, constants.O_WRONLY | constants.O_NONBLOCK);
  try {
    const bytes = Buffer.from(line, 'utf8');
    let done = 0;
    while (done < bytes.length) done += writeSync(fd, bytes, done);
  } finally {
    closeSync(fd);
  }
}

/**
 * Sends `script` until `check` holds: a script fed before the wanted page has loaded is lost
 * with the page it ran in, so every script given here must be safe to run more than once.
 */
export async function evalUntil(fifo, script, check, { timeout = 60000, interval = 1000, what }) {
  return waitFor(() => {
    evalInApp(fifo, script);
    return check();
  }, { timeout, interval, what });
}

/** A site.json for OMVARA_TEST_SITE naming an in-process fake site. */
export function writeSiteFile(dir, site) {
  const path = join(dir, 'site.json');
  writeFileSync(path, JSON.stringify({
    proxyPort: site.proxyPort, httpsPort: site.httpsPort, controlPort: site.controlPort, certPath: site.certPath,
  }));
  return path;
}

// ---------------------------------------------------------------------------
// Stand-in default browser
// ---------------------------------------------------------------------------

/**
 * Makes the launcher entry `id`, named `name`, running the command line `exec`, the home's
 * default handler of http and https addresses and of pages on disk (the app hands the browser
 * its private forwarding page).
 */
function installDefaultBrowser(home, { id, name, exec }) {
  const schemes = [...['http', 'https'].map((s) => `x-scheme-handler/${s}`), 'text/html'];
  const apps = join(home.env.XDG_DATA_HOME, 'applications');
  mkdirSync(apps, { recursive: true });
  writeFileSync(join(apps, `${id}.desktop`), [
    '[Desktop Entry]', 'Type=Application', `Name=${name}`, `Exec=${exec} %u`, `MimeType=${schemes.join(';')};`, '',
  ].join('\n'));
  writeFileSync(join(home.env.XDG_CONFIG_HOME, 'mimeapps.list'),
    ['[Default Applications]', ...schemes.map((s) => `${s}=${id}.desktop`), ''].join('\n'));
}

/**
 * Makes `stand-in-browser.mjs` the home's default browser: it fetches what the app hands to the
 * system opener, through the fake site named by `siteFile`, and logs every hop to `log` (read it
 * with `browserHops`).
 */
export function installStandInBrowser(home, { siteFile, log }) {
  const quote = (text) => `"${text.replace(/["`$\\]/g, (c) => `\\${c}`)}"`;
  const script = join(REPO, 'tests/e2e/stand-in-browser.mjs');
  installDefaultBrowser(home, {
    id: 'omvara-stand-in-browser', name: 'Stand-in browser',
    exec: [process.execPath, script, siteFile, log].map(quote).join(' '),
  });
}

/**
 * Makes the home's default browser one that only notes each address it is handed, one a line in
 * `handed`: a sign-in it is handed stays pending.
 */
export function installIdleBrowser(home, handed) {
  installDefaultBrowser(home, {
    id: 'omvara-idle-browser', name: 'Idle browser', exec: `/bin/sh -c 'echo "$1" >> "${handed}"' sh`,
  });
}

/** The hops the stand-in browser has logged so far: { address, status, text } or { address, error }. */
export function browserHops(log) {
  if (!existsSync(log)) return [];
  return readFileSync(log, 'utf8').split('\n').filter(Boolean).map((line) => JSON.parse(line));
}

/**
 * The first line that `child` prints on its standard output. Rejects, naming `what`, when the
 * child ends before printing one or `timeout` ms pass, so that no test waits on a child for ever.
 */
export function firstLine(child, { timeout = 20000, what = `a line from process ${child.pid}` } = {}) {
  return new Promise((res, rej) => {
    let text = '';
    const timer = setTimeout(() => settle(new Error(`timed out after ${timeout} ms waiting for ${what}`)), timeout);
    const onData = (chunk) => {
      text += chunk;
      const end = text.indexOf('\n');
      if (end >= 0) settle(null, text.slice(0, end).trim());
    };
    const onExit = (code, signal) =>
      settle(new Error(`process ${child.pid} ended (${signal ?? code}) before ${what}${text ? `; it printed ${JSON.stringify(text)}` : ''}`));
    function settle(error, line) {
      clearTimeout(timer);
      child.stdout.off('data', onData);
      child.off('exit', onExit);
      if (error) rej(error);
      else res(line);
    }
    child.stdout.setEncoding('utf8');
    child.stdout.on('data', onData);
    child.once('exit', onExit);
  });
}

/** The app's exit { code, signal }, or an error once `timeout` ms pass without one. */
export function exitWithin(app, timeout) {
  let timer;
  const late = new Promise((_, rej) => {
    timer = setTimeout(() => rej(new Error(`process ${app.pid} still runs after ${timeout} ms\n${app.output()}`)), timeout);
  });
  return Promise.race([app.exited, late]).finally(() => clearTimeout(timer));
}
