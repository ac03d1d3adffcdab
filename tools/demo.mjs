#!/usr/bin/env node
// The online app in one command, after the build: the fake sanctuary site on loopback and the
// app's test build pointed at it, on this desktop, with a home of its own. Control+C ends both
// and removes what they wrote.
//
//   tools/demo.mjs [--build <build folder>]
//
// The app runs from a release folder of its own, so "Check for Updates..." in its tray menu
// finds a newer release (signed with a key made for this run), installs it and restarts. Its first
// line of output is the fake site's address line (as tests/fake-site/main.mjs prints it), so a site
// developer can put their own pages on it and watch them in the app.
import { execFileSync, spawn } from 'node:child_process';
import { copyFileSync, cpSync, existsSync, mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import { basename, join, resolve } from 'node:path';
import { parseArgs } from 'node:util';
import { startFakeSite } from '../tests/fake-site/site.mjs';
import { REPO, installStandInBrowser, makeHome, stopApp } from '../tests/e2e/app.mjs';

const TEST_BINARY = 'omvara-test-build';
// The same test build saying it is a patch version higher: the release the demo's site offers.
const NEXT_BINARY = 'omvara-test-build-next';

function fail(message) {
  process.stderr.write(`demo: ${message}\n`);
  process.exit(2);
}

const { values } = parseArgs({ options: { build: { type: 'string', default: join(REPO, 'build') } } });
const binary = join(resolve(values.build), TEST_BINARY);
const nextBinary = join(resolve(values.build), NEXT_BINARY);
for (const [file, target] of [[binary, TEST_BINARY], [nextBinary, NEXT_BINARY]]) {
  if (!existsSync(file)) fail(`${file} is missing: build it first (cmake --build build --target ${target})`);
}
if (!process.env.DISPLAY && !process.env.WAYLAND_DISPLAY) fail('needs a desktop session (DISPLAY or WAYLAND_DISPLAY)');
try {
  execFileSync('minisign', ['-v'], { stdio: 'pipe' });
} catch {
  fail('needs minisign, which signs the offered release (tools/install-deps.sh --tests)');
}

const version = /project\(omvara VERSION (\d+)\.(\d+)\.(\d+)/.exec(readFileSync(join(REPO, 'CMakeLists.txt'), 'utf8'));
if (!version) fail('no project version in CMakeLists.txt');
const current = version.slice(1, 4).join('.');
const next = `${version[1]}.${version[2]}.${Number(version[3]) + 1}`;

const home = makeHome('omvara-demo-');
// A runtime folder of its own too, so that the demo leaves nothing in the member's.
const runtimeDir = join(home.dir, 'runtime');
mkdirSync(runtimeDir, { mode: 0o700 });
let site;
let app;

/**
 * A release folder of the test build (under the product's name, as the release tool wants it), as
 * a member unpacks one, and a newer release of it on the site.
 */
function offerUpdate() {
  const root = join(home.dir, 'apps/omvara');
  const executable = join(root, 'bin/omvara');
  mkdirSync(join(root, 'bin'), { recursive: true });
  copyFileSync(binary, executable);
  writeFileSync(join(root, '.omvara-release'), `${current}\n`);
  const key = { secret: join(home.dir, 'release.key'), public: join(home.dir, 'release.pub') };
  execFileSync('minisign', ['-G', '-W', '-p', key.public, '-s', key.secret], { stdio: 'pipe' });
  const dist = join(home.dir, 'dist');
  // The offered release is this tree with the next version's binary, and saying so where the
  // release tool reads it; once installed, no check offers it again.
  const nextTree = join(home.dir, 'next/omvara');
  mkdirSync(join(nextTree, 'share/omvara'), { recursive: true });
  cpSync(root, nextTree, { recursive: true });
  copyFileSync(nextBinary, join(nextTree, 'bin/omvara'));
  writeFileSync(join(nextTree, 'share/omvara/version'), `${next}\n`);
  execFileSync(join(REPO, 'tools/make-release.sh'), [
    '--tree', nextTree, '--version', next, '--key', key.secret, '--url', 'https://velmora.test/releases/', '--out', dist,
  ], { stdio: 'pipe' });
  const manifest = JSON.parse(readFileSync(join(dist, 'manifest.json'), 'utf8'));
  const archive = basename(Object.values(manifest.platforms)[0].url);
  site.putRelease(archive, readFileSync(join(dist, archive)));
  site.set({ updateManifest: manifest });
  return { executable, publicKey: readFileSync(key.public).toString('base64') };
}

let stopping;
function shutDown(code) {
  stopping ??= (async () => {
    if (app) await stopApp(app);
    await site?.close();
    home.remove();
    process.exit(code);
  })();
  return stopping;
}
process.on('SIGINT', () => shutDown(0));
process.on('SIGTERM', () => shutDown(0));
process.on('SIGHUP', () => shutDown(0));

try {
  const siteDir = join(home.dir, 'site');
  mkdirSync(siteDir);
  site = await startFakeSite({ dir: siteDir });
  const release = offerUpdate();
  const siteFile = join(site.dir, 'site.json');
  const address = {
    proxyPort: site.proxyPort, httpsPort: site.httpsPort, controlPort: site.controlPort, certPath: site.certPath,
  };
  writeFileSync(siteFile, JSON.stringify({ ...address, updaterPublicKey: release.publicKey }));
  process.stdout.write(`${JSON.stringify({ ...address, pid: process.pid })}\n`);
  installStandInBrowser(home, { siteFile, log: join(home.dir, 'browser.log') });

  const child = spawn(release.executable, [], {
    cwd: home.dir,
    detached: true, // its own process group, so its WebKit helpers end with it
    stdio: ['ignore', 'inherit', 'inherit'],
    env: { ...process.env, ...home.env, XDG_RUNTIME_DIR: runtimeDir, OMVARA_TEST_SITE: siteFile },
  });
  const exited = new Promise((res) => child.once('exit', (code, signal) => res({ code, signal })));
  app = { pid: child.pid, exited };
  const control = `http://127.0.0.1:${site.controlPort}`;
  process.stdout.write(`
Omvara's test build (process group ${child.pid}) runs against the fake sanctuary site
https://velmora.test, with a home of its own in ${home.dir}.
  - The window opens on the site's portal; its links lead to the site's chamber and to sign-in
    (the stand-in browser of the tests plays Google and your browser).
  - The tray menu shows how many members meditate now; change the number with
      curl -X POST ${control}/state -d '{"activeSadhaks":12}'
  - "Check for Updates..." in the tray menu finds version ${next}, installs it and restarts.
  - The site's control port (tests/fake-site/README.md): ${control}, e.g. your own page with
      curl -X PUT '${control}/page?host=velmora.test&path=/portal' --data-binary @page.html
Control+C stops the app and the site.
`);
  exited.then(() => shutDown(0)); // Quit from the tray ends the demo too
} catch (e) {
  process.stderr.write(`demo: ${e.message ?? e}\n`);
  await shutDown(1);
}
