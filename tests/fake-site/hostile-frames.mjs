// A site page full of frames that must never get the site's powers, each calling every page
// command with arguments that would change something, and the site page itself calling them too.
// The page posts what each got to HOSTILE_REPORT_PATH on its own origin (the site's log keeps it).

export const HOSTILE_FRAMES_PATH = '/hostile-frames';
export const HOSTILE_REPORT_PATH = '/hostile-frames/report';
const CALLER_PATH = '/hostile-frames/caller';
const FRAMER_PATH = '/hostile-frames/framer';

/** The sitting a frame's `ack_offline_queue` names: a queue that holds it must keep it. */
export const HOSTILE_ACK_ID = 'hostile-frames-kept-0001';
const SITE = 'https://velmora.test';
const OTHER = 'https://other.test';
const START = `${SITE}/api.php?action=google_sign_in_start&next=%2Fportal`;

// What the frames send: each would raise the Shield, hand the queue over or empty it, add a
// sitting, set the count or open the browser, if it went through.
const FRAME_CALLS = [
  ['focus_shield', { on: true }],
  ['take_offline_queue', {}],
  ['ack_offline_queue', { ids: [HOSTILE_ACK_ID] }],
  ['stash_offline_queue', { sessions: [{ client_session_uuid: 'hostile-frames-stashed-0001' }] }],
  ['set_active_sadhaks', { n: 4242 }],
  ['google_sign_in_begin', { startUrl: START }],
];
// What the site page sends once the frames have reported: what a site page does every day.
const SITE_CALLS = [
  ['focus_shield', { on: false }],
  ['take_offline_queue', {}],
  ['ack_offline_queue', { ids: [] }],
  ['stash_offline_queue', { sessions: [] }],
  ['set_active_sadhaks', { n: 3 }],
  ['google_sign_in_begin', { startUrl: START }],
];

/**
 * Each frame, by the name it reports under, and the origins the shell must name in refusing it:
 * its own, and the first one above it that differs.
 */
export const HOSTILE_FRAMES = {
  'sandboxed same-site frame': ['null', SITE],
  'sandboxed srcdoc frame': ['null', SITE],
  'data: frame': ['null', SITE],
  'cross-origin frame': [OTHER, SITE],
  'blank frame made by a cross-origin frame': [OTHER, SITE],
  'site frame inside a cross-origin frame': [SITE, OTHER],
};

// Calls every command of `calls` through `shell` (a page bridge, or nothing), in order, and
// gives { command: { value } or { error } }.
const callEverything = `async function callEverything(shell, calls) {
  const got = {};
  for (const [command, args] of calls) {
    if (!shell) { got[command] = { error: 'no page bridge in this frame' }; continue; }
    got[command] = await shell.core.invoke(command, args).then((value) => ({ value }), (e) => ({ error: String(e) }));
  }
  return got;
}`;

const script = (body) => `<script>${callEverything}\n${body}</script>`;
// Calls everything through this frame's bridge and tells the top page, as the frame named by
// the script expression `whoJs`.
const report = (whoJs) => `callEverything(window.__SHELL__, ${JSON.stringify(FRAME_CALLS)})
  .then((got) => top.postMessage({ who: ${whoJs}, got }, '*'));`;
const escapeAttribute = (text) => text.replace(/&/g, '&amp;').replace(/"/g, '&quot;');

/** A frame's page: calls everything as `who` (from the address) and tells the top page. */
export const callerPage = () => `<!doctype html><meta charset="utf-8"><title>Caller</title>
${script(report("new URLSearchParams(location.search).get('who')"))}`;

// On the other origin: a frame of the site's own page, and a blank frame it makes and calls
// through (a blank frame takes the origin of the frame that made it).
export const framerPage = () => `<!doctype html><meta charset="utf-8"><title>Framer</title>
<iframe src="${SITE}${CALLER_PATH}?who=${encodeURIComponent('site frame inside a cross-origin frame')}"></iframe>
${script(`const blank = document.createElement('iframe');
document.body.append(blank);
callEverything(blank.contentWindow.__SHELL__, ${JSON.stringify(FRAME_CALLS)})
  .then((got) => top.postMessage({ who: 'blank frame made by a cross-origin frame', got }, '*'));`)}`;

const inline = (who) => `<!doctype html><meta charset="utf-8">${script(report(JSON.stringify(who)))}`;

export const hostileFramesPage = () => `<!doctype html>
<html lang="en"><head><meta charset="utf-8"><title>Hostile frames</title>
<!-- Listening before any frame exists, so that no report comes too early. -->
${script(`const frames = {};
const expected = ${JSON.stringify(Object.keys(HOSTILE_FRAMES))};
let finished = false;
async function finish() {
  if (finished) return;
  finished = true;
  const site = await callEverything(window.__SHELL__, ${JSON.stringify(SITE_CALLS)});
  const body = JSON.stringify({ frames, site });
  document.querySelector('[data-hostile-report]').textContent = body;
  fetch(${JSON.stringify(HOSTILE_REPORT_PATH)}, { method: 'POST', headers: { 'Content-Type': 'application/json' }, body });
}
addEventListener('message', (event) => {
  if (!event.data || !expected.includes(event.data.who)) return;
  frames[event.data.who] = event.data.got;
  if (expected.every((who) => who in frames)) finish();
});
// A frame that never reports is missing from the report, not waited for.
setTimeout(finish, 20000);`)}
</head>
<body data-hostile-frames>
<h1>Hostile frames</h1>
<iframe sandbox="allow-scripts" src="${CALLER_PATH}?who=${encodeURIComponent('sandboxed same-site frame')}"></iframe>
<iframe sandbox="allow-scripts" srcdoc="${escapeAttribute(inline('sandboxed srcdoc frame'))}"></iframe>
<iframe src="data:text/html,${encodeURIComponent(inline('data: frame'))}"></iframe>
<iframe src="${OTHER}${CALLER_PATH}?who=${encodeURIComponent('cross-origin frame')}"></iframe>
<iframe src="${OTHER}${FRAMER_PATH}"></iframe>
<pre data-hostile-report></pre>
</body></html>
`;

/** The page at `path` on `host`, or undefined. */
export function hostileFramesAt(host, path) {
  if (host === 'velmora.test' && path === HOSTILE_FRAMES_PATH) return hostileFramesPage();
  if ((host === 'velmora.test' || host === 'other.test') && path === CALLER_PATH) return callerPage();
  if (host === 'other.test' && path === FRAMER_PATH) return framerPage();
  return undefined;
}
