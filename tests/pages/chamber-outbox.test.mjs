// Chamber outbox and sync: the built-in page's hand-off to the shell, and the site page's
// take-over and sync against the fake sanctuary site.
import { test, before, after, beforeEach } from 'node:test';
import assert from 'node:assert/strict';
import { launch } from '../support/pages.mjs';
import { startFakeSite } from '../fake-site/site.mjs';
import {
  resetQuietSite,
  openLocal, reloadLocal, openSite, until, waitUntil, settle, texts, outbox, quiet, records, seedOutbox, START, MIN, SITE,
} from './chamber-helpers.mjs';

const T0 = Date.parse(START);
const DAY = 86400000;
const SIGN_IN_401 = 'Sign in to the Tevara Portal to sync your sittings. They stay safe here until then.';
const NOT_THROUGH = 'The sync didn’t go through.';

let browser;
let site;
before(async () => {
  browser = await launch();
  site = await startFakeSite();
});
after(async () => {
  await browser?.close();
  await site?.close();
});
beforeEach(() => resetQuietSite(site));

const syncs = () => site.log.filter((e) => e.path === '/api.php?action=sync_offline_sadhna');
const note = (page) => page.evaluate(() => window.VYRNChamber.state().note);
const pending = (page) => page.evaluate(() => document.querySelector('[data-chamber], [data-chamber-local]').getAttribute('data-pending'));
const byStatus = async (page) => {
  const out = {};
  for (const r of await outbox(page)) out[r.sync_status] = (out[r.sync_status] || 0) + 1;
  return out;
};
const flushed = (page) => page.evaluate(() => window.VYRNChamber.flush());

async function withSite(opts, fn) {
  const { outbox: seeded, member, ...rest } = opts;
  const h = await openSite(browser, site, {
    ...rest,
    seed: seeded || member !== undefined ? async (page) => {
      if (seeded) await seedOutbox(page, seeded);
      if (member !== undefined) await page.evaluate((m) => localStorage.setItem('vyrn-chamber-member', JSON.stringify(m)), member);
    } : undefined,
  });
  try {
    await fn(h.page, h);
    quiet(h);
  } finally {
    await h.context.close();
  }
}

async function withLocal(opts, fn) {
  const h = await openLocal(browser, opts);
  try {
    await fn(h.page, h);
    quiet(h);
  } finally {
    await h.context.close();
  }
}

// ---------------------------------------------------------------- built-in page

test('the built-in page hands a finished sitting to the shell and marks it kept by the app', async () => {
  const shell = { focus_shield: (a) => a.on, stash_offline_queue: (a) => a.sessions.length };
  await withLocal({ shell }, async (page) => {
    const apiCalls = [];
    page.on('request', (r) => { if (r.url().includes('/api.php')) apiCalls.push(r.url()); });
    await page.click('[data-minutes="15"]');
    await page.click('[data-chamber-begin]');
    const run = JSON.parse(await page.evaluate(() => localStorage.getItem('vyrn-chamber-run')));
    await page.clock.runFor(15 * MIN);
    await until(page, async () => (await window.VYRNChamber._outbox())[0]?.sync_status === 'handed');
    const stash = (await page.evaluate(() => window.__shellCalls)).filter((c) => c.cmd === 'stash_offline_queue');
    assert.equal(stash.length, 1);
    const endAt = new Date(run.endAt).toISOString();
    assert.deepEqual(stash[0].args, { sessions: [{
      client_session_uuid: run.uuid, user_id: null, duration_minutes: 15, started_at: run.startedAt,
      completed_at: endAt, sync_status: 'pending_upload', client: 'desktop', kept_at: endAt,
    }] });
    const [rec] = await outbox(page);
    assert.deepEqual(rec, { ...stash[0].args.sessions[0], sync_status: 'handed', synced_at: endAt });
    assert.equal(await pending(page), '0');
    const item = await page.evaluate(() => [...document.querySelectorAll('[data-chamber-list] li')].map((li) => [li.className, li.dataset.state, li.querySelector('.chamber__item-m').textContent, li.querySelector('.chamber__item-s').textContent]));
    assert.deepEqual(item, [['chamber__item', 'handed', '15 min', 'Kept by the app ✓']]);
    assert.deepEqual(apiCalls, [], 'the built-in page never calls the site');
    assert.equal((await texts(page)).net, '○ The sanctuary is unreachable: sittings are kept on this device');
  });
});

