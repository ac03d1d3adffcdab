import { test, before, after, beforeEach } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { mkdtempSync, mkdirSync, writeFileSync, readFileSync, existsSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import tls from 'node:tls';
import http from 'node:http';
import { startFakeSite } from './site.mjs';
import { siteRequest, connectTunnel, control } from './client.mjs';

const SITE = 'https://velmora.test';
let site;
let ctl;
const api = (action, opts) => siteRequest(site, `${SITE}/api.php?action=${action}`, opts);

const sitting = (uuid, extra = {}) => ({
  client_session_uuid: uuid, user_id: null, duration_minutes: 15,
  started_at: '2025-03-01T06:00:00.000Z', completed_at: '2025-03-01T06:15:00.000Z', ...extra,
});
const sync = (sessions, client = 'desktop') =>
  api('sync_offline_sadhna', { method: 'POST', body: { client, sessions } });

before(async () => {
  const src = mkdtempSync(join(tmpdir(), 'fake-src-'));
  mkdirSync(join(src, 'vendor/js'), { recursive: true });
  writeFileSync(join(src, 'vendor/js/engine.js'), 'const API = "@OMVARA_SITE@/api.php"; // @OMVARA_SITE_HOST@\n');
  site = await startFakeSite({ srcDir: src });
  ctl = control(site);
});
after(() => site?.close());
beforeEach(() => ctl.reset());

test('public actions: health, settable live count, and who is signed in', async () => {
  assert.deepEqual((await api('health')).json, { ok: true });
  await ctl.set({ activeSadhaks: 23 });
  const status = await api('sadhna_stream_status');
  assert.deepEqual(status.json, { activeSadhaks: 23 });
  assert.equal(status.headers['cache-control'], 'no-store');
  const cases = [
    [{}, { member: { id: 101, firstName: 'Asha' } }],
    [{ member: { id: 'm-9' } }, { member: { id: 'm-9', firstName: '' } }],
    [{ member: null }, { member: null }],
    [{ degraded: true }, { member: null, degraded: true }],
  ];
  for (const [patch, expected] of cases) {
    await ctl.reset();
    await ctl.set(patch);
    assert.deepEqual((await api('me')).json, expected, JSON.stringify(patch));
  }
});

test('the API sends no CORS headers, even to another origin', async () => {
  for (const action of ['health', 'me', 'sadhna_stream_status']) {
    const r = await api(action, { headers: { origin: 'https://other.test' } });
    assert.equal(r.headers['access-control-allow-origin'], undefined, action);
  }
});

test('sync credits each sitting once and reports duplicates', async () => {
  const first = await sync([sitting('a'), sitting('b', { user_id: 101 })]);
  assert.equal(first.status, 200);
  assert.deepEqual(first.json, { ok: true, accepted: ['a', 'b'], rejected: [], synced_count: 2, duplicate_count: 0, current_streak: 1 });
  const again = await sync([sitting('a'), sitting('c'), sitting('c')], 'web');
  assert.deepEqual(again.json, { ok: true, accepted: ['a', 'c', 'c'], rejected: [], synced_count: 1, duplicate_count: 2, current_streak: 1 });
  const credited = await ctl.credited();
  assert.deepEqual(Object.keys(credited), ['101']);
  assert.deepEqual(Object.fromEntries(Object.entries(credited['101']).map(([k, v]) => [k, v.times])), { a: 2, b: 1, c: 2 });
  assert.equal(credited['101'].a.client, 'desktop');
  assert.equal(credited['101'].c.duration_minutes, 15);
});

test('sync rejects chosen, foreign, invalid and already-counted sittings with a code and reason', async () => {
  await sync([sitting('taken')]);
  await ctl.set({ member: { id: 202, firstName: 'Ravi' }, streak: null,
    rejectReasons: { r1: 'Too short to count.', r2: { code: 'forbidden', reason: 'Not yours.' } } });
  const r = await sync([
    sitting('ok'), sitting('r1'), sitting('r2'), sitting('theirs', { user_id: 101 }),
    sitting('zero', { duration_minutes: 0 }), sitting('backwards', { completed_at: '2025-03-01T05:00:00.000Z' }),
    sitting('taken'),
  ]);
  assert.equal(r.status, 200);
  assert.deepEqual(r.json.accepted, ['ok']);
  assert.equal(r.json.synced_count, 1);
  assert.equal('current_streak' in r.json, false);
  assert.deepEqual(r.json.rejected.map(({ uuid, code }) => [uuid, code]), [
    ['r1', 'Too short to count.'], ['r2', 'forbidden'], ['theirs', 'forbidden'],
    ['zero', 'invalid'], ['backwards', 'invalid'], ['taken', 'conflict'],
  ]);
  assert.equal(r.json.rejected[1].reason, 'Not yours.');
  assert.ok(r.json.rejected.every((x) => x.client_session_uuid === x.uuid && typeof x.reason === 'string'));
  assert.deepEqual(Object.keys((await ctl.credited())['202']), ['ok']);
});

test('sync answers 401 signed out, 400 for malformed input, and the failure switches', async (t) => {
  const bad = [
    ['not JSON', 'sessions please'],
    ['no sessions', { client: 'desktop', sessions: [] }],
    ['51 sessions', { client: 'desktop', sessions: Array.from({ length: 51 }, (_, i) => sitting(`s${i}`)) }],
    ['unknown client', { client: 'phone', sessions: [sitting('x')] }],
    ['a sitting without uuid', { client: 'web', sessions: [{ duration_minutes: 5 }] }],
  ];
  for (const [name, body] of bad) {
    await t.test(name, async () => {
      const r = await api('sync_offline_sadhna', { method: 'POST', body, headers: { 'content-type': 'application/json' } });
      assert.equal(r.status, 400);
      assert.equal(r.json.ok, false);
    });
  }
  await t.test('50 sessions are fine', async () => {
    const r = await sync(Array.from({ length: 50 }, (_, i) => sitting(`s${i}`)));
    assert.equal(r.json.synced_count, 50);
  });
  await t.test('GET is refused', async () => {
    assert.equal((await api('sync_offline_sadhna')).status, 405);
  });
  await t.test('signed out', async () => {
    await ctl.set({ member: null });
    assert.equal((await sync([sitting('x')])).status, 401);
  });
  await t.test('the next n fail with 500, then it recovers', async () => {
    await ctl.reset();
    await ctl.set({ syncFail: 2 });
    const statuses = [];
    for (let i = 0; i < 3; i++) statuses.push((await sync([sitting('y')])).status);
    assert.deepEqual(statuses, [500, 500, 200]);
    assert.equal((await ctl.state()).syncFail, 0);
    assert.equal((await ctl.credited())['101'].y.times, 1);
  });
  await t.test('a fixed status and body, crediting nothing', async () => {
    await ctl.reset();
    await ctl.set({ syncStatus: 403 });
    assert.deepEqual((await sync([sitting('z')])).json, { ok: false, code: 'forbidden' });
    await ctl.set({ syncStatus: null, syncBody: { ok: true, accepted: ['z'], synced_count: 7 } });
    const r = await sync([sitting('z')]);
    assert.deepEqual([r.status, r.json.synced_count], [200, 7]);
    assert.deepEqual(await ctl.credited(), {});
  });
});

test('desktop sign-in: the start sends the browser to the loopback port, the finish checks S256 once', async () => {
  const verifier = 'dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk';
  const dc = 'E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM'; // RFC 7636, appendix B
  const ds = 'S'.repeat(43);
  const start = (query) => siteRequest(site, `${SITE}/api.php?action=google_sign_in_start&${query}`);
  const finish = (code, v) => siteRequest(site, `${SITE}/api.php?action=google_sign_in_desktop&code=${code}&verifier=${v}`);
  const codeFrom = async () => {
    const r = await start(`next=%2Fportal&desktop=49152&dc=${dc}&ds=${ds}`);
    assert.equal(r.status, 302);
    const to = new URL(r.headers.location);
    assert.equal(`${to.protocol}//${to.host}${to.pathname}`, 'http://127.0.0.1:49152/google-return');
    assert.match(to.search, new RegExp(`^\\?code=[A-Za-z0-9_-]{32}&s=${ds}$`));
    return to.searchParams.get('code');
  };

  const wrong = await codeFrom();
  const refused = await finish(wrong, verifier.replace('d', 'e'));
  assert.equal(refused.status, 400);
  assert.match(refused.text, /The verifier does not match/);
  assert.equal((await finish(wrong, verifier)).status, 400, 'a code is taken by its first use');

  const signedIn = await finish(await codeFrom(), verifier);
  assert.equal(signedIn.status, 200);
  assert.match(signedIn.text, /<title>Signed in<\/title>[\s\S]*data-signed-in="101"[\s\S]*Welcome, Asha/);
  assert.match(signedIn.headers['set-cookie'][0], /^velmora_session=member-101; Max-Age=2592000;/);

  for (const query of [
    `dc=${dc}&ds=${ds}`, `desktop=0&dc=${dc}&ds=${ds}`, `desktop=65536&dc=${dc}&ds=${ds}`,
    `desktop=80&ds=${ds}`, `desktop=80&dc=${dc}&ds=short`,
  ]) assert.equal((await start(query)).status, 400, query);
  await ctl.set({ member: null });
  assert.equal((await start(`desktop=80&dc=${dc}&ds=${ds}`)).status, 400, 'no account to sign in');
  assert.equal((await finish('unknown', verifier)).status, 400);
});

test('pages: portal, chamber, vendor files with placeholders, custom pages and 404', async () => {
  const get = (url) => siteRequest(site, url);
  const portal = await get(`${SITE}/portal`);
  assert.match(portal.text, /<title>Portal<\/title>/);
  assert.match(portal.headers['set-cookie'][0], /^velmora_session=fake; Path=\/;/, 'a session cookie');
  const again = await siteRequest(site, `${SITE}/portal`, { headers: { cookie: 'velmora_session=member-101' } });
  assert.equal(again.headers['set-cookie'], undefined, 'a session already there is kept');
  const chamber = (await get(`${SITE}/sadhna-chamber?start=60`)).text;
  assert.match(chamber, /data-chamber data-api="\/api.php" data-audio-base="\/vendor\/audio\/"/);
  assert.match(chamber, /<script src="\/vendor\/js\/sadhna-chamber.js" defer><\/script>/);
  const engine = await get(`${SITE}/vendor/js/engine.js`);
  assert.equal(engine.text, 'const API = "https://velmora.test/api.php"; // velmora.test\n');
  assert.match(engine.headers['content-type'], /^text\/javascript/);
  assert.equal((await get(`${SITE}/vendor/../package.json`)).status, 404);
  assert.equal((await get(`${SITE}/apps`)).status, 404);
  assert.equal((await get('https://other.test/portal')).status, 404);

  await ctl.putPage('other.test', '/frame', '<title>Frame</title>');
  await ctl.putPage('velmora.test', '/portal', '<title>Custom portal</title>');
  assert.equal((await get('https://other.test/frame?x=1')).text, '<title>Frame</title>');
  assert.equal((await get(`${SITE}/portal`)).text, '<title>Custom portal</title>');
  assert.match((await get('https://www.velmora.test/portal')).text, /<title>Portal<\/title>/);
});

test('release archives and the update manifest, on both site hosts only', async () => {
  const get = (url) => siteRequest(site, url, { headers: { accept: 'application/octet-stream' } });
  assert.equal((await api('desktop_update')).status, 204);
  await ctl.set({ updateManifest: { version: '1.4.0' } });
  assert.deepEqual((await api('desktop_update')).json, { version: '1.4.0' });
  await ctl.set({ updateStatus: 404 });
  const failing = await api('desktop_update');
  assert.deepEqual([failing.status, failing.text], [404, '']);

  const bytes = Buffer.alloc(3 << 20, 'omvara release ');
  assert.deepEqual(await ctl.putRelease('omvara 1.4.0.tar.gz', bytes),
    { name: 'omvara 1.4.0.tar.gz', path: '/releases/omvara%201.4.0.tar.gz' });
  for (const host of ['velmora.test', 'www.velmora.test']) {
    const archive = await get(`https://${host}/releases/omvara%201.4.0.tar.gz`);
    assert.equal(archive.status, 200, host);
    assert.equal(archive.headers['content-type'], 'application/gzip');
    assert.ok(archive.text === bytes.toString('utf8'), 'the bytes as put');
  }
  assert.equal((await get('https://other.test/releases/omvara%201.4.0.tar.gz')).status, 404);
  assert.equal((await get(`${SITE}/releases/other.tar.gz`)).status, 404);
  await assert.rejects(ctl.putRelease('../x', bytes), { status: 400 });
  await ctl.reset();
  assert.equal((await get(`${SITE}/releases/omvara%201.4.0.tar.gz`)).status, 404);
});

test('the log keeps what the site answered, with origin, cookies and JSON bodies', async () => {
  await sync([sitting('logged')]);
  await api('me', { headers: { cookie: 'velmora_session=fake', origin: SITE } });
  const log = await ctl.log();
  assert.deepEqual(log.map((e) => [e.method, e.host, e.path, e.status]), [
    ['POST', 'velmora.test', '/api.php?action=sync_offline_sadhna', 200],
    ['GET', 'velmora.test', '/api.php?action=me', 200],
  ]);
  assert.equal(log[0].body.sessions[0].client_session_uuid, 'logged');
  assert.deepEqual(log[1].headers, { cookie: 'velmora_session=fake', origin: SITE });
  assert.ok(!Number.isNaN(Date.parse(log[1].time)));
});

test('the proxy tunnels only to the three hosts on 443', async () => {
  const cases = [['velmora.test:443', 200], ['www.velmora.test:443', 200], ['other.test:443', 200],
    ['velmora.test:80', 403], ['example.com:443', 403], ['127.0.0.1:' + site.httpsPort, 403]];
  for (const [target, status] of cases) {
    const t = await connectTunnel(site.proxyPort, target);
    t.socket?.destroy();
    assert.equal(t.status, status, target);
  }
  const plain = await new Promise((res) => http.get({ host: '127.0.0.1', port: site.proxyPort, path: 'http://velmora.test/portal',
    headers: { host: 'velmora.test' } }, (r) => { r.resume(); res(r.statusCode); }));
  assert.equal(plain, 403);
});

test('down refuses tunnels and cuts live ones; control keeps working', async () => {
  const live = await connectTunnel(site.proxyPort, 'velmora.test:443');
  const cut = new Promise((res) => live.socket.on('close', res));
  await ctl.set({ up: false });
  await cut;
  await assert.rejects(connectTunnel(site.proxyPort, 'velmora.test:443'));
  await assert.rejects(api('health'));
  assert.equal((await ctl.state()).up, false);
  site.state.up = true;
  assert.equal((await api('health')).status, 200);
});

test('hang accepts the tunnel and never answers until it is lifted', async () => {
  await ctl.set({ hang: true });
  const t = await connectTunnel(site.proxyPort, 'velmora.test:443');
  assert.equal(t.status, 200);
  const outcome = new Promise((res) => {
    const s = tls.connect({ socket: t.socket, servername: 'velmora.test', ca: readFileSync(site.certPath) });
    s.on('secureConnect', () => res('answered'));
    s.on('error', () => res('cut'));
    s.on('close', () => res('cut'));
  });
  // Lifting the hang drops the held tunnel: the only way this request ends.
  await ctl.set({ hang: false });
  assert.equal(await outcome, 'cut');
  assert.equal((await api('health')).status, 200);
});

test('control rejects unknown keys and bad values; reset restores everything', async () => {
  await assert.rejects(ctl.set({ activeSadhak: 3 }), { status: 400 });
  await assert.rejects(ctl.set({ member: { firstName: 'no id' } }), { status: 400 });
  await ctl.set({ activeSadhaks: 0, member: null });
  await ctl.putPage('velmora.test', '/x', 'x');
  await sync([sitting('q')]);
  const fresh = await ctl.reset();
  assert.equal(fresh.activeSadhaks, 7);
  assert.deepEqual(await ctl.log(), []);
  assert.equal((await siteRequest(site, `${SITE}/x`)).status, 404);
});

test('the command writes site.json, serves, and exits 0 on SIGTERM', async () => {
  const dir = join(mkdtempSync(join(tmpdir(), 'fake-cmd-')), 'nested');
  const child = spawn(process.execPath, [new URL('./main.mjs', import.meta.url).pathname, '--dir', dir],
    { stdio: ['ignore', 'pipe', 'inherit'] });
  const exited = new Promise((res) => child.on('exit', (code, signal) => res({ code, signal })));
  const line = await new Promise((res) => {
    let out = '';
    child.stdout.on('data', (c) => { out += c; if (out.includes('\n')) res(out.split('\n')[0]); });
  });
  const info = JSON.parse(line);
  assert.deepEqual(JSON.parse(readFileSync(join(dir, 'site.json'), 'utf8')), info);
  assert.equal(info.pid, child.pid);
  assert.ok(existsSync(info.certPath));
  assert.match(readFileSync(info.certPath, 'utf8'), /BEGIN CERTIFICATE/);
  assert.equal((await siteRequest(info, 'https://www.velmora.test/api.php?action=health')).status, 200);
  child.kill('SIGTERM');
  assert.deepEqual(await exited, { code: 0, signal: null });
});
