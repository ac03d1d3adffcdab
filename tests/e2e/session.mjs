// A desktop session for end-to-end tests that run a compositor or window manager: those refuse
// to run as root, so the session's folder, its private session bus, the desktop stand-ins
// (tests/desktop/standins.py) and every process of the session run as an unprivileged user of
// their own.
import { spawn, execFile, execFileSync } from 'node:child_process';
import { chmodSync, chownSync, copyFileSync, existsSync, mkdirSync, mkdtempSync, readFileSync, readdirSync, rmSync, statSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { REPO, firstLine, waitFor } from './app.mjs';
import { BUS_CONFIG } from './desktop.mjs';

const USER = 'omvara-wayland';
const STANDINS = join(REPO, 'tests/desktop/standins.py');
const PYTHON = '/usr/bin/python3';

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
 * A session folder (with a runtime folder), a session bus and the stand-ins named by `services`
 * (as standins.py serve --services takes them), all as the desktop's user. `launch` starts a
 * process there and `call` runs one to its end; `env` is what the session's processes share, and
 * grows as the desktop comes up (`addEnv`). `close` ends every process `launch` started, in the
 * reverse order, and removes the folder.
 */
export async function useSession({ prefix, services }) {
  const user = desktopUser();
  const dir = mkdtempSync(join(tmpdir(), prefix));
  chmodSync(dir, 0o755);
  const runtime = join(dir, 'runtime');
  mkdirSync(runtime, { mode: 0o700 });
  giveTree(dir, user);
  const children = [];
  const baseEnv = {
    PATH: '/usr/sbin:/usr/bin:/sbin:/bin', XDG_RUNTIME_DIR: runtime, HOME: dir, LANG: 'C.UTF-8',
  };
  const env = {};
  const launch = (file, args, extraEnv = {}) => {
    const child = spawn(file, args, {
      uid: user.uid, gid: user.gid, cwd: dir, env: { ...baseEnv, ...env, ...extraEnv }, stdio: ['ignore', 'pipe', 'pipe'], detached: true,
    });
    let output = '';
    const keep = (c) => { output = (output + c).slice(-20000); };
    child.stdout.on('data', keep);
    child.stderr.on('data', keep);
    const exited = new Promise((res) => child.once('exit', (code, signal) => res({ code, signal })));
    const proc = { child, exited, pid: child.pid, output: () => output };
    proc.running = () => child.exitCode === null && child.signalCode === null;
    proc.stop = async () => {
      if (proc.running()) {
        try { process.kill(-proc.pid, 'SIGTERM'); } catch { /* gone */ }
      }
      await exited;
    };
    children.push(proc);
    return proc;
  };
  const call = (file, args, extraEnv = {}) => new Promise((res, rej) => {
    execFile(file, args, {
      uid: user.uid, gid: user.gid, cwd: dir, env: { ...baseEnv, ...env, ...extraEnv }, encoding: 'utf8', timeout: 20000, maxBuffer: 64 << 20,
    }, (error, stdout, stderr) => (error ? rej(new Error(`${file} ${args.join(' ')}: ${error.message}\n${stderr}`)) : res(stdout)));
  });

  const daemon = launch('dbus-daemon', [`--config-file=${BUS_CONFIG}`, '--nofork', '--print-address=1']);
  env.DBUS_SESSION_BUS_ADDRESS = await firstLine(daemon.child, { what: "dbus-daemon's address" });
  const logFile = join(dir, 'desktop.log');
  const log = () => (existsSync(logFile)
    ? readFileSync(logFile, 'utf8').split('\n').filter(Boolean).map((line) => JSON.parse(line))
    : []);
  const standins = async (offered) => {
    const since = log().length;
    launch(PYTHON, [STANDINS, 'serve', '--bus', env.DBUS_SESSION_BUS_ADDRESS, '--log', logFile, '--services', offered]);
    await waitFor(() => log().slice(since).some((e) => e.event === 'ready'), { what: `the stand-ins for ${offered}` });
  };
  await standins(services);

  return {
    dir,
    user,
    runtime,
    env,
    log,
    launch,
    call,
    standins,
    /** Runs a command of the stand-ins (standins.py) against the session's bus. */
    standin: (...args) => call(PYTHON, [STANDINS, ...args, '--bus', env.DBUS_SESSION_BUS_ADDRESS]),
    addEnv: (more) => Object.assign(env, more),
    /** Makes a file or folder of the test readable and writable for the desktop's user. */
    give: (path) => giveTree(path, user),
    copyIn(path) {
      const copy = join(dir, path.split('/').pop());
      copyFileSync(path, copy);
      chownSync(copy, user.uid, user.gid);
      return copy;
    },
    async close() {
      for (const proc of children.reverse()) await proc.stop();
      rmSync(dir, { recursive: true, force: true });
    },
  };
}
