// Frames inside a site page that must never get the site's powers, in the real app: the fake
// site's hostile-frames page has sandboxed, srcdoc, data:, cross-origin and blank frames call
// every page command with arguments that would change something, then calls them itself.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { chmodSync, existsSync, mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { HOSTILE_ACK_ID, HOSTILE_FRAMES, HOSTILE_FRAMES_PATH, HOSTILE_REPORT_PATH } from '../fake-site/hostile-frames.mjs';
import { APP_ID, appWindow, evalUntil, installIdleBrowser, readQueue, waitFor } from './app.mjs';
import { useTestBuild } from './with-site.mjs';

const SITE = 'https://velmora.test';
const COMMANDS = ['focus_shield', 'take_offline_queue', 'ack_offline_queue', 'stash_offline_queue',
  'set_active_sadhaks', 'google_sign_in_begin'];
const KEPT = { client_session_uuid: HOSTILE_ACK_ID, duration_minutes: 20, started_at: '2026-01-02T03:04:05Z' };

const bed = useTestBuild('omvara-hostile-frames-');

const refusal = (command, origin, framer) => ({
  error: `command \`${command}\` is not allowed on window \`main\` for origin \`${origin}\`${framer ? ` inside \`${framer}\`` : ''}`,
});

test('no frame inside a site page gets the site\'s powers, while the site page keeps them', async () => {
  const { site, display } = bed;
  const journey = bed.home();
  const { home, fifo } = journey;
  // A kept sitting that a frame's ack would remove, the member's Shield programs that a frame's
  // raise would run (each notes its name), and a browser that a frame's sign-in would open.
  mkdirSync(home.dataDir, { recursive: true });
  writeFileSync(home.queueFile, JSON.stringify([KEPT]));
  const shieldRuns = join(home.dir, 'shield.log');
  const programs = join(home.env.XDG_CONFIG_HOME, APP_ID);
  mkdirSync(programs, { recursive: true });
  for (const name of ['Omvara Focus On', 'Omvara Focus Off']) {
    writeFileSync(join(programs, name), `#!/bin/sh\necho "\${0##*/}" >> '${shieldRuns}'\n`);
    chmodSync(join(programs, name), 0o755);
  }
  const handed = join(home.dir, 'handed.log');
  installIdleBrowser(home, handed);

  const app = bed.start(journey);
  await appWindow(display, app);
  await waitFor(() => site.log.some((e) => e.path === '/portal'), { what: `the splash to reach the site\n${app.output()}` });
  const reported = () => site.log.find((e) => e.path === HOSTILE_REPORT_PATH);
  await evalUntil(fifo, `if (location.pathname !== '${HOSTILE_FRAMES_PATH}') location.href = '${HOSTILE_FRAMES_PATH}'`,
    reported, { what: `the hostile-frames page's report\n${app.output()}` });
  const { frames, site: top } = reported().body;

  for (const [who, [origin, framer]] of Object.entries(HOSTILE_FRAMES)) {
    assert.deepEqual(frames[who], Object.fromEntries(COMMANDS.map((c) => [c, refusal(c, origin, framer)])), who);
  }

  // The site page, called after every frame: the queue still holds the kept sitting alone (no
  // frame acked or stashed), and its own sign-in is the one that reached the browser.
  assert.deepEqual(top.take_offline_queue, { value: [KEPT] });
  assert.deepEqual(top.stash_offline_queue, refusal('stash_offline_queue', SITE));
  for (const command of ['focus_shield', 'ack_offline_queue', 'set_active_sadhaks']) {
    assert.ok('value' in top[command], `${command}: ${JSON.stringify(top[command])}`);
  }
  assert.equal(typeof top.google_sign_in_begin.value, 'number', JSON.stringify(top.google_sign_in_begin));
  const addresses = await waitFor(() => existsSync(handed) && readFileSync(handed, 'utf8').split('\n').filter(Boolean),
    { what: 'the browser to be handed the site page\'s sign-in' });
  assert.equal(addresses.length, 1, addresses.join('\n'));
  assert.deepEqual(readQueue(home), [KEPT]);
  // The site page's lower runs the member's program; no frame's raise ran one before it.
  const runs = await waitFor(() => existsSync(shieldRuns) && readFileSync(shieldRuns, 'utf8').split('\n').filter(Boolean),
    { what: 'the site page\'s lower to run "Omvara Focus Off"' });
  assert.deepEqual(runs, ['Omvara Focus Off']);
});
