// Chamber sittings and timer on the built-in page (and a bare site page), under a paused clock.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { launch, openPage } from '../support/pages.mjs';
import {
  openLocal, reloadLocal, scriptedSite, SITE, until, settle, texts, outbox, quiet, RUN_KEY, START, MIN,
} from './chamber-helpers.mjs';

const T0 = Date.parse(START);
const IDLE = 'Choose the length of your sitting';
const RESUMED = 'In dhyan · resumed. Tap anywhere to bring back the tanpura and the closing bell.';
const TOO_SHORT = 'Ended before a full minute: nothing was kept.';
const SEATED = 'Tap 🪔 Begin Sadhna when you are seated.';
const done = (n) => `Sitting complete · ${n} minutes. PRNM 🙏`;
const shieldCalls = (page) => page.evaluate(() => window.__shellCalls.filter((c) => c.cmd === 'focus_shield').map((c) => c.args));
const doneEvents = (page) => page.evaluate(() => window.__done || []);
const UUID4 = /^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/;

const SHELL = {
  focus_shield: (a) => a.on,
  stash_offline_queue: (a) => a.sessions.length,
};

let browser;
before(async () => { browser = await launch(); });
after(async () => { await browser?.close(); });

async function withLocal(opts, fn) {
  const h = await openLocal(browser, { shell: SHELL, ...opts });
  try {
    await fn(h.page, h);
    quiet(h);
  } finally {
    await h.context.close();
  }
}

function look(page) {
  return page.evaluate(() => {
    const root = document.querySelector('[data-chamber-local]');
    return {
      begin: root.querySelector('[data-chamber-begin]').hidden,
      end: root.querySelector('[data-chamber-end]').hidden,
      lengthsDisabled: [...root.querySelectorAll('[data-minutes]')].map((b) => b.disabled),
      checked: [...root.querySelectorAll('[data-minutes]')].filter((b) => b.getAttribute('aria-checked') === 'true').map((b) => b.dataset.minutes),
      sitting: root.classList.contains('is-sitting'),
      arc: root.querySelector('[data-chamber-arc]').style.strokeDashoffset,
    };
  });
}

test('a sitting shows the running look, empties the ring and goes back to idle when ended', async () => {
  await withLocal({}, async (page) => {
    assert.deepEqual(await texts(page).then((x) => [x.time, x.phase]), ['60:00', IDLE]);
    await page.click('[data-minutes="30"]');
    assert.deepEqual((await look(page)).checked, ['30']);
    assert.equal((await texts(page)).time, '30:00');
    await page.click('[data-chamber-begin]');
    let l = await look(page);
    assert.deepEqual([l.begin, l.end, l.sitting, l.arc], [true, false, true, '0']);
    assert.deepEqual(l.lengthsDisabled, [true, true, true, true]);
    assert.equal((await texts(page)).phase, 'In dhyan · 30 minutes');
    const run = JSON.parse(await page.evaluate((k) => localStorage.getItem(k), RUN_KEY));
    assert.match(run.uuid, UUID4);
    assert.equal(run.minutes, 30);
    assert.equal(run.endAt - Date.parse(run.startedAt), 30 * MIN);
    assert.equal(new Date(run.startedAt).toISOString(), run.startedAt);

    await page.clock.runFor(7.5 * MIN);
    assert.equal((await texts(page)).time, '22:30');
    assert.equal((await look(page)).arc, '250');
    // Begin is ignored while a sitting runs, and so is a length from the interface.
    await page.evaluate(() => window.VYRNChamber.begin(5));
    assert.deepEqual(await page.evaluate(() => window.VYRNChamber.state().minutes), 30);

    await page.click('[data-chamber-end]');
    l = await look(page);
    assert.deepEqual([l.begin, l.end, l.sitting, l.arc], [false, true, false, '0']);
    assert.deepEqual(l.lengthsDisabled, [false, false, false, false]);
    assert.deepEqual(await texts(page).then((x) => [x.time, x.phase]), ['30:00', done(7)]);
    assert.equal(await page.evaluate((k) => localStorage.getItem(k), RUN_KEY), null);
    assert.deepEqual(await shieldCalls(page), [{ on: true }, { on: false }]);
  });
});

