// Chamber audio: the cached sound files, the drone's fades, the bell on the audio clock.
// Sound is not listened to: the decisions are read from spies on the audio graph.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { launch, SRC } from '../support/pages.mjs';
import { startFakeSite } from '../fake-site/site.mjs';
import {
  openLocal, reloadLocal, openSite, until, settle, texts, quiet, AUDIO_SPY, RUN_KEY, START, MIN, SITE,
} from './chamber-helpers.mjs';

const DRONE = 'tanpura-432hz-loop.mp3';
const BELL = 'temple-bell-ghanta.mp3';
const REAL = { [DRONE]: readFileSync(join(SRC, 'vendor/audio', DRONE)), [BELL]: readFileSync(join(SRC, 'vendor/audio', BELL)) };
const KEPT = '✓ The tanpura and the temple bell are kept on this device: your sitting works offline.';
const FAIL_ONLINE = 'The sounds couldn’t be prepared just now; the timer still works.';
const FAIL_OFFLINE = 'Offline: the sounds are prepared on your first online visit. The timer works now.';
const DRONE_FAILED = 'The tanpura couldn’t play on this device.';
const T0 = Date.parse(START);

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

function gate() {
  let open;
  const p = new Promise((r) => { open = r; });
  return { p, open };
}

async function withLocal(opts, fn) {
  const h = await openLocal(browser, { sounds: { ...REAL }, initScripts: [AUDIO_SPY], shell: { focus_shield: (a) => a.on, stash_offline_queue: () => 1 }, ...opts });
  try {
    await fn(h.page, h);
    quiet(h);
  } finally {
    await h.context.close();
  }
}

const audioLog = (page) => page.evaluate(() => window.__audio);
const starts = async (page) => (await audioLog(page)).filter((e) => e.kind === 'source' && e.name === 'start');
const droneButton = (page) => page.evaluate(() => {
  const b = document.querySelector('[data-chamber-drone]');
  return [b.textContent, b.getAttribute('aria-pressed')];
});
const audioKeys = (page) => page.evaluate(() => new Promise((resolve) => {
  const req = indexedDB.open('vyrn-sadhna', 1);
  req.onsuccess = () => {
    const st = req.result.transaction('audio').objectStore('audio');
    const keys = st.getAllKeys();
    const vals = st.getAll();
    vals.onsuccess = () => { resolve(keys.result.map((k, i) => [k, vals.result[i].byteLength])); req.result.close(); };
  };
}));
const near = (a, b, what) => assert.ok(Math.abs(a - b) < 0.25, `${what}: ${a} vs ${b}`);

test('the built-in page keeps both sounds under their versioned keys', async () => {
  await withLocal({}, async (page, h) => {
    await until(page, () => window.VYRNChamber.state().audioReady);
    assert.equal((await texts(page)).audio, KEPT);
    assert.deepEqual(await audioKeys(page), [['bell@1.5.3', REAL[BELL].length], ['drone@1.5.3', REAL[DRONE].length]]);
    assert.deepEqual(h.fetched, { [DRONE]: ['?v=1.5.3'], [BELL]: ['?v=1.5.3'] });
    assert.equal(await page.evaluate(() => window.__decodes), 0, 'preparing decodes nothing');

    // An older drone and a stranger beside it: the next fetch replaces only the drone's versions.
    await page.evaluate(() => new Promise((resolve) => {
      const req = indexedDB.open('vyrn-sadhna', 1);
      req.onsuccess = () => {
        const tx = req.result.transaction('audio', 'readwrite');
        const st = tx.objectStore('audio');
        st.delete('drone@1.5.3');
        st.put(new ArrayBuffer(3), 'drone@1.5.2');
        st.put(new ArrayBuffer(4), 'drone@1.0.0');
        st.put(new ArrayBuffer(5), 'bell@1.5.2');
        st.put(new ArrayBuffer(6), 'droneX@1.0.0');
        tx.oncomplete = () => { req.result.close(); resolve(); };
      };
    }));
    await reloadLocal(page);
    await until(page, () => window.VYRNChamber.state().audioReady);
    assert.deepEqual(await audioKeys(page), [
      ['bell@1.5.2', 5], ['bell@1.5.3', REAL[BELL].length], ['drone@1.5.3', REAL[DRONE].length], ['droneX@1.0.0', 6]]);
    assert.deepEqual(h.fetched, { [DRONE]: ['?v=1.5.3', '?v=1.5.3'], [BELL]: ['?v=1.5.3'] }, 'a kept sound is not fetched again');
  });
});

