import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { join } from 'node:path';
import { launch, openPage, shellCalls, setShellHandler, SITE, REPO } from './pages.mjs';
import { startFakeSite } from '../fake-site/site.mjs';

const root = join(REPO, 'tests/support/fixtures');
let browser;
let site;
before(async () => { [browser, site] = await Promise.all([launch(), startFakeSite()]); });
after(async () => { await browser?.close(); await site?.close(); });

async function withPage(opts, fn, path = '/index.html') {
  const { context, page, errors } = await openPage(browser, path, { root, ...opts });
  try { await fn(page, context, errors); } finally { await context.close(); }
}

test('local files are served with placeholders filled, a policy on HTML, bytes intact and 404 for the rest', async () => {
  await withPage({}, async (page) => {
    assert.equal(await page.getAttribute('body', 'data-site'), SITE);
    assert.equal(await page.getAttribute('body', 'data-host'), 'velmora.test');
    const got = await page.evaluate(async () => {
      const read = async (p) => {
        const r = await fetch(p);
        return { status: r.status, type: r.headers.get('content-type'), csp: r.headers.get('content-security-policy'),
          bytes: [...new Uint8Array(await r.arrayBuffer())] };
      };
      return { png: await read('/bytes.png?x=1'), html: await read('/index.html'), js: await read('/fixture.js'),
        missing: await read('/nope.js'), escape: await read('/..%2F..%2Fpackage.json') };
    });
    assert.deepEqual(got.png.bytes, [0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a, 0x00, 0x01, 0x02, 0xff]);
    assert.equal(got.png.type, 'image/png');
    assert.match(got.html.csp, /script-src 'self'/);
    assert.match(got.js.type, /^text\/javascript/);
    assert.equal(got.js.csp, null);
    assert.equal(got.missing.status, 404);
    assert.equal(got.escape.status, 404);
  });
});

test('an inline script is blocked on local pages, as the shell policy does', async () => {
  await withPage({}, async (page) => {
    assert.equal(await page.evaluate(() => window.inlineRan ?? false), false);
  }, '/inline.html');
});

test('site modes: down fails at once, hang only ends by abort, a function answers', async (t) => {
  const cases = [
    { name: 'down', site: 'down', expect: 'down' },
    { name: 'function', site: (route) => route.fulfill({ status: 503, body: '' }), expect: 'up' },
  ];
  for (const c of cases) {
    await t.test(c.name, () => withPage({ site: c.site }, async (page) => {
      await page.locator('[data-probe]').filter({ hasText: c.expect }).waitFor();
    }));
  }
  await t.test('hang', () => withPage({ site: 'hang', clock: true }, async (page) => {
    assert.equal(await page.textContent('[data-probe]'), 'probing');
    await page.clock.runFor(4999);
    assert.equal(await page.textContent('[data-probe]'), 'probing');
    await page.clock.runFor(1);
    await page.locator('[data-probe]').filter({ hasText: 'aborted' }).waitFor();
  }));
  await t.test('other hosts never reach the network', () => withPage({ site: (route) => route.fulfill({ body: '' }) }, async (page) => {
    const r = await page.evaluate(() => fetch('https://other.test/').then(() => 'up', () => 'down'));
    assert.equal(r, 'down');
  }));
});

test('the fake shell records calls and answers from functions, values, throws and live changes', async () => {
  const shell = {
    take_offline_queue: [{ client_session_uuid: 'a', duration_minutes: 15 }],
    ack_offline_queue: ({ ids }) => ids.length,
    focus_shield() { throw new Error('shortcut failed'); },
    set_active_sadhaks: async () => { throw 'plain'; },
  };
  await withPage({ shell }, async (page) => {
    const run = (cmd, args) => page.evaluate(([c, a]) => window.__SHELL__.core.invoke(c, a)
      .then((v) => ({ ok: v }), (e) => ({ err: e })), [cmd, args]);
    assert.deepEqual(await run('take_offline_queue'), { ok: [{ client_session_uuid: 'a', duration_minutes: 15 }] });
    assert.deepEqual(await run('ack_offline_queue', { ids: ['a', 'b'] }), { ok: 2 });
    assert.deepEqual(await run('focus_shield', { on: true }), { err: 'shortcut failed' });
    assert.deepEqual(await run('set_active_sadhaks', { n: 3 }), { err: 'plain' });
    assert.deepEqual(await run('google_sign_in_begin', {}), { err: 'unknown command' });
    await page.evaluate(() => { window.__shellHandlers.stash_offline_queue = ({ sessions }) => sessions.length; });
    assert.deepEqual(await run('stash_offline_queue', { sessions: [{}] }), { ok: 1 });
    await setShellHandler(page, 'take_offline_queue', () => { throw 'gone'; });
    assert.deepEqual(await run('take_offline_queue'), { err: 'gone' });
    await setShellHandler(page, 'take_offline_queue', []);
    assert.deepEqual(await run('take_offline_queue'), { ok: [] });
    assert.deepEqual((await shellCalls(page)).map((c) => c.cmd), ['take_offline_queue', 'ack_offline_queue',
      'focus_shield', 'set_active_sadhaks', 'google_sign_in_begin', 'stash_offline_queue', 'take_offline_queue',
      'take_offline_queue']);
    assert.deepEqual((await shellCalls(page))[1].args, { ids: ['a', 'b'] });
  });
});