test('a refused hand-off leaves the sitting waiting, counted and not offered again', async () => {
  const shell = { focus_shield: (a) => a.on, stash_offline_queue: () => { throw 'offline queue is full'; } };
  await withLocal({ shell }, async (page) => {
    await page.evaluate(() => window.VYRNChamber.begin(15));
    await page.clock.runFor(15 * MIN);
    await until(page, () => window.__shellCalls.some((c) => c.cmd === 'stash_offline_queue'));
    await settle(page);
    const [rec] = await outbox(page);
    assert.equal(rec.sync_status, 'pending_upload');
    assert.equal(rec.synced_at, undefined);
    assert.equal(await pending(page), '1');
    assert.equal(await page.textContent('[data-chamber-list] .chamber__item-s'), 'Waiting to sync');
    await reloadLocal(page);
    await page.clock.runFor(6 * MIN);
    await settle(page);
    assert.equal((await page.evaluate(() => window.__shellCalls)).filter((c) => c.cmd === 'stash_offline_queue').length, 0);
    assert.equal(await pending(page), '1');
  });
});

test('the outbox falls back to local storage when the database fails', async (t) => {
  const cases = [
    { name: 'no IndexedDB', script: `Object.defineProperty(window, 'indexedDB', { get() { return undefined; } });` },
    { name: 'open throws', script: `IDBFactory.prototype.open = function () { throw new DOMException('no', 'InvalidStateError'); };` },
    { name: 'open errors', script: `IDBFactory.prototype.open = function () { const r = {}; setTimeout(() => r.onerror && r.onerror()); return r; };` },
  ];
  const shell = { focus_shield: (a) => a.on, stash_offline_queue: (a) => a.sessions.length };
  for (const c of cases) {
    await t.test(c.name, () => withLocal({ shell, initScripts: [c.script] }, async (page) => {
      await page.evaluate(() => window.VYRNChamber.begin(15));
      await page.clock.runFor(15 * MIN);
      await until(page, async () => (await window.VYRNChamber._outbox())[0]?.sync_status === 'handed');
      const stored = JSON.parse(await page.evaluate(() => localStorage.getItem('vyrn-chamber-outbox')));
      assert.equal(stored.length, 1, 'the handed update replaced the waiting record');
      assert.equal(stored[0].sync_status, 'handed');
      assert.equal(stored[0].duration_minutes, 15);
      // A reload reads the same records back.
      await reloadLocal(page);
      assert.deepEqual(await outbox(page), stored);
      assert.equal(await page.textContent('[data-chamber-list] .chamber__item-s'), 'Kept by the app ✓');
    }));
  }
});

// ---------------------------------------------------------------- site page: sync

