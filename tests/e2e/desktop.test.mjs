// The app as a member of a Linux desktop: its tray item and menu over D-Bus, the count a site
// page reports, the menu's actions, the system-wide hotkey, notifications, quitting, and the
// installed launcher entry. Real test build, private session bus, stand-in tray host and
// notification service.
import { after, afterEach, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { existsSync, mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import {
  BUILD, REPO, appWindow, evalInApp, exitWithin, isShown, makeEvalFifo, makeHome, readQueue,
  sleep, startApp, waitFor, xdotool,
} from './app.mjs';
import { closeAll, endTestApps } from './desktop.mjs';
import { openSiteDesktop } from './with-site.mjs';

const COUNT_CONNECTING = '\u{1F7E2} Active Sadhaks in Dhyan: connecting\u2026';
const LABELS = [
  COUNT_CONNECTING,
  '\u{1FA94} Start 60-Minute Sadhna',
  '\u{1F3B5} Toggle 432 Hz Ambient Tanpura',
  "\u{1F4D6} Today's Bodh Vani",
  undefined, // the separator
  'Open Sanctuary Window',
  'Check for Updates...',
  'Quit Omvara',
];

let display;
let desktop;
let site;
let siteFile;
let scratch;
const started = [];
const homes = [];

before(async () => {
  ({ display, desktop, site, siteFile, scratch } = await openSiteDesktop('omvara-desktop-'));
});

afterEach(() => endTestApps(started, homes, site));
after(() => closeAll({ site, desktop, display, scratch }));

/** The test build on the private bus, with a FIFO that runs scripts in its page. */
async function start({ up = false } = {}) {
  site.set({ up });
  const home = makeHome('omvara-desktop-');
  homes.push(home);
  const fifo = makeEvalFifo(home.dir);
  const since = desktop.log().length;
  const app = startApp({
    name: 'omvara-test-build', home, display,
    env: { ...desktop.env, OMVARA_TEST_SITE: siteFile, OMVARA_TEST_EVAL: fifo },
  });
  started.push(app);
  const id = await appWindow(display, app);
  const item = await desktop.trayItem(since);
  return { app, home, fifo, id, item, since };
}

const notifications = (since) => desktop.log().slice(since).filter((e) => e.event === 'notification');

/** The built-in chamber's drone state, as the page itself tells it, written where the test reads. */
async function droneState({ fifo, home }, tag) {
  evalInApp(fifo, `__SHELL__.core.invoke('stash_offline_queue', {sessions: [{client_session_uuid:
    '${tag}-' + VYRNChamber.state().drone}]})`);
  const record = await waitFor(
    () => (readQueue(home) ?? []).find((r) => r.client_session_uuid.startsWith(`${tag}-`)),
    { what: `the drone state tagged ${tag}` });
  return record.client_session_uuid.endsWith('-true');
}

describe('the tray', () => {
  test('shows the emblem, the tooltip and the eight entries as the desktop reads them', async () => {
    const { item, home } = await start();
    const { item: properties, menu } = await desktop.menu(item);
    assert.equal(properties.Title, 'Omvara Mini-Sanctum');
    assert.equal(properties.ToolTip[2], 'Omvara Mini-Sanctum');
    assert.equal(properties.IconAccessibleDesc, 'Omvara Mini-Sanctum', 'what a screen reader says');
    assert.equal(properties.Status, 'Active');
    assert.equal(properties.Category, 'ApplicationStatus');
    assert.equal(properties.ItemIsMenu, false, 'a click on the icon opens the window');
    // Pixels in memory, ARGB32 with alpha first: the emblem on an opaque cream ground.
    assert.equal(properties.IconName, '');
    assert.deepEqual(properties.IconPixmap.map((p) => [p.width, p.height, p.bytes]),
      [22, 32, 48, 64].map((s) => [s, s, s * s * 4]));
    for (const pixmap of properties.IconPixmap) assert.equal(pixmap.first[0], 255);
    assert.ok(!existsSync(join(home.dir, '.cache/org.velmora.omvara/tray')), 'no icon files written');
    assert.deepEqual(menu.map((e) => e.label), LABELS);
    assert.deepEqual(menu.map((e) => e.type === 'separator'), LABELS.map((l) => l === undefined));
    // Only the count is greyed out ("enabled" is sent only where it is false).
    assert.deepEqual(menu.filter((e) => e.type !== 'separator').map((e) => e.enabled !== false),
      LABELS.filter((l) => l !== undefined).map((l) => l !== COUNT_CONNECTING));
  });

  test('a count reported by a site page rewrites the first line in place', async () => {
    site.set({ activeSadhaks: 12 });
    const { item, fifo, since } = await start({ up: true });
    const firstLine = async () => (await desktop.menu(item)).menu[0].label;
    await waitFor(async () => (await firstLine()) === '\u{1F7E2} 12 Active Sadhaks in Dhyan', { what: 'the count of 12' });
    const { revision } = await desktop.menu(item);
    evalInApp(fifo, "__SHELL__.core.invoke('set_active_sadhaks', {n: 1})");
    const updated = await waitFor(() => desktop.log().slice(since).find((e) => e.event === 'menu-properties' &&
      e.items.some((i) => i.label === '\u{1F7E2} 1 Active Sadhak in Dhyan')), { what: 'the count of 1 sent to the host' });
    assert.deepEqual(updated.items.map((i) => i.id), [1], 'only the count line');
    const { menu, revision: after } = await desktop.menu(item);
    assert.equal(menu[0].label, '\u{1F7E2} 1 Active Sadhak in Dhyan');
    assert.equal(menu[0].enabled, false);
    assert.equal(after, revision, 'the layout stays as it was');
    assert.ok(!desktop.log().slice(since).some((e) => e.event === 'menu-layout' && e.revision > revision));
  });

  test('a click on the icon brings the hidden window back, with the token the host gave', async () => {
    const { item, id } = await start();
    await xdotool(display, 'windowunmap', id);
    await waitFor(async () => !(await isShown(display, id)), { what: 'the window to hide' });
    await desktop.activate(item);
    await waitFor(() => isShown(display, id), { what: 'the window to come back' });

    await xdotool(display, 'windowunmap', id);
    await waitFor(async () => !(await isShown(display, id)), { what: 'the window to hide again' });
    await desktop.activate(item, 'omvara-tray-9_TIME0');
    await waitFor(() => isShown(display, id), { what: 'the window to come back with the token' });
    const property = execFileSync('xprop', ['-id', id, '_NET_STARTUP_ID'], { encoding: 'utf8', env: { ...process.env, DISPLAY: display.name } });
    assert.match(property, /"omvara-tray-9_TIME0"/);
  });

  test('a start at login with a tray shows no window, until the member asks for it', async () => {
    const home = makeHome('omvara-desktop-');
    homes.push(home);
    const since = desktop.log().length;
    const env = { ...desktop.env, OMVARA_TEST_SITE: siteFile };
    const app = startApp({ name: 'omvara-test-build', home, display, env, args: ['--background'] });
    started.push(app);
    const item = await desktop.trayItem(since);
    // The menu is built by the setup, which makes the window and puts it away first.
    await waitFor(async () => (await desktop.menu(item)).menu.length === LABELS.length, { what: 'the set-up menu' });
    assert.equal(await appWindow(display, app, { timeout: 0 }).catch(() => undefined), undefined);
    const again = startApp({ name: 'omvara-test-build', home, display, env });
    started.push(again);
    assert.equal((await exitWithin(again, 20000)).code, 0);
    await appWindow(display, app);
  });

  test('a tray that restarts gets the icon again', async () => {
    const { item } = await start();
    const since = desktop.log().length;
    await desktop.watcherLeave();
    await desktop.watcherReturn();
    const again = await desktop.trayItem(since);
    assert.deepEqual(again, { ...again, service: item.service, path: item.path });
    assert.equal((await desktop.menu(again)).menu.length, LABELS.length);
  });
});

describe('the menu actions, chosen through the desktop', () => {
  test("today's Bodh Vani arrives at the notification service with its exact title and body", async () => {
    const { item, since } = await start();
    const document = JSON.parse(readFileSync(join(REPO, 'shell/src/tray/bodh_vani.json'), 'utf8'));
    const day = () => Math.floor(Date.now() / 86400000) % document.reflections.length;
    const before = day();
    await desktop.click(item, "\u{1F4D6} Today's Bodh Vani");
    const [shown] = await waitFor(() => notifications(since).length && notifications(since), { what: 'a notification' });
    const possible = [before, day()].map((i) => document.reflections[i]);
    assert.ok(possible.some((r) => shown.title === `\u{1F4D6} Today's Bodh Vani \u00B7 ${r.theme}` &&
      shown.body === `${r.text}\n\u2014 ${document.attribution}`), JSON.stringify(shown));
    assert.equal(shown.app, 'Omvara');
  });

  test("a notification carries the app's icon and launcher entry, and a click on it brings the window back with the server's token", async () => {
    const { item, since, id } = await start();
    await desktop.click(item, "\u{1F4D6} Today's Bodh Vani");
    const [shown] = await waitFor(() => notifications(since).length && notifications(since), { what: 'a notification' });
    assert.equal(shown.hints['desktop-entry'], 'org.velmora.omvara');
    assert.deepEqual(shown.actions, ['default', 'Open Omvara']);
    // The pixels travel with the notification: no icon file is written.
    assert.equal(shown.icon, 'org.velmora.omvara');
    assert.deepEqual(shown.hints['image-data'],
      { width: 64, height: 64, rowstride: 256, has_alpha: true, bits: 8, channels: 4, bytes: 64 * 64 * 4 });

    await xdotool(display, 'windowunmap', id);
    await waitFor(async () => !(await isShown(display, id)), { what: 'the window to hide' });
    await desktop.clickNotification(shown.id, 'omvara-notification-7_TIME0');
    await waitFor(() => isShown(display, id), { what: 'the window to come back' });
    const property = execFileSync('xprop', ['-id', id, '_NET_STARTUP_ID'], { encoding: 'utf8', env: { ...process.env, DISPLAY: display.name } });
    assert.match(property, /"omvara-notification-7_TIME0"/);
  });

  test('the drone item flips the drone of the offline chamber, and again', async () => {
    const ctx = await start();
    await desktop.click(ctx.item, '\u{1FA94} Start 60-Minute Sadhna');
    await waitFor(async () => {
      evalInApp(ctx.fifo, `if (window.VYRNChamber) __SHELL__.core.invoke('stash_offline_queue',
        {sessions: [{client_session_uuid: 'chamber-up-' + Date.now()}]})`);
      await sleep(300);
      return (readQueue(ctx.home) ?? []).some((r) => r.client_session_uuid.startsWith('chamber-up-'));
    }, { what: 'the offline chamber' });
    const first = await droneState(ctx, 'before');
    await desktop.click(ctx.item, '\u{1F3B5} Toggle 432 Hz Ambient Tanpura');
    await waitFor(async () => (await droneState(ctx, `a${Date.now()}`)) !== first, { what: 'the drone to flip' });
    await desktop.click(ctx.item, '\u{1F3B5} Toggle 432 Hz Ambient Tanpura');
    await waitFor(async () => (await droneState(ctx, `b${Date.now()}`)) === first, { what: 'the drone to flip back' });
  });

  test('Quit ends the app with status 0, also with its window hidden', async () => {
    const { app, id, item } = await start();
    await xdotool(display, 'windowunmap', id);
    await waitFor(async () => !(await isShown(display, id)), { what: 'the window to hide' });
    await desktop.click(item, 'Quit Omvara');
    const { code, signal } = await exitWithin(app, 20000);
    assert.deepEqual({ code, signal }, { code: 0, signal: null });
  });

  test('Control+Q in the window quits too', async () => {
    const { app, id } = await start();
    await xdotool(display, 'windowactivate', '--sync', id).catch(() => xdotool(display, 'windowfocus', '--sync', id));
    await xdotool(display, 'key', '--clearmodifiers', 'ctrl+q');
    const { code } = await exitWithin(app, 20000);
    assert.equal(code, 0);
  });
});

describe('the sadhna hotkey', () => {
  test('Control+Shift+S brings the chamber forward, puts it away, and brings it back', async () => {
    const { app, id, fifo, home } = await start();
    const onChamber = async () => {
      evalInApp(fifo, `if (location.search.includes('sadhna-chamber') && window.VYRNChamber)
        __SHELL__.core.invoke('stash_offline_queue', {sessions: [{client_session_uuid: 'hotkey-' + Date.now()}]})`);
      await sleep(300);
      return (readQueue(home) ?? []).some((r) => r.client_session_uuid.startsWith('hotkey-'));
    };
    const press = () => xdotool(display, 'key', '--clearmodifiers', 'ctrl+shift+s');
    await press(); // on the splash page: the chamber opens in the shown window
    await waitFor(onChamber, { what: 'the chamber after the first press' });
    assert.ok(await isShown(display, id));
    await waitFor(async () => {
      await xdotool(display, 'windowfocus', '--sync', id).catch(() => {});
      return (await xdotool(display, 'getwindowfocus')).trim() === id;
    }, { what: 'the window to take the focus' });
    await press(); // shown and focused on the chamber: put away
    await waitFor(async () => !(await isShown(display, id)), { what: 'the window to hide' });
    await sleep(500);
    assert.equal(await isShown(display, id), false, 'one stroke acts once');
    await press(); // hidden on the chamber: brought back
    await waitFor(() => isShown(display, id), { what: 'the window to come back' });
    assert.ok(app.running());
  });
});

describe('the installed app', () => {
  test('cmake --install puts a valid launcher entry, its icon and its binary where desktops look', () => {
    const prefix = mkdtempSync(join(tmpdir(), 'omvara-install-'));
    try {
      execFileSync('cmake', ['--install', BUILD, '--prefix', prefix], { stdio: 'pipe' });
      const entryFile = join(prefix, 'share/applications/org.velmora.omvara.desktop');
      execFileSync('desktop-file-validate', [entryFile]);
      const mainGroup = readFileSync(entryFile, 'utf8').split('\n[Desktop Action ')[0];
      const entry = Object.fromEntries(mainGroup.split('\n')
        .filter((l) => l.includes('=')).map((l) => [l.slice(0, l.indexOf('=')), l.slice(l.indexOf('=') + 1)]));
      assert.equal(entry.Name, 'Omvara');
      assert.equal(entry.Comment, 'Desktop companion of the Velmora sanctuary, with an offline meditation chamber');
      assert.equal(entry.StartupNotify, 'true');
      assert.equal(entry.Actions, 'OpenChamber;StartSitting;BodhVani;Quit;');
      assert.ok(existsSync(join(prefix, 'bin', entry.Exec)), entry.Exec);
      for (const side of [16, 22, 24, 32, 48, 64, 128, 256, 512]) {
        const size = `${side}x${side}`;
        const icon = join(prefix, 'share/icons/hicolor', size, 'apps', `${entry.Icon}.png`);
        assert.equal(execFileSync('identify', ['-format', '%wx%h', icon], { encoding: 'utf8' }), size);
      }
      const scalable = join(prefix, 'share/icons/hicolor/scalable/apps', `${entry.Icon}.svg`);
      assert.match(readFileSync(scalable, 'utf8'), /<svg [^>]*viewBox="0 0 512 512"/);
    } finally {
      rmSync(prefix, { recursive: true, force: true });
    }
  });

  test("a second start from the launcher hands its activation token to the first window", async () => {
    const first = await start();
    await xdotool(display, 'windowunmap', first.id);
    const second = startApp({
      name: 'omvara-test-build', home: first.home, display,
      env: { ...desktop.env, DESKTOP_STARTUP_ID: 'omvara-launcher-42_TIME0' },
    });
    started.push(second);
    assert.equal((await exitWithin(second, 20000)).code, 0);
    await waitFor(() => isShown(display, first.id), { what: 'the first window to come back' });
    const property = execFileSync('xprop', ['-id', first.id, '_NET_STARTUP_ID'], { encoding: 'utf8', env: { ...process.env, DISPLAY: display.name } });
    assert.match(property, /"omvara-launcher-42_TIME0"/);
  });

  test("the window's class matches the launcher entry's StartupWMClass", async () => {
    const { id } = await start();
    const wmClass = execFileSync('xprop', ['-id', id, 'WM_CLASS'], { encoding: 'utf8', env: { ...process.env, DISPLAY: display.name } });
    assert.match(wmClass, /"org\.velmora\.omvara", "Omvara"/);
    const icon = execFileSync('xprop', ['-id', id, '_NET_WM_ICON'], { encoding: 'utf8', env: { ...process.env, DISPLAY: display.name } });
    assert.match(icon, /Icon \(32 x 32\)/);
  });
});

describe('the sadhna hotkey where the key cannot be grabbed', () => {
  test('binds through the desktop portal, and without one the app starts anyway', async () => {
    const holder = await start(); // holds the X11 grab of Control+Shift+S
    const since = desktop.log().length;
    const other = await start();
    const bound = await waitFor(() => desktop.log().slice(since).find((e) => e.event === 'portal-bind'), { what: 'a shortcut bound through the portal' });
    assert.deepEqual({ id: bound.id, trigger: bound.trigger }, { id: 'sadhna-hotkey', trigger: 'CTRL+SHIFT+s' });
    await desktop.pressPortalShortcuts(); // on the splash page: the chamber opens
    await waitFor(async () => {
      evalInApp(other.fifo, `if (location.search.includes('sadhna-chamber') && window.VYRNChamber)
        __SHELL__.core.invoke('stash_offline_queue', {sessions: [{client_session_uuid: 'portal-' + Date.now()}]})`);
      await sleep(300);
      return (readQueue(other.home) ?? []).some((r) => r.client_session_uuid.startsWith('portal-'));
    }, { what: 'the chamber opened by the portal shortcut' });
    assert.equal(readQueue(holder.home), undefined, 'the holder of the grab saw nothing');

    const home = makeHome('omvara-desktop-');
    homes.push(home);
    const lonely = startApp({ name: 'omvara-test-build', home, display, env: { DBUS_SESSION_BUS_ADDRESS: 'unix:path=/nonexistent' } });
    started.push(lonely);
    await appWindow(display, lonely);
    await waitFor(() => lonely.output().includes('the sadhna hotkey could not be registered on this desktop; this command brings the Sadhna Chamber forward, and a key can be bound to it where the desktop allows: '), { what: 'the one line about the hotkey' });
  });
});
