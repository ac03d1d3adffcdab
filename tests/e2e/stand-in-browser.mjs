// A stand-in default browser for end-to-end tests, started by the system opener:
//   node stand-in-browser.mjs <site.json> <log> <address>
// It fetches the address as a browser would (the fake site's hosts through the site's proxy,
// 127.0.0.1 directly, file: addresses from disk), follows redirects and a page's immediate
// meta refresh, and appends each hop to <log> as one JSON line { address, status, text } or
// { address, error }; a file's hop also has the modes of the file and its folder and its owner:
// { mode, folderMode, uid }.
import { appendFileSync, readFileSync, statSync } from 'node:fs';
import { dirname } from 'node:path';
import http from 'node:http';
import { fileURLToPath, pathToFileURL } from 'node:url';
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

/** The target of an immediate `<meta http-equiv="refresh" content="0;url=…">`, unescaped. */
function refreshTarget(html) {
  const match = /<meta http-equiv="refresh" content="0;url=([^"]*)">/.exec(html);
  return match && match[1].replace(/&quot;/g, '"').replace(/&lt;/g, '<').replace(/&gt;/g, '>').replace(/&amp;/g, '&');
}

// The opener may hand a file on disk over as its path.
let address = first.startsWith('/') ? pathToFileURL(first).href : first;
for (let hop = 0; hop < MAX_HOPS && address; hop += 1) {
  const url = new URL(address);
  let answer;
  try {
    if (url.protocol === 'file:') {
      const path = fileURLToPath(url);
      const { mode, uid } = statSync(path);
      const seen = { mode: mode & 0o777, folderMode: statSync(dirname(path)).mode & 0o777, uid };
      answer = { status: 200, headers: {}, text: readFileSync(path, 'utf8'), seen };
    }
    else if (url.protocol === 'http:' && url.hostname === '127.0.0.1') answer = await loopbackGet(url);
    else answer = await siteRequest(site, address);
  } catch (e) {
    appendFileSync(log, `${JSON.stringify({ address, error: String(e.message ?? e) })}\n`);
    break;
  }
  appendFileSync(log, `${JSON.stringify({ address, status: answer.status, text: answer.text, ...answer.seen })}\n`);
  const { location } = answer.headers;
  const refresh = answer.status === 200 ? refreshTarget(answer.text) : null;
  address = answer.status >= 300 && answer.status < 400 && location ? new URL(location, url).href : refresh ?? undefined;
}