test('a sitting finished on the site page is sent for the signed-in member', async () => {
  await withSite({}, async (page) => {
    await until(page, () => window.VYRNChamber.state().online);
    await until(page, () => document.querySelector('[data-chamber]').getAttribute('data-pending') === '0');
    await page.evaluate(() => window.VYRNChamber.begin(20));
    await page.clock.runFor(20 * MIN);
    await until(page, async () => (await window.VYRNChamber._outbox())[0]?.sync_status === 'synced');
    const [rec] = await outbox(page);
    assert.equal(rec.user_id, 101, 'the member confirmed online during this page');
    assert.equal(rec.client, 'desktop');
    const [req] = syncs();
    assert.equal(req.method, 'POST');
    assert.equal(req.headers['content-type'], 'application/json');
    assert.equal(req.headers.accept, 'application/json');
    assert.match(req.headers.cookie ?? '', /velmora_session=fake/);
    assert.deepEqual(req.body, { client: 'desktop', sessions: [{
      client_session_uuid: rec.client_session_uuid, user_id: 101, duration_minutes: 20,
      started_at: rec.started_at, completed_at: rec.completed_at,
    }] });
    const me = site.log.find((e) => e.path === '/api.php?action=me');
    assert.equal(me.headers.accept, 'application/json');
    assert.equal(me.headers['cache-control'], 'no-cache');
    assert.equal(await note(page), '✓ 1 sitting reached your Tevara account · daily chain: 1 day.');
    assert.equal(await page.textContent('[data-chamber-sync]'), await note(page));
    assert.equal(await page.textContent('[data-chamber-list] .chamber__item-s'), 'Synced ✓');
    assert.equal(site.credited['101'][rec.client_session_uuid].times, 1);
  });
});

test('the site page\'s network line follows the browser\'s online flag', async () => {
  await withSite({}, async (page, h) => {
    const line = () => page.evaluate(() => {
      const el = document.querySelector('[data-chamber-net]');
      return [el.textContent, el.getAttribute('data-online')];
    });
    assert.deepEqual(await line(), ['● Online', 'true']);
    await h.context.setOffline(true);
    await until(page, () => document.querySelector('[data-chamber-net]').getAttribute('data-online') === 'false');
    assert.deepEqual(await line(), ['○ Offline: sittings are kept on this device', 'false']);
    await h.context.setOffline(false);
    await until(page, () => document.querySelector('[data-chamber-net]').getAttribute('data-online') === 'true');
  });
});

test('120 waiting sittings go in batches of 50, 50 and 20, in outbox order', async () => {
  const seeded = records(120).reverse();
  await withSite({ outbox: seeded }, async (page) => {
    await until(page, () => document.querySelector('[data-chamber]').getAttribute('data-pending') === '0');
    const sent = syncs().map((s) => s.body.sessions.map((x) => x.client_session_uuid));
    assert.deepEqual(sent.map((b) => b.length), [50, 50, 20]);
    assert.deepEqual(sent.flat(), records(120).map((r) => r.client_session_uuid));
    assert.ok(syncs().every((s) => s.body.sessions.every((x) => x.user_id === 101)));
    assert.equal(await note(page), '✓ 20 sittings reached your Tevara account · daily chain: 1 day.');
  });
});

/** Answers the n-th sync request (1-based) with `answer` when it gives one; the rest reach the fake site. */
const injectSync = (answer) => async (page) => {
  let n = 0;
  await page.route(SITE + '/api.php?action=sync_offline_sadhna', (route) => {
    n += 1;
    const a = answer(n);
    if (a === 'fail') return route.abort('connectionreset');
    return a ? route.fulfill(a) : route.continue();
  });
};

test('a failing second batch leaves 70 waiting and retries in 30 s', async () => {
  const prepare = injectSync((n) => (n === 2 ? { status: 502, contentType: 'text/html', body: '<h1>bad gateway</h1>' } : null));
  await withSite({ outbox: records(120), prepare }, async (page) => {
    await until(page, () => /Will try again/.test(window.VYRNChamber.state().note));
    await until(page, () => document.querySelector('[data-chamber]').getAttribute('data-pending') === '70');
    assert.deepEqual(await byStatus(page), { synced: 50, pending_upload: 70 });
    assert.equal(await note(page), `${NOT_THROUGH} Will try again in 30 s.`);
    assert.equal(syncs().length, 1, 'the third batch was not sent');
    await page.clock.runFor(29999);
    await settle(page);
    assert.equal(syncs().length, 1);
    await page.clock.runFor(1);
    await until(page, () => document.querySelector('[data-chamber]').getAttribute('data-pending') === '0');
    assert.deepEqual(syncs().map((s) => s.body.sessions.length), [50, 50, 20]);
    assert.deepEqual(await byStatus(page), { synced: 120 });
  });
});

