// A Wayland desktop for end-to-end tests: headless sway (which refuses to run as root, so the
// compositor, its private session bus, the desktop stand-ins and the app all run as an
// unprivileged user of their own), with grim for pictures and swaymsg for the window tree.
import { spawn, execFile, execFileSync } from 'node:child_process';
import { chmodSync, chownSync, copyFileSync, existsSync, mkdirSync, mkdtempSync, readFileSync, readdirSync, rmSync, statSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import { APP_ID, REPO, firstLine, waitFor } from './app.mjs';
import { BUS_CONFIG } from './desktop.mjs';

const USER = 'omvara-wayland';
const STANDINS = join(REPO, 'tests/desktop/standins.py');

/** The uid and gid to run the desktop as: a system user made for it when we are root. */
function desktopUser() {
  if (process.getuid() !== 0) return { uid: process.getuid(), gid: process.getgid() };
  try {
    execFileSync('id', ['-u', USER], { stdio: 'ignore' });
  } catch {
    execFileSync('useradd', ['--system', '--no-create-home', '--shell', '/usr/sbin/nologin', USER]);
  }
  const id = (flag) => Number(execFileSync('id', [flag, USER], { encoding: 'utf8' }).trim());
  return { uid: id('-u'), gid: id('-g') };
}

/** Gives `path` and what lies under it to the desktop's user. */
function giveTree(path, user) {
  chownSync(path, user.uid, user.gid);
  if (!statSync(path).isDirectory()) return;
  for (const entry of readdirSync(path, { withFileTypes: true })) {
    const child = join(path, entry.name);
    if (entry.isDirectory()) giveTree(child, user); else chownSync(child, user.uid, user.gid);
  }
}

/**
 * Headless sway on a 1280 x 800 output, a session bus and the notification stand-in (no tray host
 * yet), all as the desktop's user. `run` starts a process there; `addTrayHost` brings a
 * StatusNotifierWatcher; `tree` and `views` read sway's window tree; `picture` takes a grim shot.
 */
export async function useWayland() {
  const user = desktopUser();
  const dir = mkdtempSync(join(tmpdir(), 'omvara-wayland-'));
  chmodSync(dir, 0o755);
  const runtime = join(dir, 'runtime');
  mkdirSync(runtime, { mode: 0o700 });
  giveTree(dir, user);
  const children = [];
  const baseEnv = {
    PATH: '/usr/sbin:/usr/bin:/sbin:/bin', XDG_RUNTIME_DIR: runtime, HOME: dir, LANG: 'C.UTF-8',
  };
  const launch = (file, args, env = {}, stdio = ['ignore', 'pipe', 'pipe']) => {
    const child = spawn(file, args, { uid: user.uid, gid: user.gid, cwd: dir, env: { ...baseEnv, ...env }, stdio, detached: true });
    let output = '';
    const keep = (c) => { output = (output + c).slice(-20000); };
    child.stdout?.on('data', keep);
    child.stderr?.on('data', keep);
    const exited = new Promise((res) => child.once('exit', (code, signal) => res({ code, signal })));
    return { child, exited, pid: child.pid, output: () => output };
  };
  const stop = async (proc) => {
    if (proc.child.exitCode === null && proc.child.signalCode === null) {
      try { process.kill(-proc.pid, 'SIGTERM'); } catch { /* gone */ }
    }
    await proc.exited;
  };

  const daemon = launch('dbus-daemon', [`--config-file=${BUS_CONFIG}`, '--nofork', '--print-address=1']);
  children.push(daemon);
  const bus = await firstLine(daemon.child, { what: "dbus-daemon's address" });
  const logFile = join(dir, 'desktop.log');
  const standins = (services) => {
    const proc = launch('/usr/bin/python3', [STANDINS, 'serve', '--bus', bus, '--log', logFile, '--services', services]);
    children.push(proc);
    return proc;
  };
  const log = () => (existsSync(logFile)
    ? readFileSync(logFile, 'utf8').split('\n').filter(Boolean).map((line) => JSON.parse(line))
    : []);
  standins('notifications');
  await waitFor(() => log().some((e) => e.event === 'ready'), { what: 'the notification stand-in' });

  const config = join(dir, 'sway.config');
  // Floating, so the window takes the size it asks for rather than the whole output.
  writeFileSync(config, [
    'output HEADLESS-1 resolution 1280x800',
    'xwayland disable',
    `for_window [app_id="${APP_ID}"] floating enable`,
    '',
  ].join('\n'));
  const sway = launch('sway', ['-c', config], {
    DBUS_SESSION_BUS_ADDRESS: bus, WLR_BACKENDS: 'headless', WLR_LIBINPUT_NO_DEVICES: '1', WLR_RENDERER: 'pixman',
  });
  children.push(sway);
  const socket = await waitFor(() => readdirSync(runtime).find((n) => n.startsWith('sway-ipc.')), { what: `sway's socket\n${sway.output()}` });
  const display = await waitFor(() => readdirSync(runtime).find((n) => /^wayland-\d+$/.test(n)), { what: 'the Wayland socket' });
  const env = { DBUS_SESSION_BUS_ADDRESS: bus, WAYLAND_DISPLAY: display, SWAYSOCK: join(runtime, socket) };

  const call = (file, args, { encoding = 'utf8' } = {}) => new Promise((res, rej) => {
    execFile(file, args, { uid: user.uid, gid: user.gid, cwd: dir, env: { ...baseEnv, ...env }, encoding, timeout: 20000, maxBuffer: 64 << 20 },
      (error, stdout, stderr) => (error ? rej(new Error(`${file} ${args.join(' ')}: ${error.message}\n${stderr}`)) : res(stdout)));
  });

  const views = (node, found = []) => {
    if (node.app_id !== undefined && node.pid) found.push(node);
    for (const child of [...(node.nodes ?? []), ...(node.floating_nodes ?? [])]) views(child, found);
    return found;
  };

  return {
    dir,
    user,
    log,
    env,
    /** Starts `file` as the desktop's user in this session; `env` adds to the session's. */
    run(file, args = [], extraEnv = {}) {
      const proc = launch(file, args, { ...env, ...extraEnv });
      return { ...proc, stop: () => stop(proc), running: () => proc.child.exitCode === null && proc.child.signalCode === null };
    },
    /** Makes a file or folder of the test readable and writable for the desktop's user. */
    give: (path) => giveTree(path, user),
    copyIn(path) {
      const copy = join(dir, path.split('/').pop());
      copyFileSync(path, copy);
      chownSync(copy, user.uid, user.gid);
      return copy;
    },
    async addTrayHost() {
      standins('watcher');
    },
    /** The mapped windows of process `pid`, as sway's tree has them. */
    async windowsOf(pid) {
      return views(JSON.parse(await call('swaymsg', ['-t', 'get_tree']))).filter((v) => v.pid === pid);
    },
    /** Runs a sway command, such as `output HEADLESS-1 resolution 800x600`. */
    async sway(command) {
      const [reply] = JSON.parse(await call('swaymsg', [command]));
      if (!reply.success) throw new Error(`swaymsg ${command}: ${reply.error}`);
    },
    /** Asks a window to close, as its close button would. */
    async closeWindow(pid) {
      await call('swaymsg', [`[pid=${pid}] kill`]);
    },
    /** A PNG of the whole output at `file`, and its pixels: { width, height, rgb }. */
    async picture(file) {
      const shot = join(dir, 'shot.png');
      await call('grim', [shot]);
      mkdirSync(dirname(file), { recursive: true });
      copyFileSync(shot, file);
      const size = execFileSync('identify', ['-format', '%w %h', file], { encoding: 'utf8' }).trim().split(' ').map(Number);
      const rgb = execFileSync('convert', [file, '-depth', '8', 'rgb:-'], { maxBuffer: 64 << 20 });
      return { width: size[0], height: size[1], rgb };
    },
    async close() {
      for (const proc of children.reverse()) await stop(proc);
      rmSync(dir, { recursive: true, force: true });
    },
  };
}
