// A Wayland desktop for end-to-end tests: headless sway in a session of an unprivileged user of
// its own (tests/e2e/session.mjs), with grim for pictures and swaymsg for the window tree.
import { execFileSync } from 'node:child_process';
import { copyFileSync, mkdirSync, readdirSync, writeFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { APP_ID, waitFor } from './app.mjs';
import { useSession } from './session.mjs';

/**
 * Headless sway on a 1280 x 800 output, a session bus and the notification stand-in (no tray host
 * yet), all as the desktop's user. `run` starts a process there; `addTrayHost` brings a
 * StatusNotifierWatcher; `tree` and `views` read sway's window tree; `picture` takes a grim shot.
 */
export async function useWayland() {
  const session = await useSession({ prefix: 'omvara-wayland-', services: 'notifications' });
  const { dir, runtime, env, call } = session;

  const config = join(dir, 'sway.config');
  // Floating, so the window takes the size it asks for rather than the whole output.
  writeFileSync(config, [
    'output HEADLESS-1 resolution 1280x800',
    'xwayland disable',
    `for_window [app_id="${APP_ID}"] floating enable`,
    '',
  ].join('\n'));
  const sway = session.launch('sway', ['-c', config], {
    WLR_BACKENDS: 'headless', WLR_LIBINPUT_NO_DEVICES: '1', WLR_RENDERER: 'pixman',
  });
  const socket = await waitFor(() => readdirSync(runtime).find((n) => n.startsWith('sway-ipc.')), { what: `sway's socket\n${sway.output()}` });
  const display = await waitFor(() => readdirSync(runtime).find((n) => /^wayland-\d+$/.test(n)), { what: 'the Wayland socket' });
  session.addEnv({ WAYLAND_DISPLAY: display, SWAYSOCK: join(runtime, socket) });

  const views = (node, found = []) => {
    if (node.app_id !== undefined && node.pid) found.push(node);
    for (const child of [...(node.nodes ?? []), ...(node.floating_nodes ?? [])]) views(child, found);
    return found;
  };

  return {
    dir,
    user: session.user,
    log: session.log,
    env,
    /** Starts `file` as the desktop's user in this session; `env` adds to the session's. */
    run: (file, args = [], extraEnv = {}) => session.launch(file, args, extraEnv),
    give: session.give,
    copyIn: session.copyIn,
    async addTrayHost() {
      await session.standins('watcher');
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
    close: session.close,
  };
}