test('consecutive failures back off 30 s, 1, 2, 4, 8, 10, 10 min, and a clean flush resets it', async () => {
  site.set({ syncStatus: 500, syncBody: { ok: false, error: 'Database busy.' } });
  await withSite({ outbox: records(1) }, async (page) => {
    await until(page, () => /Will try again/.test(window.VYRNChamber.state().note));
    const seen = [await note(page)];
    for (let i = 0; i < 6; i++) {
      await flushed(page);
      seen.push(await note(page));
    }
    assert.deepEqual(seen, ['30 s', '1 min', '2 min', '4 min', '8 min', '10 min', '10 min'].map((d) => `Database busy. Will try again in ${d}.`));
    site.set({ syncStatus: null, syncBody: null });
    await flushed(page);
    assert.equal(await note(page), '✓ 1 sitting reached your Tevara account · daily chain: 1 day.');
    await page.evaluate(() => window.VYRNChamber.begin(1));
    site.set({ syncFail: 1, syncBody: null });
    await page.clock.runFor(MIN);
    await until(page, () => /Will try again/.test(window.VYRNChamber.state().note));
    assert.equal(await note(page), `${NOT_THROUGH} Will try again in 30 s.`);
  });
});

test('a failed request shows the browser message and retries', async () => {
  await withSite({ outbox: records(2), prepare: injectSync(() => 'fail') }, async (page) => {
    await until(page, () => /Will try again/.test(window.VYRNChamber.state().note));
    assert.match(await note(page), /^\S.* Will try again in 30 s\.$/);
    assert.deepEqual(await byStatus(page), { pending_upload: 2 });
  });
});

test('sync notes follow the server answer letter for letter', async (t) => {
  const [a, b, c] = records(3).map((r) => r.client_session_uuid);
  const cases = [
    { name: 'counts and a one-day chain', body: { ok: true, accepted: [a, b, c], rejected: [], synced_count: 2, duplicate_count: 1, current_streak: 1 },
      note: '✓ 3 sittings reached your Tevara account · daily chain: 1 day.', states: { synced: 3 } },
    { name: 'one counted, two not', body: { ok: true, accepted: [a], synced_count: 1,
      rejected: [{ uuid: b, code: 'invalid', reason: 'The length of the sitting is not valid.' }, { uuid: c, code: 'conflict', reason: 'Counted for another member.' }] },
      note: '✓ 1 sitting reached your Tevara account · 2 could not be counted: The length of the sitting is not valid.', states: { synced: 1, rejected: 2 } },
    { name: 'one sitting, a chain of days', body: { ok: true, accepted: [a], rejected: [], synced_count: 1, current_streak: 12 },
      note: '✓ 1 sitting reached your Tevara account · daily chain: 12 days.', states: { synced: 1, pending_upload: 2 } },
    { name: 'only rejections', body: { ok: true, accepted: [], synced_count: 0, rejected: [{ uuid: a, code: 'invalid', reason: 'Too long.' }] },
      note: '1 could not be counted: Too long.', states: { rejected: 1, pending_upload: 2 } },
    { name: 'nothing counted', body: { ok: true, accepted: [], rejected: [] }, note: '', states: { pending_upload: 3 } },
    { name: 'forbidden only', body: { ok: true, accepted: [a], synced_count: 1, rejected: [{ uuid: b, code: 'forbidden', reason: 'Not yours.' }] },
      note: '✓ 1 sitting reached your Tevara account.', states: { synced: 1, pending_upload: 2 } },
    { name: 'accepted then rejected', body: { ok: true, accepted: [a], synced_count: 1, rejected: [{ uuid: a, code: 'late', reason: 'Changed its mind.' }] },
      note: '✓ 1 sitting reached your Tevara account · 1 could not be counted: Changed its mind.', states: { rejected: 1, pending_upload: 2 } },
  ];
  for (const k of cases) {
    await t.test(k.name, async () => {
      await resetQuietSite(site);
      site.set({ syncBody: k.body });
      await withSite({ outbox: records(3) }, async (page) => {
        await waitUntil(() => syncs().length === 1);
        await settle(page, 10);
        assert.equal(await note(page), k.note);
        assert.equal(await page.textContent('[data-chamber-sync]'), k.note);
        assert.deepEqual(await byStatus(page), k.states);
        const rejected = (await outbox(page)).filter((r) => r.sync_status === 'rejected');
        for (const r of rejected) {
          assert.equal(typeof r.reason, 'string');
          assert.ok(r.synced_at);
          const title = await page.getAttribute(`[data-chamber-list] li[data-state="rejected"] .chamber__item-s`, 'title');
          assert.ok(title);
        }
      });
    });
  }
});

