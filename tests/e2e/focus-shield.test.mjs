// The Focus Shield on Linux desktops, in the test build: the member's own programs, GNOME's
// notification banners through a real gsettings on its keyfile backend, Plasma's notification
// inhibition and XFCE's settings daemon as stand-ins, and a desktop where nothing can be done. The page's answer is
// the same everywhere.
import { after, afterEach, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { chmodSync, existsSync, mkdirSync, readFileSync, statSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import {
  APP_ID, appWindow, evalInApp, evalUntil, makeEvalFifo, makeHome, readQueue, sleep, startApp, waitFor,
} from './app.mjs';
import { closeAll, endTestApps } from './desktop.mjs';
import { banners } from './gnome-banners.mjs';
import { openSiteDesktop } from './with-site.mjs';

const NOTHING_LINE = /^the Focus Shield has no way to quiet this desktop; executables named "Omvara Focus On" and "Omvara Focus Off" in .* would be run$/m;

let display;
let desktop;
let site;
let siteFile;
let scratch;
const started = [];
const homes = [];

before(async () => {
  ({ display, desktop, site, siteFile, scratch } = await openSiteDesktop('omvara-shield-'));
  site.set({ up: false });
});

afterEach(() => endTestApps(started, homes, site));
after(() => closeAll({ site, desktop, display, scratch }));

/** The test build in `home`, with the session's desktop named `xdgDesktop`. */
function launch(home, { xdgDesktop, env = {} }) {
  const app = startApp({
    name: 'omvara-test-build', home, display,
    env: {
      ...desktop.env, OMVARA_TEST_SITE: siteFile, GSETTINGS_BACKEND: 'keyfile', XDG_CURRENT_DESKTOP: xdgDesktop, ...env,
    },
  });
  started.push(app);
  return app;
}

/** The test build on the offline chamber, with the session's desktop named `xdgDesktop`. */
async function start({ xdgDesktop, hooks = false, env = {} }) {
  site.set({ up: false });
  const home = makeHome('omvara-shield-');
  homes.push(home);
  const log = join(home.dir, 'hooks.log');
  if (hooks) {
    const folder = join(home.env.XDG_CONFIG_HOME, APP_ID);
    // Only the member may write where their programs live, whatever the umask.
    mkdirSync(folder, { recursive: true, mode: 0o700 });
    for (const name of ['Omvara Focus On', 'Omvara Focus Off']) {
      writeFileSync(join(folder, name), `#!/bin/sh\necho "\${0##*/}|$#" >> '${log}'\necho noise\n`);
      chmodSync(join(folder, name), 0o755);
    }
  }
  const fifo = makeEvalFifo(home.dir);
  const app = launch(home, { xdgDesktop, env: { OMVARA_TEST_EVAL: fifo, ...env } });
  await appWindow(display, app);
  await evalUntil(fifo, `if (window.VYRNChamber && !document.querySelector('[data-chamber-local]').hidden)
    __SHELL__.core.invoke('stash_offline_queue', {sessions: [{client_session_uuid: 'chamber-shown'}]})`,
  () => readQueue(home)?.length, { what: `the offline chamber\n${app.output()}` });
  let asked = 0;
  return {
    app, home,
    hookRuns: () => (existsSync(log) ? readFileSync(log, 'utf8').split('\n').filter(Boolean) : []),
    /** Raises or lowers the Shield from the page, once, and gives the page's answer. */
    async shield(on) {
      asked += 1;
      const tag = `shield-answer-${asked}`;
      evalInApp(fifo, `__SHELL__.core.invoke('focus_shield', {on: ${on}}).then((a) =>
        __SHELL__.core.invoke('stash_offline_queue', {sessions: [{client_session_uuid: '${tag}-' + a}]}))`);
      const record = await waitFor(() => (readQueue(home) ?? []).find((r) => r.client_session_uuid.startsWith(`${tag}-`)),
        { what: `the answer to raise/lower ${asked}` });
      return record.client_session_uuid.slice(tag.length + 1);
    },
  };
}

const desktopEvents = (since, kinds) => desktop.log().slice(since).filter((e) => kinds.includes(e.event));

describe('the Focus Shield quiets the desktop it runs on', () => {
  test("the member's own programs run, by their exact names and in order, and win over the desktop's switch", async () => {
    const s = await start({ xdgDesktop: 'GNOME', hooks: true });
    assert.equal(await banners(s.home), 'true');
    assert.equal(await s.shield(true), 'true');
    assert.equal(await s.shield(false), 'false');
    await waitFor(() => s.hookRuns().length >= 2, { what: 'both programs to run' });
    assert.deepEqual(s.hookRuns(), ['Omvara Focus On|0', 'Omvara Focus Off|0']);
    assert.equal(await banners(s.home), 'true', 'GNOME left alone');
  });

  test("programs someone else could change are refused, said once each, and the desktop's switch serves", async () => {
    const s = await start({ xdgDesktop: 'GNOME', hooks: true });
    const folder = join(s.home.env.XDG_CONFIG_HOME, APP_ID);
    chmodSync(folder, 0o777);
    for (const on of [true, false, true, false]) {
      assert.equal(await s.shield(on), String(on));
      await waitFor(async () => (await banners(s.home)) === String(!on), { what: `banners ${on ? 'off' : 'on'}` });
    }
    assert.deepEqual(s.hookRuns(), []);
    assert.deepEqual(
      s.app.output().split('\n').filter((line) => line.includes('does not run')),
      ['Omvara Focus On', 'Omvara Focus Off'].map((name) =>
        `the Focus Shield does not run "${join(folder, name)}": the folder ${folder} can be written by its group or by others`),
    );
  });

  test("GNOME: banners go off while raised and the member's value comes back at the lower and at exit", async () => {
    const s = await start({ xdgDesktop: 'ubuntu:GNOME' });
    assert.equal(await banners(s.home), 'true');
    assert.equal(await s.shield(true), 'true');
    await waitFor(async () => (await banners(s.home)) === 'false', { what: 'banners off' });
    assert.equal(await s.shield(true), 'true', 'raised twice');
    assert.equal(await s.shield(false), 'false');
    await waitFor(async () => (await banners(s.home)) === 'true', { what: 'banners back on' });
    assert.equal(s.app.output().includes('Focus Shield'), false, s.app.output());

    // Quitting mid-sitting gives them back too, as Plasma does by itself.
    assert.equal(await s.shield(true), 'true');
    await waitFor(async () => (await banners(s.home)) === 'false', { what: 'banners off again' });
    await s.app.stop();
    assert.equal(await banners(s.home), 'true');
  });

  test('KDE Plasma: one inhibition per raise, given back at the lower and when the app ends', async () => {
    const since = desktop.log().length;
    const s = await start({ xdgDesktop: 'KDE' });
    assert.equal(await s.shield(true), 'true');
    assert.equal(await s.shield(true), 'true');
    const inhibits = await waitFor(() => {
      const found = desktopEvents(since, ['inhibit']);
      return found.length >= 2 && found;
    }, { what: 'two inhibitions' });
    assert.deepEqual(inhibits.map((e) => e.app), [APP_ID, APP_ID]);
    assert.equal(await s.shield(false), 'false');
    const cookies = inhibits.map((e) => e.cookie).sort();
    await waitFor(() => desktopEvents(since, ['uninhibit']).length >= 2, { what: 'both given back' });
    assert.deepEqual(desktopEvents(since, ['uninhibit']).map((e) => e.cookie).sort(), cookies);

    assert.equal(await s.shield(true), 'true');
    const [last] = await waitFor(() => {
      const found = desktopEvents(since, ['inhibit']).slice(2);
      return found.length && found;
    }, { what: 'the third inhibition' });
    await s.app.stop();
    await waitFor(() => desktopEvents(since, ['uninhibit', 'inhibit-ended']).some((e) => e.cookie === last.cookie),
      { what: 'the inhibition to end with the app' });
    assert.equal(desktopEvents(since, ['inhibit']).length, 3);
  });

  test("XFCE: the notification daemon's do-not-disturb is on while raised and back as it was at the lower", async () => {
    const since = desktop.log().length;
    const s = await start({ xdgDesktop: 'XFCE' });
    const dnd = () => desktopEvents(since, ['xfconf'])
      .filter((e) => e.channel === 'xfce4-notifyd' && e.property === '/do-not-disturb').map((e) => e.value);
    assert.equal(await s.shield(true), 'true');
    await waitFor(() => dnd().length === 1, { what: 'do-not-disturb on' });
    assert.equal(await s.shield(false), 'false');
    await waitFor(() => dnd().length === 2, { what: 'do-not-disturb back' });
    assert.deepEqual(dnd(), [true, false], 'never set before: the daemon\'s default, off');
  });

  test('a desktop the app cannot quiet: nothing runs, the first raise says so once, the page gets its answer', async () => {
    const since = desktop.log().length;
    const s = await start({ xdgDesktop: 'X-Generic', hooks: false });
    assert.equal(await s.shield(true), 'true');
    assert.equal(await s.shield(false), 'false');
    assert.equal(await s.shield(true), 'true');
    await waitFor(() => NOTHING_LINE.test(s.app.output()), { what: `the line about the Shield\n${s.app.output()}` });
    await sleep(500);
    assert.equal(s.app.output().split('\n').filter((l) => NOTHING_LINE.test(l)).length, 1, s.app.output());
    assert.equal(await banners(s.home), 'true');
    assert.deepEqual(desktopEvents(since, ['inhibit']), []);
    assert.deepEqual(s.hookRuns(), []);
  });
});

/** The Shield's record of what it raised, as a run left it; undefined while there is none. */
function shieldRecord(home) {
  const file = join(home.dataDir, 'focus_shield.json');
  if (!existsSync(file)) return undefined;
  return { mode: statSync(file).mode & 0o777, raised: JSON.parse(readFileSync(file, 'utf8')).raised };
}

describe('a run killed mid-sitting: the next start gives the desktop back before anything else', () => {
  const cases = [
    {
      what: "GNOME's notification banners",
      hooks: false,
      record: [{ by: 'gnome-banners', members_value: true }],
      raised: async (s) => (await banners(s.home)) === 'false',
      givenBack: async (s) => (await banners(s.home)) === 'true',
    },
    {
      what: "the member's \"Omvara Focus Off\" program",
      hooks: true,
      record: [{ by: 'member-programs' }],
      raised: (s) => s.hookRuns().length === 1,
      givenBack: (s) => s.hookRuns().length === 2,
    },
  ];
  for (const c of cases) {
    test(c.what, async () => {
      const s = await start({ xdgDesktop: 'GNOME', hooks: c.hooks });
      assert.equal(await s.shield(true), 'true');
      await waitFor(() => c.raised(s), { what: `the raise\n${s.app.output()}` });
      assert.deepEqual(shieldRecord(s.home), { mode: 0o600, raised: c.record }, 'written down, private');

      // The whole process group at once, as a crash or a power cut ends it.
      process.kill(-s.app.pid, 'SIGKILL');
      await s.app.exited;
      assert.ok(await c.raised(s), 'a kill gives nothing back');
      // No page asks for anything: the start itself gives back.
      const again = launch(s.home, { xdgDesktop: 'GNOME' });
      await waitFor(() => c.givenBack(s), { what: `the give-back at the start\n${again.output()}` });
      await waitFor(() => shieldRecord(s.home)?.raised.length === 0, { what: 'the record to say nothing is raised' });
      assert.equal(await banners(s.home), 'true');
      if (c.hooks) assert.deepEqual(s.hookRuns(), ['Omvara Focus On|0', 'Omvara Focus Off|0']);
      assert.equal(again.output().includes('Focus Shield'), false, again.output());
    });
  }
});
