// The test build of the app against an in-process fake site, on a display and a desktop (session
// bus with a tray host) of the test file's own: hooks that set them up once and tear everything
// down, and starts of the app, each with a temporary home and the FIFO through which the test
// drives the app's page.
import { after, before } from 'node:test';
import { mkdtempSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { startFakeSite } from '../fake-site/site.mjs';
import { makeEvalFifo, makeHome, startApp, useDisplay, writeSiteFile } from './app.mjs';
import { closeAll, useDesktop } from './desktop.mjs';

/**
 * A display, a desktop whose files go in a new scratch folder named from `prefix`, and the fake
 * site with the test build's site file: { display, desktop, site, siteFile, scratch }, for
 * `closeAll`. If a step fails, what the steps before it made is closed again.
 */
export async function openSiteDesktop(prefix) {
  const bed = { scratch: mkdtempSync(join(tmpdir(), prefix)) };
  try {
    bed.display = await useDisplay();
    bed.desktop = await useDesktop(bed.scratch);
    bed.site = await startFakeSite();
    bed.siteFile = writeSiteFile(bed.site.dir, bed.site);
    return bed;
  } catch (error) {
    await closeAll(bed);
    throw error;
  }
}

/** Call at the top of a test file; `display`, `site` and `siteFile` are set once its tests run. */
export function useTestBuild(homePrefix) {
  const bed = { display: undefined, site: undefined, siteFile: undefined };
  const started = [];
  const homes = [];

  before(async () => Object.assign(bed, await openSiteDesktop(homePrefix)));

  after(async () => {
    await Promise.all(started.map((app) => app.stop()));
    for (const h of homes) h.remove();
    await closeAll(bed);
  });

  /** A temporary home, removed after the file's tests, with its FIFO: { home, fifo }. */
  bed.home = () => {
    const home = makeHome(homePrefix);
    homes.push(home);
    return { home, fifo: makeEvalFifo(home.dir) };
  };

  /** Starts the test build in `home`, pointed at the fake site and reading `fifo`, with `env`. */
  bed.start = ({ home, fifo, env = {} }) => {
    const app = startApp({
      name: 'omvara-test-build', home, display: bed.display,
      env: { ...bed.desktop.env, ...env, OMVARA_TEST_SITE: bed.siteFile, OMVARA_TEST_EVAL: fifo },
    });
    started.push(app);
    return app;
  };

  return bed;
}