test('a forbidden rejection is neither counted nor stored, and is sent again', async () => {
  const [a, b] = records(2).map((r) => r.client_session_uuid);
  site.set({ rejectReasons: { [b]: { code: 'forbidden', reason: 'Not yours.' } } });
  await withSite({ outbox: records(2) }, async (page) => {
    await until(page, () => window.VYRNChamber.state().note !== '');
    await settle(page);
    assert.equal(await note(page), '✓ 1 sitting reached your Tevara account · daily chain: 1 day.');
    const recs = Object.fromEntries((await outbox(page)).map((r) => [r.client_session_uuid, r]));
    assert.equal(recs[a].sync_status, 'synced');
    assert.deepEqual(recs[b], records(2)[1], 'untouched');
    await flushed(page);
    assert.deepEqual(syncs().map((s) => s.body.sessions.map((x) => x.client_session_uuid)), [[a, b], [b]]);
  });
});

test('refusals: 401 asks to sign in without a retry, 403 forbidden retries', async (t) => {
  await t.test('401', async () => {
    await resetQuietSite(site);
    site.set({ syncStatus: 401, syncBody: { ok: false, error: 'Not signed in.' } });
    await withSite({ outbox: records(60) }, async (page) => {
      await until(page, () => window.VYRNChamber.state().note !== '');
      await settle(page);
      assert.equal(await note(page), SIGN_IN_401);
      assert.equal(syncs().length, 1, 'the other batch is not sent');
      await page.clock.runFor(4 * MIN);
      await settle(page);
      assert.equal(syncs().length, 1, 'no retry is scheduled');
      assert.deepEqual(await byStatus(page), { pending_upload: 60 });
    });
  });
  await t.test('403 forbidden', async () => {
    await resetQuietSite(site);
    site.set({ syncStatus: 403, syncBody: { ok: false, code: 'forbidden' } });
    await withSite({ outbox: records(1) }, async (page) => {
      await until(page, () => window.VYRNChamber.state().note !== '');
      assert.equal(await note(page), 'Refused. Will try again in 30 s.');
      site.set({ syncBody: { ok: false, code: 'forbidden', error: 'Your account is paused.' } });
      await page.clock.runFor(30000);
      await until(page, () => window.VYRNChamber.state().note.startsWith('Your'));
      assert.equal(await note(page), 'Your account is paused. Will try again in 1 min.');
    });
  });
});

