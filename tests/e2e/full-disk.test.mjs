// A sitting that ends while the app's data folder is on a full disk: the app keeps it in memory,
// says so once, and writes it to the queue file as soon as there is room again. The folder is a
// small tmpfs of the test's own, which only root may mount (and not in every container).
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { closeSync, mkdirSync, openSync, rmSync, writeSync } from 'node:fs';
import { join } from 'node:path';
import { appWindow, evalUntil, readQueue, waitFor } from './app.mjs';
import { leaveRunScript, sittingRun } from './offline-chamber.mjs';
import { useTestBuild } from './with-site.mjs';

const bed = useTestBuild('omvara-full-disk-');
const root = process.getuid?.() === 0;

/** Writes zeros to `file` until the disk under it refuses more. */
function fill(file) {
  const fd = openSync(file, 'w');
  const chunk = Buffer.alloc(64 << 10);
  try {
    for (;;) writeSync(fd, chunk);
  } catch (e) {
    if (e.code !== 'ENOSPC') throw e;
  } finally {
    closeSync(fd);
  }
}

test('a sitting that ends on a full disk is kept and reaches the queue file once there is room', { skip: !root && 'mounting a tmpfs needs root' }, async (t) => {
  const journey = bed.home();
  const { home } = journey;
  mkdirSync(home.dataDir, { recursive: true });
  try {
    execFileSync('mount', ['-t', 'tmpfs', '-o', 'size=16m,mode=0700', 'omvara-full-disk', home.dataDir], { stdio: 'pipe' });
  } catch (e) {
    // A container may refuse mounts even to root; the core's tests still fill a disk their way.
    t.skip(`no tmpfs can be mounted here: ${e.stderr || e.message}`);
    return;
  }
  const filler = join(home.dataDir, 'filler');
  try {
    bed.site.set({ up: false });
    const app = bed.start(journey);
    await appWindow(bed.display, app);
    await evalUntil(journey.fifo, `if (window.VYRNChamber && !document.querySelector('[data-chamber-local]').hidden)
      __SHELL__.core.invoke('stash_offline_queue', {sessions: [{client_session_uuid: 'chamber-shown', duration_minutes: 1}]})`,
    () => readQueue(home)?.length, { what: `the offline chamber\n${app.output()}` });
    // A sitting under way while there is room, which ends once the disk is full.
    const run = sittingRun(20000);
    const resumed = `resumed-${run.uuid}`.slice(0, 64);
    await evalUntil(journey.fifo, `${leaveRunScript(run)};
      if (window.VYRNChamber && VYRNChamber.state().running)
        __SHELL__.core.invoke('stash_offline_queue', {sessions: [{client_session_uuid: ${JSON.stringify(resumed)}}]})`,
    () => readQueue(home)?.some((r) => r.client_session_uuid === resumed), { what: `the sitting under way\n${app.output()}` });
    fill(filler);

    const since = bed.desktop.log().length;
    const told = () => bed.desktop.log().slice(since).find((e) => e.event === 'notification');
    const notice = await waitFor(told, { timeout: 60000, what: `the member to be told the sitting is not on disk\n${app.output()}` });
    assert.match(notice.body, /^Your sitting is kept in Omvara, but not yet on disk \(No space left on device \(os error 28\)\)\. /);
    assert.deepEqual(readQueue(home).map((r) => r.client_session_uuid), ['chamber-shown', resumed]);

    rmSync(filler);
    const kept = await waitFor(() => readQueue(home)?.find((r) => r.client_session_uuid === run.uuid), {
      timeout: 60000, what: `the sitting in the queue file once there is room\n${app.output()}`,
    });
    assert.equal(kept.duration_minutes, 20);
    assert.equal(bed.desktop.log().slice(since).filter((e) => e.event === 'notification').length, 1, 'told once');
    await app.stop();
  } finally {
    execFileSync('umount', ['-l', home.dataDir]);
  }
});