test('the fake shell refuses what the site may not call and is absent with shell: false', async () => {
  const site = (route) => route.fulfill({ contentType: 'text/html', body: '<title>site</title>' });
  await withPage({ site, shell: { stash_offline_queue: true, take_offline_queue: [] } }, async (page) => {
    await page.goto(`${SITE}/sadhna-chamber`);
    const run = (cmd) => page.evaluate((c) => window.__SHELL__.core.invoke(c, {}).then(() => 'ok', (e) => e), cmd);
    assert.equal(await run('take_offline_queue'), 'ok');
    assert.match(await run('stash_offline_queue'), /not allowed/);
    await page.goto('https://www.velmora.test/sadhna-chamber');
    assert.match(await run('take_offline_queue'), /not allowed/);
  });
  await withPage({ shell: false }, async (page) => {
    assert.equal(await page.evaluate(() => '__SHELL__' in window), false);
  });
});

test('a reload keeps local storage and IndexedDB of the context', async () => {
  await withPage({}, async (page) => {
    await page.evaluate(() => new Promise((res, rej) => {
      const open = indexedDB.open('kept', 1);
      open.onupgradeneeded = () => open.result.createObjectStore('s');
      open.onsuccess = () => {
        const tx = open.result.transaction('s', 'readwrite');
        tx.objectStore('s').put('v', 'k');
        tx.oncomplete = () => { open.result.close(); res(); };
      };
      open.onerror = rej;
    }));
    await page.reload();
    assert.equal(await page.evaluate(() => localStorage.getItem('visits')), '2');
    const kept = await page.evaluate(() => new Promise((res) => {
      const open = indexedDB.open('kept', 1);
      open.onsuccess = () => {
        const get = open.result.transaction('s').objectStore('s').get('k');
        get.onsuccess = () => res(get.result);
      };
    }));
    assert.equal(kept, 'v');
  });
});

test('init scripts run before page scripts', async () => {
  await withPage({ initScripts: [() => { delete window.indexedDB; }, 'window.early = 1;'] }, async (page) => {
    assert.deepEqual(await page.evaluate(() => [typeof indexedDB, window.early]), ['undefined', 1]);
  });
});

test('with the fake site, chromium reaches it through the proxy and sees down and hang', async (t) => {
  site.reset();
  await t.test('up, with cookies only where asked for', () => withPage({ site }, async (page) => {
    await page.locator('[data-probe]').filter({ hasText: 'up' }).waitFor();
    await page.goto(`${SITE}/portal`);
    assert.equal(await page.title(), 'Portal');
    await page.evaluate(async () => {
      await fetch('/api.php?action=sadhna_stream_status', { credentials: 'omit', cache: 'no-store' });
      await fetch('/api.php?action=me', { credentials: 'same-origin' });
    });
    const cookieOf = (action) => site.log.find((e) => e.path === `/api.php?action=${action}`).headers.cookie;
    assert.equal(cookieOf('sadhna_stream_status'), undefined);
    assert.match(cookieOf('me'), /velmora_session=/);
    await page.goto('https://other.test/');
    assert.equal(await page.title(), 'Other');
  }));
  await t.test('down', () => withPage({ site }, async (page) => {
    await page.locator('[data-probe]').filter({ hasText: 'up' }).waitFor();
    site.set({ up: false });
    try {
      assert.equal(await page.evaluate(() => window.probe()), 'down');
    } finally { site.reset(); }
  }));
  await t.test('hang ends only by the abort', () => withPage({ site, clock: true }, async (page) => {
    site.set({ hang: true });
    try {
      const probe = page.evaluate(() => window.probe(5000));
      await page.clock.runFor(5000);
      assert.equal(await probe, 'aborted');
    } finally { site.reset(); }
  }));
});

test('the site chamber page runs the engine served from src/vendor', async () => {
  site.reset();
  const { context, page } = await openPage(browser, '/', { site, goto: false });
  try {
    await page.goto(`${SITE}/sadhna-chamber`);
    await page.waitForFunction(() => !!window.VYRNChamber);
    assert.equal(await page.locator('[data-chamber]').getAttribute('data-api'), '/api.php');
  } finally { await context.close(); }
});