test('notes for sittings that wait for someone to sign in', async (t) => {
  const other = records(1, { user_id: 202 });
  const twoOthers = records(2, { user_id: 202 });
  const cases = [
    { name: 'another member', outbox: other, member: { id: 101, firstName: 'Asha' }, note: '1 sitting waits for another member to sign in on this device.' },
    { name: 'two others, nobody signed in', outbox: twoOthers, member: null, note: '2 sittings wait for you to sign in.' },
    { name: 'one other, nobody signed in', outbox: other, member: null, note: '1 sitting waits for you to sign in.' },
    { name: 'mine, nobody signed in', outbox: records(3), member: null, note: 'Sign in to the Tevara Portal to sync 3 sittings. They stay safe here until then.' },
    { name: 'one of mine, nobody signed in', outbox: records(1), member: null, note: 'Sign in to the Tevara Portal to sync 1 sitting. They stay safe here until then.' },
    { name: 'everything synced', outbox: records(2, { status: 'synced', synced_at: START }), member: { id: 101 }, note: '✓ Every sitting on this device has reached your Tevara account.' },
    { name: 'nothing at all', outbox: [], member: { id: 101 }, note: '' },
  ];
  for (const c of cases) {
    await t.test(c.name, async () => {
      await resetQuietSite(site);
      site.set({ member: c.member });
      await withSite({ outbox: c.outbox }, async (page) => {
        await waitUntil(() => site.log.some((e) => e.path === '/api.php?action=me'));
        await until(page, (n) => window.VYRNChamber.state().note === n, c.note);
        await flushed(page);
        assert.equal(await note(page), c.note);
        assert.equal(syncs().length, 0);
      });
    });
  }
});

test('who is signed in: a degraded or failed answer keeps the known member, a fresh one replaces it', async (t) => {
  const known = { id: 77, firstName: 'Old' };
  const meAnswer = (status, type, body) => async (page) => page.route(SITE + '/api.php?action=me', (r) => r.fulfill({ status, contentType: type, body }));
  const cases = [
    { name: 'degraded', state: { degraded: true }, sentAs: 77, stored: known, recordedAs: null },
    { name: 'server error', prepare: meAnswer(503, 'application/json', '{}'), sentAs: 77, stored: known, recordedAs: null },
    { name: 'not JSON', prepare: meAnswer(200, 'text/html', '<html>'), sentAs: 77, stored: known, recordedAs: null },
    { name: 'signed in', state: {}, sentAs: 101, stored: { id: 101, firstName: 'Asha' }, recordedAs: 101 },
    { name: 'signed in without a first name', state: { member: { id: 'm-9' } }, sentAs: 'm-9', stored: { id: 'm-9', firstName: '' }, recordedAs: 'm-9' },
    { name: 'signed out', state: { member: null }, sentAs: null, stored: null, recordedAs: null },
  ];
  for (const c of cases) {
    await t.test(c.name, async () => {
      await resetQuietSite(site);
      if (c.state) site.set(c.state);
      await withSite({ outbox: records(1), member: known, prepare: c.prepare }, async (page) => {
        // A routed answer never reaches the fake site's log.
        if (!c.prepare) await waitUntil(() => site.log.some((e) => e.path === '/api.php?action=me'));
        if (c.sentAs !== null) await waitUntil(() => syncs().length === 1);
        await settle(page, 10);
        assert.deepEqual(syncs().map((s) => s.body.sessions[0].user_id), c.sentAs === null ? [] : [c.sentAs]);
        assert.deepEqual(JSON.parse(await page.evaluate(() => localStorage.getItem('vyrn-chamber-member'))), c.stored);
        // A sitting finished now carries the member only when this page has confirmed them.
        site.set({ syncStatus: 500 });
        await page.evaluate(() => window.VYRNChamber.begin(1));
        await page.clock.runFor(MIN);
        await until(page, async () => (await window.VYRNChamber._outbox()).length === 2);
        const fresh = (await outbox(page)).find((r) => r.duration_minutes === 1);
        assert.equal(fresh.user_id, c.recordedAs);
      });
    });
  }
});

