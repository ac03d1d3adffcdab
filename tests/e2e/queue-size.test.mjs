// A queue file of any size: the real app started on a 10 MB file of kept sittings keeps what its
// queue holds, sets the rest aside beside it (nothing lost), tells the member once, and its memory
// stays near that of a start with an empty queue.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync, mkdtempSync, readFileSync, readdirSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { appWindow, makeHome, startApp, useDisplay, waitFor } from './app.mjs';
import { closeAll, useDesktop } from './desktop.mjs';

const CAPACITY = 500;
// Loading the whole file would hold its text and its parsed records at once: several times 10 MB.
const MEMORY_SLACK = 16 << 20;

let display;
let desktop;
let scratch;
const started = [];
const homes = [];

before(async () => {
  scratch = mkdtempSync(join(tmpdir(), 'omvara-queue-size-'));
  display = await useDisplay();
  desktop = await useDesktop(scratch);
});

after(async () => {
  await Promise.all(started.map((app) => app.stop()));
  for (const home of homes) home.remove();
  await closeAll({ desktop, display, scratch });
});

function sitting(i) {
  return { client_session_uuid: `sitting-${String(i).padStart(8, '0')}`, duration_minutes: 30, notes: 'n'.repeat(200) };
}

/** Starts the app on `records` (none: no file) in `home` (a new one), waits for its window. */
async function startWith(records, home = makeHome('omvara-queue-size-')) {
  if (!homes.includes(home)) homes.push(home);
  if (records) {
    mkdirSync(home.dataDir, { recursive: true });
    writeFileSync(home.queueFile, JSON.stringify(records));
  }
  const app = startApp({ home, display, env: desktop.env });
  started.push(app);
  await appWindow(display, app);
  return { app, home };
}

/** The most memory the app's own process has held (kB), once its window shows. */
function peakMemory(app) {
  const status = readFileSync(`/proc/${app.pid}/status`, 'utf8');
  return Number(/^VmHWM:\s+(\d+) kB$/m.exec(status)[1]) * 1024;
}

test('a 10 MB queue file starts in bounded memory with the excess set aside and told once', { timeout: 180000 }, async () => {
  const records = [];
  for (let size = 0; size < 10 << 20; size += JSON.stringify(sitting(records.length)).length + 1) {
    records.push(sitting(records.length));
  }
  const baseline = await startWith(null);
  const since = desktop.log().length;
  const { app, home } = await startWith(records);

  const told = await waitFor(() => desktop.log().slice(since).find((e) => e.event === 'notification'),
    { what: `the set-aside notification\n${app.output()}` });
  const [aside] = readdirSync(home.dataDir).filter((name) => name.startsWith('offline_sadhna_queue.json.excess-'));
  assert.ok(aside, 'a file beside the queue file');
  assert.equal(told.title, 'Omvara');
  assert.equal(told.body, `${records.length - CAPACITY} sittings kept offline were more than Omvara holds at once. `
    + `They are set aside, safe, in ${join(home.dataDir, aside)}.`);
  assert.deepEqual(JSON.parse(readFileSync(home.queueFile, 'utf8')), records.slice(0, CAPACITY));
  assert.deepEqual(JSON.parse(readFileSync(join(home.dataDir, aside), 'utf8')), records.slice(CAPACITY));

  const extra = peakMemory(app) - peakMemory(baseline.app);
  console.log(`peak memory over an empty queue's start: ${(extra / (1 << 20)).toFixed(1)} MiB for ${records.length} records`);
  assert.ok(extra < MEMORY_SLACK, `${extra} bytes more than a start with no queue`);

  await app.stop();
  await startWith(null, home);
  assert.equal(readdirSync(home.dataDir).filter((name) => name.includes('.excess-')).length, 1);
  assert.equal(desktop.log().slice(since).filter((e) => e.event === 'notification').length, 1, 'told once');
});
