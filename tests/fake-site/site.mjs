// The fake sanctuary site: one HTTPS server for velmora.test, www.velmora.test
// and other.test, reached only through its own CONNECT proxy, plus a plain
// HTTP control port that keeps working while the site is "down".
import http from 'node:http';
import https from 'node:https';
import net from 'node:net';
import { mkdtempSync, readFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { SRC, fileFor, fileBody, mediaType } from '../support/files.mjs';
import { makeCertificate } from './cert.mjs';
import { defaultState, mergeState, resetState, apiAnswer } from './api.mjs';
import { portalPage, chamberPage, otherPage, notFoundPage, signInPage } from './html.mjs';
import { hostileFramesAt } from './hostile-frames.mjs';

export const SITE_HOSTS = ['velmora.test', 'www.velmora.test'];
export const OTHER_HOST = 'other.test';
const TUNNEL_HOSTS = new Set([...SITE_HOSTS, OTHER_HOST]);
const MAX_BODY = 1 << 20;
const MAX_RELEASE = 256 << 20; // a release archive of the whole app
// An archive that never ends, as a hostile server would serve it; sent without a length.
export const ENDLESS_RELEASE = '/releases/endless.tar.gz';

// An archive whose first bytes come and then nothing more, as a stalled server would send it.
export const STALLED_RELEASE = '/releases/stalled.tar.gz';

// An archive that comes a few bytes at a time, 64 a second, and never ends, as an overloaded
// server would send it; sent without a length.
export const TRICKLING_RELEASE = '/releases/trickle.tar.gz';

/** Writes 16 zeros to `res` every 250 ms until the other side goes. */
function trickle(res) {
  res.writeHead(200, { 'content-type': 'application/gzip', 'cache-control': 'no-store' });
  const timer = setInterval(() => res.write(Buffer.alloc(16)), 250);
  res.on('close', () => clearInterval(timer));
  res.on('error', () => {});
}

/** Writes zeros to `res` for as long as the other side reads them. */
function streamForever(res) {
  res.writeHead(200, { 'content-type': 'application/gzip', 'cache-control': 'no-store' });
  const chunk = Buffer.alloc(64 << 10);
  const pump = () => { while (!res.destroyed && res.write(chunk)); };
  res.on('drain', pump);
  res.on('error', () => {});
  pump();
}

const ESTABLISHED = 'HTTP/1.1 200 Connection Established\r\n\r\n';
const refusal = (status, text) => `HTTP/1.1 ${status} ${text}\r\nContent-Length: 0\r\nConnection: close\r\n\r\n`;

function listen(server) {
  return new Promise((res, rej) => {
    server.once('error', rej);
    server.listen(0, '127.0.0.1', () => res(server.address().port));
  });
}

function readBody(req, max = MAX_BODY) {
  return new Promise((res, rej) => {
    const chunks = [];
    let size = 0;
    req.on('data', (c) => {
      size += c.length;
      if (size > max) { rej(new Error('body too large')); req.destroy(); return; }
      chunks.push(c);
    });
    req.on('end', () => res(Buffer.concat(chunks)));
    req.on('error', rej);
  });
}

function parseJson(buf) {
  if (!buf.length) return undefined;
  try { return JSON.parse(buf.toString('utf8')); } catch { return undefined; }
}

const hostOf = (req) => String(req.headers.host ?? '').toLowerCase().replace(/:\d+$/, '');

const LOGGED_HEADERS = ['origin', 'cookie', 'accept', 'content-type', 'cache-control', 'sec-fetch-mode', 'referer'];

export async function startFakeSite({ dir = mkdtempSync(join(tmpdir(), 'fake-site-')), srcDir = SRC } = {}) {
  const { keyPath, certPath } = makeCertificate(dir);
  const state = defaultState();
  const log = [];
  const credited = {}; // member id -> client_session_uuid -> sitting with `times`
  const pages = new Map(); // "host/path" -> { type, body }
  const grants = new Map(); // desktop sign-in code -> { dc, member }
  const releases = new Map(); // archive name -> bytes, served at /releases/<name>
  const tunnels = new Set(); // every socket of the proxy, so "down" can cut live ones
  const held = new Set(); // sockets left unanswered while hanging

  const track = (set, socket) => {
    set.add(socket);
    socket.on('close', () => set.delete(socket));
    socket.on('error', () => socket.destroy());
  };
  const cutTunnels = () => { for (const s of [...tunnels, ...held]) s.destroy(); };

  function sitePath(host, url, method, body, cookies) {
    const custom = pages.get(host + url.pathname);
    if (custom) {
      return {
        status: 200, type: custom.type, body: custom.body,
        headers: custom.csp ? { 'content-security-policy': custom.csp } : {},
      };
    }
    const html = (status, text, extra = {}) => ({ status, type: 'text/html; charset=utf-8', body: text, headers: extra });
    const hostile = hostileFramesAt(host, url.pathname);
    if (hostile) return html(200, hostile);
    if (!SITE_HOSTS.includes(host)) {
      return url.pathname === '/' ? html(200, otherPage()) : html(404, notFoundPage());
    }
    if (url.pathname === '/api.php') {
      const answer = apiAnswer(state, credited, {
        method, action: url.searchParams.get('action'), body, params: url.searchParams, grants,
      });
      if (answer.type) return answer;
      return {
        status: answer.status,
        type: 'application/json',
        body: answer.body === null ? '' : typeof answer.body === 'string' ? answer.body : JSON.stringify(answer.body),
      };
    }
    // A session cookie, so tests can see which requests carry the site's cookies. Like a real
    // site's, it starts a session only for a browser that has none, so a sign-in's cookie stays.
    const cookie = /(?:^|;\s*)velmora_session=/.test(cookies ?? '')
      ? {} : { 'set-cookie': 'velmora_session=fake; Path=/; Secure; HttpOnly; SameSite=Lax' };
    if (url.pathname === '/') return { status: 302, type: 'text/plain', body: '', headers: { location: '/portal' } };
    if (url.pathname === '/portal') return html(200, portalPage(), cookie);
    if (url.pathname === '/sadhna-chamber') return html(200, chamberPage(), cookie);
    if (url.pathname === '/sign-in') return html(200, signInPage());
    if (url.pathname.startsWith('/releases/')) {
      const archive = releases.get(decodeURIComponent(url.pathname.slice('/releases/'.length)));
      if (archive) return { status: 200, type: 'application/gzip', body: archive };
    }
    if (url.pathname.startsWith('/vendor/')) {
      const file = fileFor(join(srcDir, 'vendor'), url.pathname.slice('/vendor'.length));
      if (file) return { status: 200, type: mediaType(file), body: fileBody(file) };
    }
    return html(404, notFoundPage());
  }

  async function onSiteRequest(req, res) {
    if (!state.up) { req.socket.destroy(); return; }
    if (state.hang) { track(held, req.socket); return; }
    const host = hostOf(req);
    const url = new URL(req.url, `https://${host || 'invalid'}`);
    let raw;
    try { raw = await readBody(req); } catch { return; }
    const body = parseJson(raw);
    if (SITE_HOSTS.includes(host) && url.pathname === ENDLESS_RELEASE) {
      log.push({ time: new Date().toISOString(), method: req.method, host, path: url.pathname, headers: {}, status: 200 });
      return streamForever(res);
    }
    if (SITE_HOSTS.includes(host) && url.pathname === TRICKLING_RELEASE) {
      log.push({ time: new Date().toISOString(), method: req.method, host, path: url.pathname, headers: {}, status: 200 });
      track(held, req.socket);
      return trickle(res);
    }
    if (SITE_HOSTS.includes(host) && url.pathname === STALLED_RELEASE) {
      log.push({ time: new Date().toISOString(), method: req.method, host, path: url.pathname, headers: {}, status: 200 });
      res.writeHead(200, { 'content-type': 'application/gzip', 'content-length': 1 << 20 });
      res.write(Buffer.alloc(64 << 10));
      track(held, req.socket);
      return undefined;
    }
    const answer = sitePath(host, url, req.method, body, req.headers.cookie);
    const headers = { 'content-type': answer.type, 'cache-control': 'no-store', ...answer.headers };
    res.writeHead(answer.status, headers);
    res.end(answer.body);
    const seen = {};
    for (const h of LOGGED_HEADERS) if (req.headers[h] !== undefined) seen[h] = req.headers[h];
    log.push({
      time: new Date().toISOString(), method: req.method, host, path: url.pathname + url.search,
      headers: seen, ...(body !== undefined ? { body } : {}), status: answer.status,
    });
  }

  const site = https.createServer({ key: readFileSync(keyPath), cert: readFileSync(certPath) }, onSiteRequest);
  site.on('connection', (s) => s.on('error', () => s.destroy()));
  site.on('tlsClientError', () => {});
  const httpsPort = await listen(site);

  const proxy = http.createServer((req, res) => {
    res.writeHead(403, { 'content-type': 'text/plain', connection: 'close' });
    res.end('only CONNECT to the fake site is served here');
  });
  proxy.on('connect', (req, socket, head) => {
    socket.on('error', () => socket.destroy());
    const m = /^([^:/\s]+):(\d+)$/.exec(req.url ?? '');
    const host = m?.[1].toLowerCase();
    if (!m || m[2] !== '443' || !TUNNEL_HOSTS.has(host)) { socket.end(refusal(403, 'Forbidden')); return; }
    // Down: the connection drops without an answer, as an unreachable host's would. A proxy's
    // error status would reach WebKit as an HTTP answer, and so as a site that is up.
    if (!state.up) { socket.destroy(); return; }
    if (state.hang) { track(held, socket); socket.write(ESTABLISHED); return; }
    track(tunnels, socket);
    const upstream = net.connect(httpsPort, '127.0.0.1', () => {
      socket.write(ESTABLISHED);
      if (head?.length) upstream.write(head);
      upstream.pipe(socket);
      socket.pipe(upstream);
    });
    track(tunnels, upstream);
    upstream.on('close', () => socket.destroy());
    socket.on('close', () => upstream.destroy());
  });
  const proxyPort = await listen(proxy);

  function set(patch) {
    mergeState(state, patch);
    // Live connections would otherwise let a browser reach a site that is now down;
    // held ones would never end once the hang is lifted.
    if (!state.up || state.hang) cutTunnels();
    else for (const s of held) s.destroy();
    return state;
  }
  function reset() {
    resetState(state);
    log.length = 0;
    for (const k of Object.keys(credited)) delete credited[k];
    pages.clear();
    grants.clear();
    releases.clear();
    for (const s of held) s.destroy();
    return state;
  }
  function putPage(host, path, body, type = 'text/html; charset=utf-8', csp = undefined) {
    pages.set(String(host).toLowerCase() + path, { type, body, csp });
  }

  const control = http.createServer(async (req, res) => {
    const url = new URL(req.url, 'http://control');
    const send = (status, value) => {
      res.writeHead(status, { 'content-type': 'application/json', 'cache-control': 'no-store' });
      res.end(value === undefined ? '' : JSON.stringify(value));
    };
    const route = `${req.method} ${url.pathname}`;
    let raw;
    try {
      raw = await readBody(req, route === 'PUT /release' ? MAX_RELEASE : MAX_BODY);
    } catch { send(413, { error: 'body too large' }); return; }
    try {
      switch (route) {
        case 'GET /state': return send(200, state);
        case 'POST /state': {
          const patch = parseJson(raw);
          if (patch === undefined) return send(400, { error: 'state patch must be JSON' });
          return send(200, set(patch));
        }
        case 'GET /log': return send(200, log);
        case 'DELETE /log': log.length = 0; return send(200, log);
        case 'GET /credited': return send(200, credited);
        case 'PUT /page':
        case 'DELETE /page': {
          const host = url.searchParams.get('host');
          const path = url.searchParams.get('path');
          if (!host || !path?.startsWith('/')) return send(400, { error: 'need host and a path starting with /' });
          if (req.method === 'DELETE') pages.delete(host.toLowerCase() + path);
          else putPage(host, path, raw, url.searchParams.get('type') ?? req.headers['content-type'] ?? 'text/html; charset=utf-8', url.searchParams.get('csp') ?? undefined);
          return send(200, { host, path });
        }
        case 'PUT /release':
        case 'DELETE /release': {
          const name = url.searchParams.get('name');
          if (!name || name.includes('/')) return send(400, { error: 'need a name without /' });
          if (req.method === 'DELETE') releases.delete(name);
          else releases.set(name, raw);
          return send(200, { name, path: `/releases/${encodeURIComponent(name)}` });
        }
        case 'POST /reset': return send(200, reset());
        default: return send(404, { error: `no route ${route}` });
      }
    } catch (e) {
      return send(400, { error: e.message });
    }
  });
  const controlPort = await listen(control);

  let closed;
  function close() {
    closed ??= (async () => {
      cutTunnels();
      const servers = [proxy, control, site];
      for (const s of servers) s.closeAllConnections?.();
      await Promise.all(servers.map((s) => new Promise((res) => s.close(() => res()))));
    })();
    return closed;
  }

  return {
    dir, proxyPort, httpsPort, controlPort, certPath, keyPath,
    state, log, credited, set, reset, putPage, close,
    putRelease: (name, bytes) => releases.set(name, Buffer.from(bytes)),
  };
}