test('preparing that fails says so, online or offline, and the timer still works', async (t) => {
  const cases = [
    { name: 'missing file, online', offline: false, text: FAIL_ONLINE },
    { name: 'offline first visit', offline: true, text: FAIL_OFFLINE },
  ];
  for (const c of cases) {
    await t.test(c.name, async () => {
      site.reset();
      const h = await openSite(browser, site, {
        initScripts: [AUDIO_SPY],
        prepare: (page) => page.route(SITE + '/vendor/audio/**', (r) => r.fulfill({ status: 404, body: '' })),
      });
      try {
        if (c.offline) await h.context.setOffline(true);
        await h.page.clock.runFor(1000);
        await until(h.page, () => document.querySelector('[data-chamber-audio]').textContent !== '');
        assert.equal((await texts(h.page)).audio, c.text);
        assert.equal(await h.page.evaluate(() => window.VYRNChamber.state().audioReady), false);
        await h.page.evaluate(() => window.VYRNChamber.begin(15));
        await h.page.clock.runFor(15 * MIN);
        assert.equal((await texts(h.page)).phase, 'Sitting complete · 15 minutes. PRNM 🙏');
        quiet(h);
      } finally {
        await h.context.close();
      }
    });
  }
});

test('the drone fades in and out on the audio clock and the button follows it', async () => {
  await withLocal({}, async (page) => {
    await page.click('[data-chamber-drone]');
    assert.deepEqual(await droneButton(page), ['🎵 Tanpura: On', 'true'], 'on at once while it loads');
    await until(page, () => window.__audio.some((e) => e.name === 'start'));
    const on = await audioLog(page);
    const ramp = on.filter((e) => e.kind === 'param');
    const t = ramp[0].at;
    assert.deepEqual(ramp.map((e) => e.name), ['setValueAtTime', 'exponentialRampToValueAtTime']);
    near(ramp[0].args[1], t, 'fade-in start');
    assert.equal(ramp[0].args[0], 0.0001);
    assert.equal(ramp[1].args[0], 0.8);
    near(ramp[1].args[1], t + 2, 'fade-in end');
    const [start] = on.filter((e) => e.name === 'start');
    assert.equal(start.loop, true);
    assert.equal(await page.evaluate(() => window.VYRNChamber.state().drone), true);

    await page.evaluate(() => { window.__audio.length = 0; });
    await page.click('[data-chamber-drone]');
    assert.deepEqual(await droneButton(page), ['🎵 Tanpura: Off', 'false']);
    const off = await audioLog(page);
    assert.deepEqual(off.map((e) => e.name), ['cancelScheduledValues', 'setValueAtTime', 'exponentialRampToValueAtTime', 'stop']);
    const t2 = off[0].args[0];
    assert.ok(off[1].args[0] >= 0.0001);
    near(off[1].args[1], t2, 'hold');
    assert.equal(off[2].args[0], 0.0001);
    near(off[2].args[1], t2 + 2, 'fade-out end');
    near(off[3].args[0], t2 + 2.05, 'stop');
    assert.equal(await page.evaluate(() => window.VYRNChamber.state().drone), false);

    // The tray's drone item evaluates this very expression.
    await page.evaluate('window.VYRNChamber && window.VYRNChamber.toggleDrone()');
    assert.deepEqual(await droneButton(page), ['🎵 Tanpura: On', 'true']);
    assert.equal(await page.evaluate(() => window.__decodes), 1, 'decoded once per page');
  });
});

test('turning the drone off and on while it loads plays one drone', async () => {
  const g = gate();
  await withLocal({ sounds: { ...REAL, gate: { [DRONE]: g.p } } }, async (page) => {
    await page.evaluate(() => { window.VYRNChamber.toggleDrone(); window.VYRNChamber.toggleDrone(); window.VYRNChamber.toggleDrone(); });
    assert.deepEqual(await droneButton(page), ['🎵 Tanpura: On', 'true']);
    g.open();
    await until(page, () => window.__audio.some((e) => e.name === 'start'));
    await settle(page, 10);
    assert.equal((await starts(page)).length, 1);
    assert.equal(await page.evaluate(() => window.__decodes), 1);
  });
});

test('a drone that cannot load says so and stays off', async () => {
  await withLocal({ sounds: { [BELL]: REAL[BELL] } }, async (page) => {
    await page.click('[data-chamber-drone]');
    await until(page, () => document.querySelector('[data-chamber-audio]').textContent === 'The tanpura couldn’t play on this device.');
    assert.deepEqual(await droneButton(page), ['🎵 Tanpura: Off', 'false']);
    assert.equal((await texts(page)).audio, DRONE_FAILED);
  });
});

