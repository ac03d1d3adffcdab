// Desktops that minimize, and one that cannot bring a minimized window back, for the tests of how
// the app's window comes back: headless KWin (Wayland), mutter on X11 under Xvfb, and headless
// Weston, each in a session of its own user (tests/e2e/session.mjs). Each reads the app's window
// as the desktop itself has it: { minimized, active } (nothing while it is not mapped).
import assert from 'node:assert/strict';
import { existsSync, readdirSync, rmSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { TITLE, firstLine, waitFor } from './app.mjs';
import { useSession } from './session.mjs';

const PYTHON = '/usr/bin/python3';
// Another application's window, to be in front when the app is asked to come back.
const OTHER_WINDOW = `import gi
gi.require_version('Gtk', '3.0')
from gi.repository import Gtk
w = Gtk.Window(title='Other')
w.set_default_size(300, 200)
w.connect('destroy', Gtk.main_quit)
w.show()
Gtk.main()`;

/**
 * Headless KWin on a 1280 x 800 output with the notification and shortcut portal stand-ins.
 * KWin is read and driven through its scripting interface on the session bus; a script's print
 * lands in KWin's output.
 */
export async function useKwin() {
  const session = await useSession({ prefix: 'omvara-kwin-', services: 'notifications,portal' });
  // The installed binary carries a file capability, which a container may refuse to run; a copy
  // carries none, and KWin needs none of it headless.
  const binary = session.copyIn('/usr/bin/kwin_wayland');
  const kwin = session.launch(binary, [
    '--virtual', '--socket', 'wayland-kwin', '--width', '1280', '--height', '800',
    '--no-lockscreen', '--no-global-shortcuts', '--no-kactivities',
  ], { QT_LOGGING_RULES: 'js.debug=true', QT_QPA_PLATFORM: 'wayland' });
  await waitFor(() => existsSync(join(session.runtime, 'wayland-kwin')), { what: `KWin's socket\n${kwin.output()}` });
  session.addEnv({ WAYLAND_DISPLAY: 'wayland-kwin' });

  const send = (path, method, ...args) => session.call('dbus-send', [
    '--session', '--print-reply', '--dest=org.kde.KWin', path, `org.kde.kwin.Scripting.${method}`, ...args,
  ]);
  await waitFor(() => send('/Scripting', 'isScriptLoaded', 'string:none').then(() => true), { what: "KWin's scripting on the bus" });
  let scripts = 0;
  // Runs `body` in KWin; what it passes to `answer` comes back, as JSON.
  const script = async (body) => {
    const name = `omvara-test-${++scripts}`;
    const file = join(session.dir, `${name}.js`);
    writeFileSync(file, `function answer(value) { print("${name} " + JSON.stringify(value)); }\n${body}\nanswer(null);\n`);
    session.give(file);
    const mark = `js: ${name} `;
    await send('/Scripting', 'loadScript', `string:${file}`, `string:${name}`);
    await send('/Scripting', 'start');
    const line = await waitFor(() => kwin.output().split('\n').find((l) => l.startsWith(mark)), { what: `KWin to run ${name}` });
    await send('/Scripting', 'unloadScript', `string:${name}`);
    rmSync(file);
    return JSON.parse(line.slice(mark.length));
  };
  const ofPid = (pid) => `workspace.clientList().filter((c) => c.pid === ${pid})`;

  let other;
  return {
    ...session,
    appEnv: { GDK_BACKEND: 'wayland' },
    async windowOf(pid) {
      const [found] = await script(`answer(${ofPid(pid)}.map((c) => ({ minimized: c.minimized, active: workspace.activeClient === c })));`);
      return found;
    },
    async closeWindow(pid) {
      await script(`${ofPid(pid)}.forEach((c) => c.closeWindow());`);
    },
    /** Another application's window, made the active one. */
    async activateOther() {
      other ??= session.launch(PYTHON, ['-c', OTHER_WINDOW], { GDK_BACKEND: 'wayland' });
      await waitFor(async () => (await script(`const o = ${ofPid(other.pid)}[0]; if (o) workspace.activeClient = o; answer(!!o && workspace.activeClient === o);`)),
        { what: 'the other window to be active' });
    },
    /** One stroke of the hotkey, as the desktop's shortcut portal reports it. */
    pressHotkey: () => session.standin('press'),
  };
}

/** Mutter as the X11 window manager of an Xvfb display of 1280 x 800. */
export async function useMutterX11() {
  const session = await useSession({ prefix: 'omvara-mutter-', services: 'notifications' });
  const xvfb = session.launch('Xvfb', ['-displayfd', '1', '-screen', '0', '1280x800x24', '-nolisten', 'tcp']);
  const display = `:${await firstLine(xvfb.child, { what: "Xvfb's display" })}`;
  session.addEnv({ DISPLAY: display, GSETTINGS_BACKEND: 'memory' });
  const mutter = session.launch('mutter', ['--x11', '--sm-disable']);
  const x = (file, ...args) => session.call(file, args);
  await waitFor(async () => /window id #/.test(await x('xprop', '-root', '_NET_SUPPORTING_WM_CHECK')),
    { what: `mutter to manage the display\n${mutter.output()}` });

  const windowsOf = async (pid, name, ...flags) => {
    try {
      return (await x('xdotool', 'search', ...flags, '--pid', String(pid), '--name', `^${name}$`)).split('\n').filter(Boolean).map(Number);
    } catch {
      return []; // xdotool's answer for "no window matched"
    }
  };
  const active = async () => Number(/# (0x[0-9a-f]+)/.exec(await x('xprop', '-root', '_NET_ACTIVE_WINDOW'))?.[1] ?? 0);
  // The app's window as the window manager has it: mapped (WM_STATE Normal or Iconic) or not.
  const managed = async (pid) => {
    for (const id of await windowsOf(pid, TITLE, '--all')) {
      const props = await x('xprop', '-id', String(id), 'WM_STATE', '_NET_WM_STATE');
      const state = /window state: (\w+)/.exec(props)?.[1];
      if (state === 'Normal' || state === 'Iconic') return { id, state, props };
    }
    return undefined;
  };

  let other;
  return {
    ...session,
    appEnv: { GDK_BACKEND: 'x11' },
    async windowOf(pid) {
      const found = await managed(pid);
      if (!found) return undefined;
      const minimized = found.state === 'Iconic' || found.props.includes('_NET_WM_STATE_HIDDEN');
      return { minimized, active: (await active()) === found.id };
    },
    /** Clicks the close button at the right end of the window's own header bar. */
    async closeWindow(pid) {
      const { id } = await managed(pid);
      const geometry = {};
      for (const m of (await x('xdotool', 'getwindowgeometry', '--shell', String(id))).matchAll(/^(\w+)=(\d+)$/gm)) geometry[m[1]] = Number(m[2]);
      await x('xdotool', 'mousemove', '--sync', String(geometry.X + geometry.WIDTH - 27), String(geometry.Y + 27), 'click', '1');
    },
    async activateOther() {
      other ??= session.launch(PYTHON, ['-c', OTHER_WINDOW], { GDK_BACKEND: 'x11' });
      const [id] = await waitFor(async () => {
        const ids = await windowsOf(other.pid, 'Other', '--onlyvisible');
        return ids.length && ids;
      }, { what: 'the other window' });
      // Once, waiting for it: a request repeated while the first was on its way could still
      // take the focus after the app's window had come back.
      await x('xdotool', 'windowactivate', '--sync', String(id));
      assert.equal(await active(), id, 'the other window is active');
    },
    /** One stroke of the hotkey on the keyboard, which the app holds by an X11 key grab. */
    pressHotkey: () => x('xdotool', 'key', 'ctrl+shift+s'),
  };
}

/**
 * Headless Weston on a 1280 x 800 output: no task bar, no window activation. Its own
 * screenshooter (allowed by --debug, drawn by pixman) shows what the screen holds.
 */
export async function useWeston() {
  const session = await useSession({ prefix: 'omvara-weston-', services: 'notifications' });
  const weston = session.launch('weston', [
    '--backend=headless-backend.so', '--socket=wayland-weston', '--width=1280', '--height=800', '--use-pixman', '--debug',
  ]);
  await waitFor(() => existsSync(join(session.runtime, 'wayland-weston')), { what: `Weston's socket\n${weston.output()}` });
  session.addEnv({ WAYLAND_DISPLAY: 'wayland-weston' });
  return {
    ...session,
    appEnv: { GDK_BACKEND: 'wayland' },
    /** A picture of the whole output, as a PNG file. */
    async picture() {
      const before = new Set(readdirSync(session.dir));
      await session.call('weston-screenshooter', []);
      const name = await waitFor(() => readdirSync(session.dir).find((n) => n.startsWith('wayland-screenshot') && !before.has(n)),
        { what: "Weston's screenshot" });
      return join(session.dir, name);
    },
  };
}
