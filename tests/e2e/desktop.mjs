// The desktop around the app for end-to-end tests: a private session bus with stand-ins for the
// tray host and the notification service (tests/desktop/standins.py), and the app's tray menu
// seen and clicked through the same protocol a desktop uses.
import { spawn, execFile } from 'node:child_process';
import { existsSync, readFileSync, rmSync } from 'node:fs';
import { join } from 'node:path';
import { REPO, firstLine, waitFor } from './app.mjs';

const STANDINS = join(REPO, 'tests/desktop/standins.py');
// A session bus that starts nothing installed on the machine: only the stand-ins live on it.
export const BUS_CONFIG = join(REPO, 'tests/desktop/session-bus.conf');
// Debian's interpreter, which has the D-Bus and GLib bindings the stand-ins need.
const PYTHON = '/usr/bin/python3';

/** A session bus of this test file's own, with the stand-ins on it; `log` holds what reached them. */
export async function useDesktop(dir) {
  const daemon = spawn('dbus-daemon', [`--config-file=${BUS_CONFIG}`, '--nofork', '--print-address=1'], {
    stdio: ['ignore', 'pipe', 'inherit'],
  });
  const address = await firstLine(daemon, { what: "dbus-daemon's address" });
  const logFile = join(dir, 'desktop.log');
  const standins = spawn(PYTHON, [STANDINS, 'serve', '--bus', address, '--log', logFile], {
    stdio: ['ignore', 'inherit', 'inherit'],
  });
  const log = () => (existsSync(logFile)
    ? readFileSync(logFile, 'utf8').split('\n').filter(Boolean).map((line) => JSON.parse(line))
    : []);
  await waitFor(() => log().some((e) => e.event === 'ready'), { what: 'the desktop stand-ins' });
  const call = (...args) => new Promise((res, rej) => {
    execFile(PYTHON, [STANDINS, ...args, '--bus', address], { timeout: 20000 }, (error, stdout, stderr) => {
      if (error) rej(new Error(`${error.message}\n${stderr}`)); else res(stdout);
    });
  });
  return {
    env: { DBUS_SESSION_BUS_ADDRESS: address },
    log,
    /** The tray item the app with this pid registered, once it has: { service, path }. */
    async trayItem(since = 0) {
      return waitFor(() => log().slice(since).find((e) => e.event === 'item'), { what: 'a tray item to register' });
    },
    async menu(item) {
      return JSON.parse(await call('menu', '--service', item.service, '--path', item.path));
    },
    async click(item, label) {
      await call('click', '--service', item.service, '--path', item.path, '--label', label);
    },
    /** A click on the tray icon itself, after the host handed over `token` where one is given. */
    async activate(item, token = '') {
      await call('activate', '--service', item.service, '--path', item.path, '--token', token);
    },
    /** The tray's watcher leaves the bus, as when a panel restarts, and comes back. */
    async watcherLeave() {
      await call('watcher-leave');
    },
    async watcherReturn() {
      await call('watcher-return');
    },
    /** A click on the notification with this id, as a server that hands out `token`. */
    async clickNotification(id, token) {
      await call('click-notification', '--id', String(id), '--token', token);
    },
    /** One stroke of every shortcut bound through the portal. */
    async pressPortalShortcuts() {
      await call('press');
    },
    async close() {
      for (const child of [standins, daemon]) {
        if (child.exitCode === null && child.signalCode === null) {
          const gone = new Promise((res) => child.once('exit', res));
          child.kill('SIGTERM');
          await gone;
        }
      }
    },
  };
}

/** After each test: ends the apps it started and removes their homes; the site forgets it. */
export async function endTestApps(started, homes, site) {
  await Promise.all(started.splice(0).map((app) => app.stop()));
  for (const h of homes.splice(0)) h.remove();
  site.reset();
}

/** After a test file: closes the fake site, the desktop and the display, and removes scratch. */
export async function closeAll({ site, desktop, display, scratch }) {
  await site?.close();
  if (site) rmSync(site.dir, { recursive: true, force: true });
  await desktop?.close();
  await display?.close();
  if (scratch) rmSync(scratch, { recursive: true, force: true });
}