test('without Web Audio the sitting runs silently and the drone stays off', async () => {
  const noAudio = `delete window.AudioContext; delete window.webkitAudioContext;`;
  await withLocal({ initScripts: [noAudio] }, async (page) => {
    await page.click('[data-chamber-drone]');
    assert.deepEqual(await droneButton(page), ['🎵 Tanpura: Off', 'false']);
    await page.evaluate(() => window.VYRNChamber.begin(15));
    assert.equal(await page.evaluate(() => window.VYRNChamber.state().drone), false);
    await page.clock.runFor(15 * MIN);
    assert.equal((await texts(page)).phase, 'Sitting complete · 15 minutes. PRNM 🙏');
  });
});

test('a sitting starts the drone and schedules the bell; an early end cancels it, an on-time end lets it ring', async (t) => {
  for (const early of [true, false]) {
    await t.test(early ? 'early end' : 'on time', () => withLocal({}, async (page) => {
      await page.click('[data-minutes="15"]');
      await page.click('[data-chamber-begin]');
      await until(page, () => window.__audio.filter((e) => e.name === 'start').length === 2);
      const s = await starts(page);
      const drone = s.find((e) => e.loop);
      const bell = s.find((e) => !e.loop);
      assert.ok(drone && bell);
      near(bell.args[0], bell.at + 900, 'the bell is due at the end of the sitting');
      assert.ok(await page.evaluate(() => window.__gains.some((g) => Math.abs(g.gain.value - 0.9) < 1e-6)), 'a bell gain of 0.9');
      await page.evaluate(() => { window.__audio.length = 0; });
      if (early) {
        await page.clock.runFor(5 * MIN);
        await page.click('[data-chamber-end]');
      } else {
        await page.clock.runFor(15 * MIN);
      }
      const stops = (await audioLog(page)).filter((e) => e.name === 'stop');
      assert.equal(stops.length, early ? 2 : 1, 'the drone always stops; the bell only on an early end');
      const droneStop = stops.find((e) => e.loop);
      near(droneStop.args[0], droneStop.at + 2.05, 'drone stop');
      if (early) assert.deepEqual(stops.find((e) => !e.loop).args, [], 'the bell is stopped at once');
      assert.deepEqual(await droneButton(page), ['🎵 Tanpura: Off', 'false']);
    }));
  }
});

test('an early end while the bell still loads never schedules it', async () => {
  const g = gate();
  await withLocal({ sounds: { ...REAL, gate: { [BELL]: g.p } } }, async (page) => {
    await page.evaluate(() => window.VYRNChamber.begin(15));
    await page.clock.runFor(2 * MIN);
    await page.evaluate(() => window.VYRNChamber.end());
    g.open();
    await settle(page, 15);
    assert.deepEqual((await starts(page)).filter((e) => !e.loop), []);
  });
});

test('a resumed sitting brings sound back on the first tap, with the bell for the time left', async () => {
  await withLocal({}, async (page) => {
    await page.click('[data-minutes="30"]');
    await page.click('[data-chamber-begin]');
    await page.clock.runFor(10 * MIN);
    await page.reload();
    await until(page, () => !!window.VYRNChamber);
    await page.clock.runFor(1000);
    await settle(page);
    assert.deepEqual(await starts(page), [], 'silent until the first tap');
    // The pointer still rests where Begin was, which is where End now is: tap a quiet corner.
    await page.mouse.move(2, 2);
    await page.mouse.down();
    await page.mouse.up();
    await until(page, () => window.__audio.filter((e) => e.name === 'start').length === 2);
    const bell = (await starts(page)).find((e) => !e.loop);
    near(bell.args[0], bell.at + 20 * 60 - 1, 'the bell for the twenty minutes left');
    assert.deepEqual(await droneButton(page), ['🎵 Tanpura: On', 'true']);
    // Later taps change nothing.
    await page.keyboard.press('Shift');
    await settle(page);
    assert.equal((await starts(page)).length, 2);
  });
});

test('a sitting whose time passed before the reload completes without a bell', async () => {
  await withLocal({}, async (page) => {
    const run = { uuid: '7c9e6679-7425-40de-944b-e07fc1f90ae7', startedAt: new Date(T0 - 40 * MIN).toISOString(), minutes: 30, endAt: T0 - 10 * MIN };
    await page.evaluate(([k, v]) => localStorage.setItem(k, v), [RUN_KEY, JSON.stringify(run)]);
    await reloadLocal(page);
    // The pointer still rests where Begin was, which is where End now is: tap a quiet corner.
    await page.mouse.move(2, 2);
    await page.mouse.down();
    await page.mouse.up();
    await settle(page, 10);
    assert.equal((await texts(page)).phase, 'Sitting complete · 30 minutes. PRNM 🙏');
    assert.deepEqual(await starts(page), []);
  });
});