test('prune drops finished records after 30 days and never a waiting one', async () => {
  const at = (days) => new Date(T0 - days * DAY).toISOString();
  const recs = [
    ...records(1, { status: 'synced', synced_at: at(31), user_id: 101 }),
    ...records(2, { status: 'rejected', synced_at: at(29), reason: 'no' }).slice(1),
    ...records(3, { status: 'handed', kept_at: at(31) }).slice(2),
    ...records(4, { status: 'pending_upload', kept_at: at(400), user_id: 202 }).slice(3),
  ];
  const ids = recs.map((r) => r.client_session_uuid);
  await withSite({ outbox: recs }, async (page) => {
    await until(page, async () => (await window.VYRNChamber._outbox()).length === 2);
    assert.deepEqual((await outbox(page)).map((r) => r.client_session_uuid).sort(), [ids[1], ids[3]]);
  });
});

test('the list shows the 20 newest, escaped, and counts every waiting record', async () => {
  const recs = records(25, { user_id: 202 });
  recs[24] = { ...recs[24], sync_status: 'rejected', reason: '<img src=x onerror="alert(1)"> & \'q\'', duration_minutes: '<b>9</b>' };
  recs[23] = { ...recs[23], sync_status: 'odd<status>' };
  site.set({ member: null });
  await withSite({ outbox: recs }, async (page) => {
    await until(page, () => document.querySelectorAll('[data-chamber-list] .chamber__item').length === 20);
    const items = await page.evaluate(() => [...document.querySelectorAll('[data-chamber-list] li')].map((li) => ({
      state: li.dataset.state, m: li.querySelector('.chamber__item-m').textContent, d: li.querySelector('.chamber__item-d').textContent,
      s: li.querySelector('.chamber__item-s').textContent, title: li.querySelector('.chamber__item-s').getAttribute('title'),
    })));
    assert.equal(items.length, 20);
    assert.deepEqual(items[0], { state: 'rejected', m: '<b>9</b> min', d: items[0].d, s: 'Not counted', title: '<img src=x onerror="alert(1)"> & \'q\'' });
    assert.match(items[0].d, /^\w{3}, \w{3} \d{1,2} · \d{1,2}:\d\d/);
    assert.equal(items[1].s, 'odd<status>');
    assert.equal(items[2].m, `${recs[22].duration_minutes} min`);
    assert.equal(items[19].m, `${recs[5].duration_minutes} min`, 'the five oldest are left out');
    assert.equal(await page.evaluate(() => document.querySelectorAll('[data-chamber-list] img, [data-chamber-list] b').length), 0);
    assert.equal(await pending(page), '23');
  });
});

test('an empty outbox shows its own line', async () => {
  await withSite({}, async (page) => {
    await until(page, () => document.querySelector('[data-chamber]').getAttribute('data-pending') === '0');
    assert.deepEqual(await page.evaluate(() => [...document.querySelectorAll('[data-chamber-list] li')].map((li) => [li.className, li.textContent])),
      [['chamber__empty', 'No sittings yet on this device.']]);
  });
});

// ---------------------------------------------------------------- take-over of the shell's sittings

const SHELL_RECORDS = [
  { client_session_uuid: '11111111-1111-4111-8111-111111111111', duration_minutes: 30, started_at: '2026-02-28T08:00:00.000Z', completed_at: '2026-02-28T08:30:00.000Z', sync_status: 'handed', client: 'desktop', user_id: null, extra: 'kept' },
  { client_session_uuid: '22222222-2222-4222-8222-222222222222', started_at: '2026-02-28T09:00:00.000Z', completed_at: '2026-02-28T09:10:00.000Z' },
  { client_session_uuid: '33333333-3333-4333-8333-333333333333', duration_minutes: 0, started_at: '2026-02-28T09:00:00.000Z', completed_at: '2026-02-28T09:00:00.000Z' },
  { duration_minutes: 12, started_at: '2026-02-28T10:00:00.000Z', completed_at: '2026-02-28T10:12:00.000Z' },
  null,
  'text',
  { client_session_uuid: '44444444-4444-4444-8444-444444444444', duration_minutes: 12, started_at: '2026-02-28T10:00:00.000Z', completed_at: '2026-02-28T10:12:00.000Z', client: 'web' },
];

