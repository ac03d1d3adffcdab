// A stand-in default browser for end-to-end tests, started by the system opener:
//   node stand-in-browser.mjs <site.json> <log> <address>
// It fetches the address as a browser would (the fake site's hosts through the site's proxy,
// 127.0.0.1 directly), follows redirects, and appends each hop to <log> as one JSON line
// { address, status, text } or { address, error }.
import { appendFileSync, readFileSync } from 'node:fs';
import http from 'node:http';
import { siteRequest } from '../fake-site/client.mjs';

const [siteFile, log, first] = process.argv.slice(2);
const site = JSON.parse(readFileSync(siteFile, 'utf8'));
const MAX_HOPS = 5;

function loopbackGet(url) {
  return new Promise((res, rej) => {
    const req = http.get({ host: '127.0.0.1', port: url.port, path: url.pathname + url.search, agent: false }, (answer) => {
      const chunks = [];
      answer.on('data', (c) => chunks.push(c));
      answer.on('end', () => res({ status: answer.statusCode, headers: answer.headers, text: Buffer.concat(chunks).toString('utf8') }));
    });
    req.on('error', rej);
  });
}

let address = first;
for (let hop = 0; hop < MAX_HOPS && address; hop += 1) {
  const url = new URL(address);
  let answer;
  try {
    answer = url.protocol === 'http:' && url.hostname === '127.0.0.1' ? await loopbackGet(url) : await siteRequest(site, address);
  } catch (e) {
    appendFileSync(log, `${JSON.stringify({ address, error: String(e.message ?? e) })}\n`);
    break;
  }
  appendFileSync(log, `${JSON.stringify({ address, status: answer.status, text: answer.text })}\n`);
  const { location } = answer.headers;
  address = answer.status >= 300 && answer.status < 400 && location ? new URL(location, url).href : undefined;
}