test('ending early credits whole minutes and keeps nothing under one minute', async (t) => {
  const cases = [
    { name: '59 s', length: 60, after: 59000, credited: 0 },
    { name: '61 s', length: 60, after: 61000, credited: 1 },
    { name: '14 min 59.9 s of 15', length: 15, after: 14 * MIN + 59900, credited: 14 },
  ];
  for (const c of cases) {
    await t.test(c.name, () => withLocal({}, async (page) => {
      await page.click(`[data-minutes="${c.length}"]`);
      await page.click('[data-chamber-begin]');
      await page.clock.runFor(c.after);
      await page.click('[data-chamber-end]');
      await settle(page);
      assert.deepEqual(await shieldCalls(page), [{ on: true }, { on: false }], 'the shield is lowered either way');
      const phase = (await texts(page)).phase;
      const kept = await outbox(page);
      if (c.credited === 0) {
        assert.equal(phase, TOO_SHORT);
        assert.deepEqual(await doneEvents(page), []);
        assert.deepEqual(kept, []);
        return;
      }
      assert.equal(phase, done(c.credited));
      assert.deepEqual(await doneEvents(page), [{ detail: { minutes: c.credited, kept: true }, bubbles: true, target: 'MAIN' }]);
      await until(page, () => window.__shellCalls.some((x) => x.cmd === 'stash_offline_queue'));
      assert.equal(kept.length, 1);
      assert.equal(kept[0].duration_minutes, c.credited);
      assert.equal(Date.parse(kept[0].completed_at) - Date.parse(kept[0].started_at), c.after);
    }));
  }
});

test('an on-time end credits the full length at its end time even when noticed late', async () => {
  await withLocal({}, async (page) => {
    await page.click('[data-chamber-begin]');
    const run = JSON.parse(await page.evaluate((k) => localStorage.getItem(k), RUN_KEY));
    // A throttled page: the next tick comes an hour and a half late.
    await page.clock.fastForward(150 * MIN);
    await until(page, async () => (await window.VYRNChamber._outbox()).some((r) => r.sync_status === 'handed'));
    const [rec] = await outbox(page);
    assert.equal(rec.duration_minutes, 60);
    assert.equal(rec.completed_at, new Date(run.endAt).toISOString());
    assert.equal(rec.started_at, run.startedAt);
    assert.equal(rec.client_session_uuid, run.uuid);
    assert.equal((await texts(page)).phase, done(60));
    assert.deepEqual(await doneEvents(page), [{ detail: { minutes: 60, kept: true }, bubbles: true, target: 'MAIN' }]);
    const times = await page.evaluate(() => window.__times);
    assert.ok(times.includes('00:00'), 'a past end shows 00:00');
    assert.ok(times.every((x) => /^\d\d:\d\d$/.test(x)), times.join(' '));
    assert.deepEqual(await shieldCalls(page), [{ on: true }, { on: false }]);
  });
});

test('the time text rounds to the nearest second', async () => {
  await withLocal({}, async (page) => {
    await page.evaluate(() => window.VYRNChamber.begin(1));
    await page.clock.runFor(500);
    await page.evaluate(() => document.dispatchEvent(new Event('visibilitychange')));
    assert.equal((await texts(page)).time, '01:00', '59.5 s left');
    await page.clock.runFor(1000);
    assert.equal((await texts(page)).time, '00:59');
  });
});

test('begin(5) through the interface runs a five-minute sitting', async () => {
  await withLocal({}, async (page) => {
    await page.evaluate(() => window.VYRNChamber.begin(5));
    assert.equal((await texts(page)).time, '05:00');
    const st = await page.evaluate(() => window.VYRNChamber.state());
    assert.deepEqual(Object.keys(st).sort(), ['audioReady', 'drone', 'minutes', 'note', 'online', 'running']);
    assert.deepEqual([st.running, st.minutes, st.online, st.note], [true, 5, true, '']);
    assert.deepEqual((await look(page)).checked, [], 'no button offers 5');
    await page.clock.runFor(5 * MIN);
    assert.equal((await texts(page)).phase, done(5));
    assert.equal((await texts(page)).time, '05:00');
    assert.equal(await page.evaluate(() => window.VYRNChamber.state().running), false);
  });
});

test('a reload ten minutes into thirty resumes silently until the first tap', async () => {
  await withLocal({}, async (page) => {
    await page.click('[data-minutes="30"]');
    await page.click('[data-chamber-begin]');
    await page.clock.runFor(10 * MIN);
    await page.reload();
    await until(page, () => !!window.VYRNChamber);
    assert.deepEqual(await texts(page).then((x) => [x.time, x.phase]), ['20:00', RESUMED]);
    const l = await look(page);
    assert.deepEqual([l.begin, l.end, l.sitting], [true, false, true]);
    assert.deepEqual(await shieldCalls(page), [], 'the shield is not raised again');
    assert.deepEqual(await page.evaluate(() => window.VYRNChamber.state().running), true);

    await page.keyboard.press('Shift');
    assert.equal((await texts(page)).phase, 'In dhyan · 30 minutes');
    await page.clock.runFor(20 * MIN);
    await until(page, async () => (await window.VYRNChamber._outbox()).length === 1);
    const [rec] = await outbox(page);
    assert.equal(rec.duration_minutes, 30);
    assert.deepEqual(await shieldCalls(page), [{ on: false }], 'its completion still lowers the shield');
  });
});

