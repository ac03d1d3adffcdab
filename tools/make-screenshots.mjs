#!/usr/bin/env node
// Takes the store listing's screenshots (shell/desktop/screenshots/, named in the AppStream
// metainfo) of the test build against the fake site, on a virtual display of its own:
//   tools/make-screenshots.mjs        (after the build; needs Xvfb, xdotool and imagemagick)
import { join } from 'node:path';
import { startFakeSite } from '../tests/fake-site/site.mjs';
import {
  REPO, appWindow, evalUntil, makeEvalFifo, makeHome, screenshot, sleep, startApp, useDisplay, waitFor,
  writeSiteFile,
} from '../tests/e2e/app.mjs';

const OUT = join(REPO, 'shell/desktop/screenshots');
// What the page still draws after its last request (fonts, the chamber's entrance).
const SETTLE_MS = 3000;

const display = await useDisplay();
const site = await startFakeSite();
const siteFile = writeSiteFile(site.dir, site);

/** Runs the test build in a fresh home until `shoot` is done with its window. */
async function withApp(shoot) {
  const home = makeHome('omvara-screenshots-');
  const fifo = makeEvalFifo(home.dir);
  const app = startApp({
    name: 'omvara-test-build', home, display, env: { OMVARA_TEST_SITE: siteFile, OMVARA_TEST_EVAL: fifo },
  });
  try {
    await shoot({ id: await appWindow(display, app), fifo });
  } finally {
    await app.stop();
    home.remove();
  }
}

const wasRequested = (path) => site.log.some((entry) => entry.path === path);
const requested = (path) => waitFor(() => wasRequested(path), { what: `a request for ${path}` });

async function shot(id, name) {
  await sleep(SETTLE_MS);
  await screenshot(display, id, join(OUT, name));
  process.stdout.write(`${join(OUT, name)}\n`);
}

try {
  await withApp(async ({ id, fifo }) => {
    await requested('/portal');
    await evalUntil(fifo, "location.href = '/sadhna-chamber'", () => wasRequested('/vendor/js/sadhna-chamber.js'),
      { what: "the site's chamber page" });
    await shot(id, 'chamber.png');
  });
  // With the site down the splash page gives way to the built-in chamber.
  site.set({ up: false });
  await withApp(async ({ id }) => {
    await sleep(6000);
    await shot(id, 'offline-chamber.png');
  });
} finally {
  await site.close();
  await display.close();
}
