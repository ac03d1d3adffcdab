// A sitting made offline, end to end, in the test build of the app: the offline chamber keeps it,
// the shell's queue file holds it across a restart, and the site's chamber page takes it over
// and gets it credited once, also when the first sync fails.
import { describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { join } from 'node:path';
import { OUTPUT, appWindow, colourSummary, evalUntil, readQueue, screenshot, waitFor } from './app.mjs';
import { leaveRunScript, sittingRun } from './offline-chamber.mjs';
import { openChamberScript } from './site-chamber.mjs';
import { useTestBuild } from './with-site.mjs';

const SITE = 'https://velmora.test';
const SITE_HOST = 'velmora.test';
const REPORT_PATH = '/__e2e/report';

const bed = useTestBuild('omvara-journey-');

const siteRequests = (path) =>
  bed.site.log.filter((e) => e.host === SITE_HOST && (e.path === path || e.path.startsWith(`${path}?`)));
const syncRequests = () => siteRequests('/api.php').filter((e) => e.path === '/api.php?action=sync_offline_sadhna');
const reports = (tag) => siteRequests(REPORT_PATH).filter((e) => e.body?.tag === tag).map((e) => e.body);

/** On the site's chamber page: posts the page's outbox and state to the fake site's log. */
function reportScript(tag) {
  return `(() => {
    if (location.origin !== ${JSON.stringify(SITE)} || location.pathname !== '/sadhna-chamber' || !window.VYRNChamber) return;
    VYRNChamber._outbox().then((outbox) => fetch(${JSON.stringify(REPORT_PATH)}, {
      method: 'POST',
      headers: { 'Content-Type': 'application/json' },
      body: JSON.stringify({ tag: ${JSON.stringify(tag)}, outbox, state: VYRNChamber.state() }),
    }));
  })()`;
}

/**
 * With the site down: the app opens on the offline chamber, a sitting completes there, and the
 * shell's queue file holds exactly that sitting. The app is stopped at the end.
 */
async function sitOffline(journey, shotName) {
  bed.site.reset();
  bed.site.set({ up: false });
  const app = bed.start(journey);
  try {
    return await sitOfflineIn(app, journey, shotName);
  } finally {
    await app.stop();
  }
}

/** The sitting of `sitOffline`, in an app that the caller started and stops. */
async function sitOfflineIn(app, journey, shotName) {
  {
    const id = await appWindow(bed.display, app);
    const run = sittingRun();
    const queue = await evalUntil(journey.fifo, leaveRunScript(run), () => readQueue(journey.home)?.length, {
      what: `the finished sitting in ${journey.home.queueFile}\n${app.output()}`,
    }).then(() => readQueue(journey.home));

    assert.equal(queue.length, 1, JSON.stringify(queue));
    const [kept] = queue;
    assert.deepEqual({ ...kept, kept_at: undefined }, {
      client_session_uuid: run.uuid,
      user_id: null,
      duration_minutes: 20,
      started_at: run.startedAt,
      completed_at: new Date(run.endAt).toISOString(),
      sync_status: 'pending_upload',
      client: 'desktop',
      kept_at: undefined,
    });
    assert.ok(!Number.isNaN(Date.parse(kept.kept_at)), `kept_at ${kept.kept_at}`);
    assert.deepEqual(bed.site.log, [], 'nothing reached the site while it was down');

    // The chamber comes back after the reload: a picture of it, for whoever reads the output.
    await waitFor(async () => {
      const s = colourSummary(await screenshot(bed.display, id, join(OUTPUT, shotName)));
      return s.colours >= 200 && s.darkShare >= 0.5;
    }, { timeout: 20000, interval: 500, what: 'a drawn chamber' });
    return kept;
  }
}

// Clicks Continue once the offline chamber shows it.
const continueScript = `(() => {
  const back = document.querySelector('[data-back]');
  if (location.protocol !== 'https:' && back && !back.hidden) document.querySelector('[data-continue]').click();
})()`;

/** With the site up: the app goes through the splash to the site, and the test opens its chamber page. */
async function openSiteChamber(journey) {
  const app = bed.start(journey);
  await appWindow(bed.display, app);
  await waitFor(() => siteRequests('/portal').length, {
    timeout: 30000, what: `the splash to hand the window to ${SITE}/portal\n${app.output()}`,
  });
  const [probe] = bed.site.log;
  assert.equal(probe.path, '/api.php?action=health', 'the splash probes the site before it leaves');
  await evalUntil(journey.fifo, openChamberScript, () => siteRequests('/sadhna-chamber').length, {
    what: `the window to open ${SITE}/sadhna-chamber\n${app.output()}`,
  });
  return app;
}

describe('a sitting made offline reaches the site once', () => {
  test('kept by the shell across a restart, taken over by the site\'s chamber page and credited once', async () => {
    const journey = bed.home();
    const kept = await sitOffline(journey, 'e2e-journey-offline-chamber.png');
    const uuid = kept.client_session_uuid;
    assert.deepEqual(readQueue(journey.home), [kept], 'the queue file outlives the app');

    bed.site.set({ up: true });
    const app = await openSiteChamber(journey);
    try {
      await waitFor(() => bed.site.credited[101]?.[uuid], { timeout: 60000, what: `the sitting credited\n${app.output()}` });
      await waitFor(() => readQueue(journey.home)?.length === 0, { timeout: 30000, what: 'the queue file to empty' });
      assert.deepEqual(readQueue(journey.home), []);

      const [sync, ...more] = syncRequests();
      assert.equal(more.length, 0, 'one sync request');
      assert.equal(sync.status, 200);
      assert.deepEqual(sync.body, {
        client: 'desktop',
        sessions: [{
          client_session_uuid: uuid, user_id: 101, duration_minutes: 20,
          started_at: kept.started_at, completed_at: kept.completed_at,
        }],
      });

      // A later flush finds nothing left to send: the sitting is synced on the page.
      await evalUntil(journey.fifo, `VYRNChamber.flush().then(() => ${reportScript('after')})`, () => reports('after').length, {
        what: 'the page\'s report',
      });
      const [report] = reports('after');
      const record = report.outbox.find((r) => r.client_session_uuid === uuid);
      assert.equal(record?.sync_status, 'synced', JSON.stringify(report.outbox));
      assert.equal(record.user_id, 101);
      assert.equal(syncRequests().length, 1, 'nothing sent again');
      assert.deepEqual(bed.site.credited, {
        101: {
          [uuid]: {
            duration_minutes: 20, started_at: kept.started_at, completed_at: kept.completed_at,
            user_id: 101, client: 'desktop', times: 1,
          },
        },
      });
    } finally {
      await app.stop();
    }
  });

  test('a failed first sync loses nothing, and the retry delivers the sitting once', async () => {
    const journey = bed.home();
    const kept = await sitOffline(journey, 'e2e-journey-offline-chamber-retry.png');
    const uuid = kept.client_session_uuid;

    bed.site.set({ up: true, syncFail: 1 });
    const app = await openSiteChamber(journey);
    try {
      await waitFor(() => syncRequests().length, { timeout: 60000, what: `the first sync request\n${app.output()}` });
      assert.equal(syncRequests()[0].status, 500);
      assert.deepEqual(bed.site.credited, {});

      // Taken over before the sync: the shell has let it go, and the page's outbox holds it.
      await waitFor(() => readQueue(journey.home)?.length === 0, { timeout: 30000, what: 'the queue file to empty' });
      await evalUntil(journey.fifo, reportScript('failed'), () => reports('failed').length, { what: 'the page\'s report' });
      const [report] = reports('failed');
      const waiting = report.outbox.find((r) => r.client_session_uuid === uuid);
      assert.equal(waiting?.sync_status, 'pending_upload', JSON.stringify(report.outbox));
      assert.equal(waiting.duration_minutes, 20);
      assert.match(report.state.note, /Will try again in 30 s\.$/);

      // The page's own retry, 30 s after the failure.
      await waitFor(() => bed.site.credited[101]?.[uuid], { timeout: 90000, interval: 500, what: 'the retry to deliver the sitting' });
      assert.deepEqual(syncRequests().map((e) => e.status), [500, 200]);
      assert.equal(bed.site.credited[101][uuid].times, 1);
      assert.equal(bed.site.credited[101][uuid].duration_minutes, 20);
      assert.deepEqual(readQueue(journey.home), []);
    } finally {
      await app.stop();
    }
  });

  test('the site comes back while the app runs: Continue takes the member to the chamber, which gets the sitting credited', { timeout: 240000 }, async () => {
    const journey = bed.home();
    bed.site.reset();
    bed.site.set({ up: false });
    const app = bed.start(journey);
    try {
      const kept = await sitOfflineIn(app, journey, 'e2e-journey-offline-continue.png');
      const uuid = kept.client_session_uuid;
      bed.site.set({ up: true });
      // The chamber's re-probe (every 20 s) shows the button; the member clicks it, nothing else.
      await evalUntil(journey.fifo, continueScript, () => siteRequests('/sadhna-chamber').length, {
        timeout: 90000, what: `Continue to open ${SITE}/sadhna-chamber\n${app.output()}`,
      });
      assert.equal(siteRequests('/portal').length, 0, 'not the portal');
      await waitFor(() => bed.site.credited[101]?.[uuid], { timeout: 60000, what: `the sitting credited\n${app.output()}` });
      await waitFor(() => readQueue(journey.home)?.length === 0, { timeout: 30000, what: 'the queue file to empty' });
      assert.equal(bed.site.credited[101][uuid].times, 1);
      assert.equal(bed.site.credited[101][uuid].duration_minutes, 20);
      assert.equal(syncRequests().length, 1, 'one sync request');
    } finally {
      await app.stop();
    }
  });
});