test('a reload after the end completes at once with the full length', async () => {
  await withLocal({}, async (page) => {
    const run = { uuid: '0f8fad5b-d9cb-469f-a165-70867728950e', startedAt: new Date(T0 - 20 * MIN).toISOString(), minutes: 15, endAt: T0 - 5 * MIN };
    await page.evaluate(([k, v]) => localStorage.setItem(k, v), [RUN_KEY, JSON.stringify(run)]);
    await reloadLocal(page);
    assert.equal((await texts(page)).phase, done(15));
    assert.deepEqual(await shieldCalls(page), [{ on: false }]);
    assert.equal(await page.evaluate((k) => localStorage.getItem(k), RUN_KEY), null);
    await until(page, async () => (await window.VYRNChamber._outbox()).length === 1);
    const [rec] = await outbox(page);
    assert.deepEqual([rec.client_session_uuid, rec.duration_minutes, rec.completed_at], [run.uuid, 15, new Date(run.endAt).toISOString()]);
    // The resumed length is chosen while the 60 button keeps its mark.
    assert.deepEqual((await look(page)).checked, ['60']);
    assert.equal(await page.evaluate(() => window.VYRNChamber.state().minutes), 15);
    await page.click('[data-chamber-begin]');
    assert.equal((await texts(page)).time, '15:00');
  });
});

test('an unreadable run record is no sitting', async (t) => {
  for (const raw of ['{nope', '{"uuid":"x"}', '{"endAt":1}', '{"uuid":"x","endAt":"soon"}']) {
    await t.test(raw, () => withLocal({}, async (page) => {
      await page.evaluate(([k, v]) => localStorage.setItem(k, v), [RUN_KEY, raw]);
      await reloadLocal(page);
      assert.equal(await page.evaluate(() => window.VYRNChamber.state().running), false);
      assert.equal((await texts(page)).phase, IDLE);
    }));
  }
});

test('the page query start= chooses a length and asks the member to begin', async (t) => {
  const cases = [
    { query: '?start=30', checked: ['30'], time: '30:00', phase: SEATED },
    { query: '?x=1&start=45', checked: ['45'], time: '45:00', phase: SEATED },
    { query: '?start=25', checked: ['60'], time: '60:00', phase: SEATED },
    { query: '?go=%2Fsadhna-chamber%3Fstart%3D30', checked: ['60'], time: '60:00', phase: IDLE },
  ];
  for (const c of cases) {
    await t.test(c.query, () => withLocal({ query: c.query }, async (page) => {
      await settle(page, 2);
      const x = await texts(page);
      assert.deepEqual([(await look(page)).checked, x.time, x.phase], [c.checked, c.time, c.phase]);
    }));
  }
});

test('the sitting runs without a bridge, storage, wake lock or database', async (t) => {
  const noStorage = `Object.defineProperty(window, 'localStorage', { get() { throw new DOMException('denied', 'SecurityError'); } });`;
  const noDb = `Object.defineProperty(window, 'indexedDB', { get() { return undefined; } });`;
  const noWake = `try { Object.defineProperty(Navigator.prototype, 'wakeLock', { get() { return undefined; } }); } catch (e) {}`;
  const refusingWake = `Object.defineProperty(Navigator.prototype, 'wakeLock', { get() { return { request: () => Promise.reject(new DOMException('no', 'NotAllowedError')) }; } });`;
  const throwingBridge = { focus_shield: () => { throw new Error('shortcut broke'); } };
  const cases = [
    { name: 'no bridge', shell: false, scripts: [] },
    { name: 'failing shield', shell: throwingBridge, scripts: [refusingWake] },
    { name: 'no storage', shell: undefined, scripts: [noStorage] },
    { name: 'no storage, no database, no wake lock', shell: false, scripts: [noStorage, noDb, noWake] },
  ];
  for (const c of cases) {
    await t.test(c.name, () => withLocal({ ...(c.shell !== undefined ? { shell: c.shell } : {}), initScripts: c.scripts }, async (page) => {
      await page.click('[data-minutes="15"]');
      await page.click('[data-chamber-begin]');
      await page.clock.runFor(15 * MIN);
      await settle(page);
      assert.equal((await texts(page)).phase, done(15));
      assert.equal(await page.evaluate(() => window.VYRNChamber.state().running), false);
      const kept = await outbox(page);
      assert.equal(kept.length, 1);
      assert.equal(kept[0].client, c.shell === false ? 'web' : 'desktop');
    }));
  }
});

test('without a chamber root the engine does nothing and defines no global', async () => {
  const site = scriptedSite();
  const h = await openPage(browser, '/', { site: site.route, goto: false });
  try {
    await h.page.goto(SITE + '/no-root.html');
    assert.equal(await h.page.evaluate(() => typeof window.VYRNChamber), 'undefined');
    await h.page.click('[data-chamber-begin]');
    assert.equal(await h.page.textContent('[data-chamber-time]'), '60:00');
    assert.deepEqual(h.errors, []);
  } finally {
    await h.context.close();
  }
});
