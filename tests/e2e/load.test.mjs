// The real test build under load: a burst of 10,000 page commands from its built-in page, every
// one answered, and the app's memory back near where it started once the burst is over. The
// per-call times are printed, not judged: the machine may be busy with other work.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { appWindow, evalUntil, readQueue, sleep } from './app.mjs';
import { useTestBuild } from './with-site.mjs';

const CALLS = 10000;
// Memory the app may keep after the burst: caches and the allocator's pools, not the burst.
const KEPT_MB = 96;

const bed = useTestBuild('omvara-load-');

/** The app process's resident and proportional set sizes, in MB. */
function memory(pid) {
  const kb = (text, field) => Number(new RegExp(`^${field}:\\s+(\\d+) kB`, 'm').exec(text)[1]);
  return {
    rss: kb(readFileSync(`/proc/${pid}/status`, 'utf8'), 'VmRSS') / 1024,
    pss: kb(readFileSync(`/proc/${pid}/smaps_rollup`, 'utf8'), 'Pss') / 1024,
  };
}

/**
 * Runs a burst of `calls` commands in the page once (a page that replaces it starts over) and
 * stashes its figures under an id starting with `tag`: answered, refused, p50, p99, total ms.
 */
function burst(tag, calls) {
  return `if (window.__SHELL__ && !window['${tag}']) {
    window['${tag}'] = true;
    const times = new Array(${calls});
    let answered = 0, refused = 0;
    const started = performance.now();
    Promise.all(Array.from({ length: ${calls} }, (_, i) => {
      const at = performance.now();
      return __SHELL__.core.invoke('take_offline_queue').then(
        (v) => { times[i] = performance.now() - at; if (Array.isArray(v)) answered++; else refused++; },
        () => { times[i] = performance.now() - at; refused++; });
    })).then(() => {
      const total = performance.now() - started;
      times.sort((a, b) => a - b);
      const at = (q) => times[Math.min(times.length - 1, Math.floor(q * times.length))].toFixed(1);
      return __SHELL__.core.invoke('stash_offline_queue', { sessions: [{ client_session_uuid:
        ['${tag}', answered, refused, at(0.5), at(0.99), total.toFixed(0)].join('_') }] });
    });
  }`;
}

async function figures(fifo, home, tag, calls) {
  const record = await evalUntil(fifo, burst(tag, calls),
    () => (readQueue(home) ?? []).find((r) => r.client_session_uuid.startsWith(`${tag}_`)),
    { timeout: 120000, what: `the figures of the burst ${tag}` });
  const [, answered, refused, p50, p99, total] = record.client_session_uuid.split('_');
  return { answered: Number(answered), refused: Number(refused), p50, p99, total };
}

test('10,000 page commands in a burst are all answered, and memory comes back', async () => {
  bed.site.set({ up: false });
  const { home, fifo } = bed.home();
  const app = bed.start({ home, fifo });
  await appWindow(bed.display, app);
  // A small burst first, so that what the first calls set up once is not counted as kept.
  const warm = await figures(fifo, home, 'warmup', 500);
  assert.equal(warm.answered, 500, app.output());
  await sleep(1000);
  const start = memory(app.pid);

  const load = await figures(fifo, home, 'burst', CALLS);
  const peak = memory(app.pid);
  assert.equal(load.refused, 0, app.output());
  assert.equal(load.answered, CALLS, app.output());
  assert.ok(app.running(), app.output());

  // Freed memory is given back lazily: look a few times before judging.
  let end = memory(app.pid);
  for (let i = 0; i < 10 && end.rss > start.rss + KEPT_MB; i++) {
    await sleep(1000);
    end = memory(app.pid);
  }
  const mb = (m) => `RSS ${m.rss.toFixed(1)} MB, PSS ${m.pss.toFixed(1)} MB`;
  console.log(`${CALLS} calls in ${load.total} ms: p50 ${load.p50} ms, p99 ${load.p99} ms per call`);
  console.log(`app memory: before ${mb(start)}; after the burst ${mb(peak)}; settled ${mb(end)}`);
  assert.ok(end.rss <= start.rss + KEPT_MB, `RSS ${mb(start)} before, ${mb(end)} after`);
  assert.ok(end.pss <= start.pss + KEPT_MB, `PSS ${mb(start)} before, ${mb(end)} after`);
});
