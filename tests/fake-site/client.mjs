// Node clients for the fake site: HTTPS requests through its proxy, as a
// browser makes them, and its control port.
import http from 'node:http';
import https from 'node:https';
import tls from 'node:tls';
import { readFileSync } from 'node:fs';

/** Opens a CONNECT tunnel; resolves to { status, socket } (socket only when established). */
export function connectTunnel(proxyPort, target) {
  return new Promise((res, rej) => {
    const req = http.request({ host: '127.0.0.1', port: proxyPort, method: 'CONNECT', path: target });
    req.on('connect', (answer, socket) => {
      if (answer.statusCode === 200) res({ status: 200, socket });
      else { socket.destroy(); res({ status: answer.statusCode }); }
    });
    req.on('error', rej);
    req.end();
  });
}

/**
 * One HTTPS request to the fake site through its proxy. `site` is a handle or
 * the contents of site.json. Resolves to { status, headers, text, json }.
 */
export async function siteRequest(site, url, { method = 'GET', headers = {}, body } = {}) {
  const u = new URL(url);
  const tunnel = await connectTunnel(site.proxyPort, `${u.hostname}:443`);
  if (!tunnel.socket) throw Object.assign(new Error(`tunnel refused: ${tunnel.status}`), { status: tunnel.status });
  const payload = body === undefined ? undefined : typeof body === 'string' || Buffer.isBuffer(body) ? body : JSON.stringify(body);
  const secure = tls.connect({ socket: tunnel.socket, servername: u.hostname, ca: readFileSync(site.certPath) });
  return new Promise((res, rej) => {
    const req = https.request({
      host: u.hostname, path: u.pathname + u.search, method, createConnection: () => secure,
      headers: { ...(payload !== undefined && body !== null && typeof body === 'object' && !Buffer.isBuffer(body)
        ? { 'content-type': 'application/json' } : {}), ...headers },
    }, (answer) => {
      const chunks = [];
      answer.on('data', (c) => chunks.push(c));
      answer.on('end', () => {
        const text = Buffer.concat(chunks).toString('utf8');
        let json;
        try { json = JSON.parse(text); } catch { json = undefined; }
        res({ status: answer.statusCode, headers: answer.headers, text, json });
      });
    });
    req.on('error', rej);
    req.end(payload);
  });
}

/** The control port as a small client. */
export function control(site) {
  const call = (method, path, body, type) => new Promise((res, rej) => {
    const payload = body === undefined || typeof body === 'string' || Buffer.isBuffer(body) ? body : JSON.stringify(body);
    const req = http.request({
      host: '127.0.0.1', port: site.controlPort, method, path,
      headers: payload === undefined ? {} : { 'content-type': type ?? 'application/json' },
    }, (answer) => {
      const chunks = [];
      answer.on('data', (c) => chunks.push(c));
      answer.on('end', () => {
        const text = Buffer.concat(chunks).toString('utf8');
        const value = text ? JSON.parse(text) : undefined;
        if (answer.statusCode >= 400) rej(Object.assign(new Error(value?.error ?? text), { status: answer.statusCode }));
        else res(value);
      });
    });
    req.on('error', rej);
    req.end(payload);
  });
  return {
    state: () => call('GET', '/state'),
    set: (patch) => call('POST', '/state', patch),
    log: () => call('GET', '/log'),
    clearLog: () => call('DELETE', '/log'),
    credited: () => call('GET', '/credited'),
    putPage: (host, path, html, type = 'text/html; charset=utf-8') =>
      call('PUT', `/page?host=${encodeURIComponent(host)}&path=${encodeURIComponent(path)}`, html, type),
    putRelease: (name, bytes) => call('PUT', `/release?name=${encodeURIComponent(name)}`, Buffer.from(bytes), 'application/gzip'),
    reset: () => call('POST', '/reset'),
  };
}
