// Crash consistency, end to end: the test build killed with SIGKILL (its whole process group, as a
// crash or a power cut ends it) at random moments of a sitting's stash, of the site chamber's take
// and ack, of the Focus Shield's raise and lower and of a sign-in, each kill followed by a start in
// the same home. After each: every sitting finished before the kill is kept or credited, GNOME's
// banners are the member's own again, a sign-in the page saw is still there, and the app starts
// and shows its window. OMVARA_CRASH_SEED repeats a run's kill moments.
import { after, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { randomBytes } from 'node:crypto';
import { mkdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import {
  appWindow, evalInApp, evalUntil, installStandInBrowser, killApp, readQueue, sleep, waitFor,
} from './app.mjs';
import { banners, setBanners } from './gnome-banners.mjs';
import { openChamberScript, SITE } from './site-chamber.mjs';
import {
  REPORT_PATH, SIGNED_IN_COOKIE, cookieFileModes, pageReports, signInOrReportScript,
} from './sign-in-flow.mjs';
import { useTestBuild } from './with-site.mjs';

const bed = useTestBuild('omvara-crash-');

const SEED = Number(process.env.OMVARA_CRASH_SEED ?? randomBytes(4).readUInt32LE());
// mulberry32: small, and the same moments again for the same seed.
let state = SEED;
function random() {
  state = (state + 0x6d2b79f5) >>> 0;
  let t = state;
  t = Math.imul(t ^ (t >>> 15), t | 1);
  t ^= t + Math.imul(t ^ (t >>> 7), t | 61);
  return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
}
const between = (low, high) => low + Math.floor(random() * (high - low));

const tally = new Map(); // phase -> { kills, sittings, failures, notes }

after(() => {
  console.log(`crash tally (OMVARA_CRASH_SEED=${SEED}):`);
  for (const [phase, t] of tally) {
    console.log(`  ${phase}: ${t.kills} kills, ${t.sittings.size} sittings checked, ${t.failures.length} failures`
      + `${Object.entries(t.notes).map(([k, v]) => `; ${k}: ${v}`).join('')}`);
    for (const failure of t.failures) console.log(`    ${failure}`);
  }
});

// A finished 20-minute sitting as the offline chamber keeps it; also sent into the page, whole.
function sitting(uuid) {
  const completed = Date.now();
  return {
    client_session_uuid: uuid, user_id: null, duration_minutes: 20,
    started_at: new Date(completed - 20 * 60000).toISOString(), completed_at: new Date(completed).toISOString(),
    sync_status: 'pending_upload', client: 'desktop',
  };
}

const queuedIds = (home) => new Set((readQueue(home) ?? []).map((r) => r.client_session_uuid));
const sitePaths = (since, path) => bed.site.log.slice(since).filter((e) => e.host === 'velmora.test' && e.path === path);

/**
 * Starts the test build in one home `kills` + 1 times. Each run but the last is killed with
 * SIGKILL at the moment `act(ctx, app)` returns; `afterKill(ctx)` checks what the kill left, and
 * `afterStart(ctx, app, { last })` what the next start gives, once its window shows. Failures
 * are counted, not thrown, so that every kill of the phase runs; the phase's test fails on any.
 */
async function crashLoop(phase, { kills, env = {}, journey = bed.home(), beforeStart, act, afterKill, afterStart }) {
  const t = { kills: 0, sittings: new Set(), failures: [], notes: {} };
  tally.set(phase, t);
  const attempt = async (what, step) => {
    try {
      await step();
    } catch (e) {
      t.failures.push(`${what}: ${e.message.split('\n')[0]}`);
    }
  };
  const ctx = {
    journey,
    home: journey.home,
    note: (name) => { t.notes[name] = (t.notes[name] ?? 0) + 1; },
    checked: (ids) => { for (const id of ids) t.sittings.add(id); },
  };
  for (let run = 0; run <= kills; run += 1) {
    await beforeStart?.(ctx, run);
    const app = bed.start({ ...journey, env });
    let shown = false;
    await attempt(run ? `start after kill ${run}` : 'first start', async () => {
      await appWindow(bed.display, app);
      shown = true;
    });
    if (shown && run > 0 && afterStart) await attempt(`after kill ${run}`, () => afterStart(ctx, app, { last: run === kills }));
    if (run === kills || !shown) {
      await app.stop();
      continue;
    }
    await attempt(`run ${run + 1}`, () => act(ctx, app));
    await killApp(app);
    t.kills += 1;
    if (afterKill) await attempt(`kill ${run + 1}`, () => afterKill(ctx));
  }
  return t;
}

/** Sends `script` to the page again and again, each copy safe to repeat, until the kill moment `ms` from now. */
async function driveUntilKill({ fifo }, script, ms) {
  const end = Date.now() + ms;
  while (Date.now() < end) {
    evalInApp(fifo, script);
    await sleep(Math.min(100, end - Date.now()));
  }
}

async function openChamber({ fifo }, app, since) {
  await evalUntil(fifo, openChamberScript, () => sitePaths(since, '/sadhna-chamber').length,
    { interval: 200, what: `the site's chamber page\n${app.output()}` });
}

/** Every sitting in `ids` is in the queue file, or else credited by the site when `credited`. */
function assertKept(home, ids, { credited = false } = {}) {
  const queued = queuedIds(home);
  const lost = [...ids].filter((id) => !queued.has(id) && !(credited && bed.site.credited[101]?.[id]));
  assert.deepEqual(lost, [], `sittings neither in ${home.queueFile} nor credited`);
}

// Offline chamber only: stashes sittings one after another, each as its own hand-off, and tells
// the site (once it is up again) of every stash the shell answered.
function stashLoopScript(tag) {
  return `(() => {
    const root = document.querySelector('[data-chamber-local]');
    if (location.protocol === 'https:' || !root || root.hidden || window.e2eStashing) return;
    window.e2eStashing = true;
    const sitting = ${sitting.toString()};
    (async () => {
      for (let n = 0; n < 20; n += 1) {
        const kept = sitting(${JSON.stringify(tag)} + '-' + n);
        await __SHELL__.core.invoke('stash_offline_queue', { sessions: [kept] });
        fetch(${JSON.stringify(SITE + REPORT_PATH)}, { method: 'POST', mode: 'no-cors', body: JSON.stringify({ stashed: kept.client_session_uuid }) })
          .catch(() => {});
        await new Promise((res) => setTimeout(res, 150));
      }
    })();
  })()`;
}

// Raises and lowers the Shield from the page, one request after the other, for as long as it runs.
const shieldLoopScript = `(() => {
  if (window.e2eShielding || !window.__SHELL__) return;
  window.e2eShielding = true;
  (async () => {
    for (let on = true; ; on = !on) {
      await __SHELL__.core.invoke('focus_shield', { on }).catch(() => {});
      await new Promise((res) => setTimeout(res, 20 + Math.random() * 150));
    }
  })();
})()`;

describe('killed at random moments, the app loses nothing and starts again', { concurrency: false }, () => {
  test("a sitting's stash on the offline chamber", { timeout: 240000 }, async () => {
    const stashed = new Set();
    let since = 0;
    const t = await crashLoop('stash', {
      kills: 14,
      beforeStart: () => bed.site.set({ up: false }),
      async act({ journey, home }, app) {
        const tag = `crash-${randomBytes(6).toString('hex')}`;
        await evalUntil(journey.fifo, stashLoopScript(tag), () => queuedIds(home).has(`${tag}-0`),
          { interval: 100, what: `the offline chamber's first stash\n${app.output()}` });
        since = bed.site.log.length;
        bed.site.set({ up: true });
        await sleep(between(0, 2500));
      },
      afterKill({ home, checked }) {
        for (const report of pageReports(bed.site, since)) if (report?.stashed) stashed.add(report.stashed);
        assertKept(home, stashed);
        checked(stashed);
      },
      afterStart: ({ home }) => assertKept(home, stashed),
    });
    assert.ok(stashed.size > 0, 'the page saw stashes answered');
    assert.deepEqual(t.failures, []);
  });

  test("the site chamber's take and ack, and its sync", { timeout: 240000 }, async () => {
    bed.site.reset();
    const expected = new Set();
    let since = 0;
    const t = await crashLoop('ack', {
      kills: 12,
      beforeStart({ home }, run) {
        // Sittings the offline chamber kept in an earlier run, for this one to take over.
        const queue = readQueue(home) ?? [];
        for (let n = 0; n < 2; n += 1) {
          const kept = sitting(`crash-${run}-${n}-${randomBytes(6).toString('hex')}`);
          queue.push(kept);
          expected.add(kept.client_session_uuid);
        }
        mkdirSync(home.dataDir, { recursive: true, mode: 0o700 });
        writeFileSync(home.queueFile, JSON.stringify(queue), { mode: 0o600 });
        since = bed.site.log.length;
      },
      async act({ journey }, app) {
        await waitFor(() => sitePaths(since, '/portal').length, { interval: 50, what: `the portal\n${app.output()}` });
        // The chamber page has taken, acked and synced within a few hundred milliseconds.
        await driveUntilKill(journey, openChamberScript, between(0, 600));
      },
      // A sitting the chamber page took is in its outbox until its sync: what a kill may leave
      // there is synced at the chamber's next visit, and a sitting lost at any kill never comes
      // back, so the last start, which lets the chamber sync everything, judges every kill.
      afterKill({ home, note }) {
        note(sitePaths(since, '/api.php?action=sync_offline_sadhna').length ? 'kills after a sync began' : 'kills before any sync');
        const queued = queuedIds(home);
        if ([...expected].some((id) => !queued.has(id) && !bed.site.credited[101]?.[id])) note('kills with sittings in the page alone');
      },
      async afterStart({ journey, home, checked }, app, { last }) {
        if (!last) return;
        await openChamber(journey, app, since);
        await waitFor(() => { assertKept(home, expected, { credited: true }); return true; },
          { timeout: 45000, interval: 200, what: 'every sitting kept or credited' });
        checked(expected);
      },
    });
    assert.deepEqual(t.failures, []);
  });

  // Each start gives back what a run killed with the Shield raised left behind.
  test('a Focus Shield raise and lower on GNOME', { timeout: 240000 }, async () => {
    bed.site.reset();
    const t = await crashLoop('shield', {
      kills: 12,
      env: { XDG_CURRENT_DESKTOP: 'GNOME', GSETTINGS_BACKEND: 'keyfile' },
      beforeStart: () => bed.site.set({ up: false }),
      async act({ journey, home }, app) {
        await evalUntil(journey.fifo, shieldLoopScript, async () => (await banners(home)) === 'false',
          { interval: 200, what: `the Shield's first raise\n${app.output()}` });
        await sleep(between(0, 2000));
      },
      async afterKill({ home, note }) {
        if ((await banners(home)) === 'false') note('kills with the banners off');
      },
      async afterStart({ home }) {
        try {
          await waitFor(async () => (await banners(home)) === 'true', { timeout: 15000, interval: 200, what: "the member's banners back" });
        } finally {
          // The member's own value, whatever happened, so that each kill is judged on its own.
          await setBanners(home, true);
        }
      },
    });
    assert.deepEqual(t.failures, []);
  });

  test('a sign-in through the default browser', { timeout: 240000 }, async () => {
    bed.site.reset();
    const journey = bed.home();
    installStandInBrowser(journey.home, { siteFile: bed.siteFile, log: join(journey.home.dir, 'browser.log') });
    let since = 0;
    let signedIn = false;
    const t = await crashLoop('sign-in', {
      kills: 12,
      journey,
      beforeStart() { since = bed.site.log.length; },
      async act({ journey }, app) {
        await waitFor(() => sitePaths(since, '/portal').length, { interval: 50, what: `the portal\n${app.output()}` });
        // The window shows the signed-in page within about half a second.
        await driveUntilKill(journey, signInOrReportScript, between(0, 700));
      },
      afterKill({ home, note }) {
        signedIn = pageReports(bed.site, since).some((r) => r?.member === '101');
        if (signedIn) note('kills after the page showed the sign-in');
        const files = cookieFileModes(home);
        assert.deepEqual(files, files.map(([name]) => [name, 0o600]), 'the cookie store stays private');
      },
      async afterStart(_, app) {
        const portal = await waitFor(() => sitePaths(since, '/portal')[0], { what: `the portal\n${app.output()}` });
        if (signedIn) assert.equal(portal.headers.cookie, SIGNED_IN_COOKIE, 'the sign-in the page showed survives');
      },
    });
    assert.deepEqual(t.failures, []);
  });
});