function takeShell(list, { ackFails = false } = {}) {
  return {
    take_offline_queue: new Function(`return ${JSON.stringify(list)};`),
    // Records, at the moment of the ack, which of the ids are already in the outbox database.
    ack_offline_queue: new Function('a', `return new Promise((resolve, reject) => {
      const req = indexedDB.open('vyrn-sadhna', 1);
      req.onsuccess = () => {
        const st = req.result.transaction('outbox').objectStore('outbox');
        const all = st.getAll();
        all.onsuccess = () => {
          const have = new Set(all.result.map((r) => r.client_session_uuid));
          window.__ackSawStored = a.ids.map((id) => have.has(id));
          req.result.close();
          ${ackFails ? "reject('poisoned lock: another task failed inside');" : 'resolve(0);'}
        };
      };
    });`),
  };
}

test('the site page takes over the shell records, acknowledges them once stored, then syncs them', async () => {
  await withSite({ shell: takeShell(SHELL_RECORDS) }, async (page) => {
    await until(page, () => window.__shellCalls.some((c) => c.cmd === 'ack_offline_queue'));
    const calls = await page.evaluate(() => window.__shellCalls.map((c) => [c.cmd, c.args]));
    assert.deepEqual(calls.filter(([c]) => c !== 'focus_shield'), [
      ['take_offline_queue', {}],
      ['ack_offline_queue', { ids: ['11111111-1111-4111-8111-111111111111', '44444444-4444-4444-8444-444444444444'] }],
    ]);
    assert.deepEqual(await page.evaluate(() => window.__ackSawStored), [true, true]);
    await until(page, () => document.querySelector('[data-chamber]').getAttribute('data-pending') === '0');
    const recs = Object.fromEntries((await outbox(page)).map((r) => [r.client_session_uuid, r]));
    assert.deepEqual(Object.keys(recs).sort(), ['11111111-1111-4111-8111-111111111111', '44444444-4444-4444-8444-444444444444']);
    assert.equal(recs['11111111-1111-4111-8111-111111111111'].extra, 'kept');
    assert.equal(recs['44444444-4444-4444-8444-444444444444'].client, 'web');
    const sent = syncs().flatMap((s) => s.body.sessions);
    assert.deepEqual(sent.map((s) => [s.client_session_uuid, s.user_id]), [
      ['11111111-1111-4111-8111-111111111111', 101], ['44444444-4444-4444-8444-444444444444', 101]]);
    assert.ok(Object.values(recs).every((r) => r.sync_status === 'synced' && r.user_id === 101));
  });
});

test('the take-over never acknowledges what it could not keep', async (t) => {
  const cases = [
    { name: 'nothing adoptable', shell: takeShell(SHELL_RECORDS.slice(1, 6)), storage: [] },
    { name: 'not an array', shell: { take_offline_queue: () => ({ nope: 1 }), ack_offline_queue: () => 0 }, storage: [] },
    { name: 'the take fails', shell: { take_offline_queue: () => { throw 'no app data folder'; }, ack_offline_queue: () => 0 }, storage: [] },
    { name: 'no database and no storage', shell: takeShell(SHELL_RECORDS.slice(0, 1)), storage: [
      `Object.defineProperty(window, 'indexedDB', { get() { return undefined; } });`,
      `Storage.prototype.setItem = function () { throw new DOMException('full', 'QuotaExceededError'); };`] },
  ];
  for (const c of cases) {
    await t.test(c.name, async () => {
      await resetQuietSite(site);
      await withSite({ shell: c.shell, initScripts: c.storage }, async (page) => {
        await until(page, () => window.__shellCalls.some((x) => x.cmd === 'take_offline_queue'));
        await settle(page, 8);
        assert.deepEqual((await page.evaluate(() => window.__shellCalls)).filter((x) => x.cmd === 'ack_offline_queue'), []);
      });
    });
  }
});
