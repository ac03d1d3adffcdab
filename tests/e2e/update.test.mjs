// Updates from the tray, against the fake site over HTTPS: the check's answers and their texts,
// the Focus Shield holding them back, refused releases, a slow site given up within the updater's
// limits (cut to seconds for the test), and a signed release installed into a
// copy of a real install folder and restarted into. Real test build run from that folder, real
// minisign signatures, archives cut by the release tool, private session bus.
import { after, afterEach, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync, spawnSync } from 'node:child_process';
import {
  copyFileSync, cpSync, mkdirSync, mkdtempSync, readFileSync, readdirSync, statSync, writeFileSync,
} from 'node:fs';
import { tmpdir } from 'node:os';
import { basename, join, relative } from 'node:path';
import { ENDLESS_RELEASE, TRICKLING_RELEASE, startFakeSite } from '../fake-site/site.mjs';
import {
  BUILD, REPO, appWindow, binary, evalInApp, exitWithin, makeEvalFifo, makeHome,
  sleep, startApp, useDisplay, waitFor,
} from './app.mjs';
import { closeAll, endTestApps, useDesktop } from './desktop.mjs';

const CHECK = 'Check for Updates...';
const ARCH = process.arch === 'arm64' ? 'aarch64' : 'x86_64';
const TEST_BINARY = 'bin/omvara-test-build';
// The updater's limits for tests of a slow site: what takes minutes in the product takes seconds.
const HURRIED = {
  check: { deadlineMs: 3000 },
  download: { deadlineMs: 20000, floorBytesPerSecond: 1024, floorWindowMs: 3000 },
};
const UP_TO_DATE = { title: 'Omvara is up to date', body: 'You have the latest version (1.1.0). PRNM \u{1F64F}' };
const CHECK_FAILED = { title: 'Omvara', body: "Couldn't check for updates (offline?). Your sadhna works offline all the same." };
const UPDATING = { title: 'Updating Omvara', body: 'Version 1.2.0 is downloading; Omvara restarts when it is ready. PRNM \u{1F64F}' };
const ALREADY_CHECKING = { title: 'Omvara', body: 'An update check is already under way; Omvara tells you when it ends.' };
const installFailed = (reason) => ({
  title: 'Omvara',
  body: `The update couldn't be installed just now (${reason}). Please try again later, or download it from velmora.test/apps.`,
});

let display;
let desktop;
let site;
let scratch;
let siteFile;
let hurriedSiteFile; // the same site, with the updater's limits cut to seconds
let installed; // the release the app runs from: { archivePath }
let next; // the newer release, version 1.2.0
const started = [];
const homes = [];

function minisignKey(name) {
  const key = { secret: join(scratch, `${name}.key`), public: join(scratch, `${name}.pub`) };
  execFileSync('minisign', ['-G', '-W', '-p', key.public, '-s', key.secret], { stdio: 'pipe' });
  return key;
}

/** The release tool on an installed tree, with `--version` when given: { archivePath, name, manifest }. */
function cutRelease(tree, version, key) {
  const out = mkdtempSync(join(scratch, 'dist-'));
  execFileSync(join(REPO, 'tools/make-release.sh'), [
    '--tree', tree, ...(version ? ['--version', version] : []), '--key', key.secret,
    '--url', 'https://velmora.test/releases/', '--out', out,
  ], { stdio: 'pipe' });
  const manifest = JSON.parse(readFileSync(join(out, 'manifest.json'), 'utf8'));
  const [entry] = Object.values(manifest.platforms);
  const name = basename(entry.url);
  return { archivePath: join(out, name), name, manifest };
}

/** A signed archive of the tree as Python's tarfile writes it, with `extra` entries by name. */
function craftedRelease(tree, extra, key) {
  const archivePath = join(mkdtempSync(join(scratch, 'crafted-')), 'crafted.tar.gz');
  execFileSync('/usr/bin/python3', ['-c', `
import io, sys, tarfile
with tarfile.open(sys.argv[1], "w:gz") as archive:
    archive.add(sys.argv[2], arcname="omvara")
    for name in sys.argv[3:]:
        data = b"escaped"
        info = tarfile.TarInfo(name)
        info.size = len(data)
        archive.addfile(info, io.BytesIO(data))
`, archivePath, tree, ...extra]);
  execFileSync('minisign', ['-S', '-s', key.secret, '-m', archivePath, '-x', `${archivePath}.minisig`, '-t', `omvara 1.2.0 linux-${ARCH}`], { stdio: 'pipe' });
  return archivePath;
}

function manifestFor(version, name, signatureFile) {
  return {
    version: `v${version}`,
    pub_date: '2025-03-01T06:00:00Z',
    platforms: {
      [`linux-${ARCH}`]: { url: `https://velmora.test/releases/${name}`, signature: readFileSync(signatureFile).toString('base64') },
    },
  };
}

/** Serves the archive at `archivePath` with the manifest the endpoint answers. */
function offer(archivePath, { version = '1.2.0', signatureFile = `${archivePath}.minisig` } = {}) {
  const name = basename(archivePath);
  site.putRelease(name, readFileSync(archivePath));
  site.set({ updateManifest: manifestFor(version, name, signatureFile) });
}

/** Every file and folder below `root`, with the files' bytes, to see that nothing changed. */
function treeOf(root) {
  const entries = {};
  const walk = (dir) => {
    for (const name of readdirSync(dir).sort()) {
      const path = join(dir, name);
      const stats = statSync(path);
      entries[relative(root, path)] = stats.isDirectory() ? '/' : readFileSync(path).toString('base64');
      if (stats.isDirectory()) walk(path);
    }
  };
  walk(root);
  return entries;
}

/** A fresh copy of the installed release, unpacked as a member would: the app's folder. */
function installCopy() {
  const apps = mkdtempSync(join(scratch, 'apps-'));
  execFileSync('tar', ['-xzf', installed.archivePath, '-C', apps]);
  return { apps, root: join(apps, 'omvara') };
}

before(async () => {
  scratch = mkdtempSync(join(tmpdir(), 'omvara-update-'));
  display = await useDisplay();
  desktop = await useDesktop(scratch);
  site = await startFakeSite();
  const publisher = minisignKey('publisher');
  siteFile = join(scratch, 'site.json');
  const siteJson = {
    proxyPort: site.proxyPort, httpsPort: site.httpsPort, controlPort: site.controlPort, certPath: site.certPath,
    updaterPublicKey: readFileSync(publisher.public).toString('base64'),
  };
  writeFileSync(siteFile, JSON.stringify(siteJson));
  hurriedSiteFile = join(scratch, 'hurried-site.json');
  writeFileSync(hurriedSiteFile, JSON.stringify({ ...siteJson, updaterLimits: HURRIED }));
  // A real install, with the test build beside the product, cut into a release by the tool.
  const tree = join(scratch, 'tree');
  execFileSync('cmake', ['--install', BUILD, '--prefix', tree], { stdio: 'pipe' });
  copyFileSync(binary('omvara-test-build'), join(tree, TEST_BINARY));
  installed = cutRelease(tree, null, publisher);
  // The next version: the same tree, whose test binary only tells which version it is.
  const nextTree = join(scratch, 'next-tree');
  cpSync(tree, nextTree, { recursive: true });
  writeFileSync(join(nextTree, TEST_BINARY), '#!/bin/sh\necho 1.2.0 > "$HOME/restarted-into"\n', { mode: 0o755 });
  writeFileSync(join(nextTree, 'share/omvara/version'), '1.2.0\n');
  next = { ...cutRelease(nextTree, '1.2.0', publisher), tree: nextTree, publisher };
});

afterEach(() => endTestApps(started, homes, site));
after(() => closeAll({ site, desktop, display, scratch }));

/**
 * The test build started from the install copy's own folder (or `path`), on the private bus, with
 * the site file `site` (else the usual one); `prepare(home)` runs before it starts.
 */
async function start(copy = installCopy(), {
  path = join(copy.root, TEST_BINARY), site: file = siteFile, prepare = () => {},
} = {}) {
  const home = makeHome('omvara-update-');
  homes.push(home);
  prepare(home);
  const fifo = makeEvalFifo(home.dir);
  const since = desktop.log().length;
  const app = startApp({
    path, home, display,
    env: { ...desktop.env, OMVARA_TEST_SITE: file, OMVARA_TEST_EVAL: fifo },
  });
  started.push(app);
  await appWindow(display, app);
  const item = await desktop.trayItem(since);
  return { ...copy, app, home, fifo, item };
}

const notifications = (since) => desktop.log().slice(since)
  .filter((e) => e.event === 'notification').map(({ title, body }) => ({ title, body }));

/** Chooses "Check for Updates..." and waits for `expected`, the notifications it brings. */
async function check(ctx, expected) {
  const since = desktop.log().length;
  await desktop.click(ctx.item, CHECK);
  const shown = await waitFor(() => notifications(since).length >= expected.length && notifications(since),
    { what: `notifications ${JSON.stringify(expected)}\n${ctx.app.output()}` });
  assert.deepEqual(shown, expected);
}

/**
 * Raises or lowers the Focus Shield from the page, as a sitting does, and waits until it has: the
 * page then asks the site for a tagged address. Sent again while the splash page moves on.
 */
async function shield(ctx, on) {
  const tag = `shield-${on}-${Date.now()}`;
  await waitFor(async () => {
    evalInApp(ctx.fifo, `__SHELL__.core.invoke('focus_shield', {on: ${on}})
      .then(() => fetch('https://velmora.test/api.php?action=health&${tag}'))`);
    await sleep(300);
    return site.log.some((e) => e.path.endsWith(tag));
  }, { what: `the Shield ${on}` });
}

const updateRequests = () => site.log.filter((e) => e.path.startsWith('/api.php?action=desktop_update'));

describe('the check', () => {
  test('204, the same version, 404, 500 and no network each give their text', async () => {
    const ctx = await start();
    await check(ctx, [UP_TO_DATE]);
    const [request] = updateRequests();
    assert.equal(request.path, `/api.php?action=desktop_update&target=linux&arch=${ARCH}&current_version=1.1.0`);
    assert.equal(request.headers.accept, 'application/json');

    site.set({ updateManifest: { version: 'v1.1.0', url: 'https://velmora.test/releases/x.tar.gz', signature: 'eA==' } });
    await check(ctx, [UP_TO_DATE]);
    for (const status of [404, 500]) {
      site.set({ updateStatus: status });
      await check(ctx, [CHECK_FAILED]);
    }
    site.set({ updateStatus: null, up: false });
    await check(ctx, [CHECK_FAILED]);
    assert.equal(updateRequests().length, 4, 'the offline check reached no server');
  });

  test('while the Shield is raised nothing is shown, yet the check runs; lowered, texts show again', async () => {
    const ctx = await start();
    await shield(ctx, true);
    const since = desktop.log().length;
    // A click starts a check only once the one before has ended: a second request to the site
    // means the first check is over, its text decided while the Shield was up.
    await waitFor(async () => {
      await desktop.click(ctx.item, CHECK);
      return updateRequests().length >= 2;
    }, { what: 'two checks to reach the site' });
    assert.deepEqual(notifications(since), []);
    await shield(ctx, false);
    // The last check started while raised may still run: a click meanwhile only says so.
    const shown = await waitFor(async () => {
      await desktop.click(ctx.item, CHECK);
      const told = notifications(since).filter((n) => n.body !== ALREADY_CHECKING.body);
      return told.length && told;
    }, { what: 'a check with the Shield lowered' });
    assert.deepEqual(shown[0], UP_TO_DATE);
  });
});

describe('the install', () => {
  test('a signed newer release is downloaded, verified, installed in place and restarted into', async () => {
    const ctx = await start();
    // Served as the release tool cut it: its archive and its manifest.
    site.putRelease(next.name, readFileSync(next.archivePath));
    site.set({ updateManifest: next.manifest });
    await check(ctx, [UPDATING]);
    const { code, signal } = await exitWithin(ctx.app, 60000);
    assert.deepEqual({ code, signal }, { code: 0, signal: null }, ctx.app.output());
    // The process that was started ran the new binary in its own place, with its environment.
    assert.equal(readFileSync(join(ctx.home.dir, 'restarted-into'), 'utf8'), '1.2.0\n');
    const expected = mkdtempSync(join(scratch, 'expected-'));
    execFileSync('tar', ['-xzf', next.archivePath, '-C', expected]);
    assert.deepEqual(treeOf(ctx.root), treeOf(join(expected, 'omvara')));
    assert.deepEqual(readdirSync(ctx.apps), ['omvara'], 'staging and old folders are gone');
    const download = site.log.find((e) => e.path.startsWith('/releases/'));
    assert.equal(download.headers.accept, 'application/octet-stream');
  });

  test('with the Shield raised the release is installed and restarted into without a word', async () => {
    const ctx = await start();
    await shield(ctx, true);
    offer(next.archivePath);
    const since = desktop.log().length;
    await desktop.click(ctx.item, CHECK);
    await exitWithin(ctx.app, 60000);
    assert.equal(readFileSync(join(ctx.home.dir, 'restarted-into'), 'utf8'), '1.2.0\n');
    assert.deepEqual(notifications(since), []);
  });

  test("another key's signature, a tampered archive and a ../ entry are refused with nothing changed", async () => {
    const ctx = await start();
    const before = treeOf(ctx.apps);
    const stranger = minisignKey('stranger');
    const strangers = join(scratch, 'stranger.minisig');
    execFileSync('minisign', ['-S', '-s', stranger.secret, '-m', next.archivePath, '-x', strangers], { stdio: 'pipe' });
    const tampered = join(scratch, 'tampered.tar.gz');
    const bytes = readFileSync(next.archivePath);
    bytes[bytes.length >> 1] ^= 1;
    writeFileSync(tampered, bytes);
    const escaping = craftedRelease(next.tree, ['omvara/../../escaped'], next.publisher);
    // A signature by an unknown key is refused before a byte is downloaded, so before "Updating".
    const cases = [
      ['signed with another key', () => offer(next.archivePath, { signatureFile: strangers }),
        [installFailed('it is not signed with a release key this app trusts')]],
      ['tampered after signing', () => offer(tampered, { signatureFile: `${next.archivePath}.minisig` }),
        [UPDATING, installFailed('its signature does not match the download')]],
      ['a ../ entry, rightly signed', () => offer(escaping),
        [UPDATING, installFailed('it could not be put in place')]],
    ];
    for (const [name, serve, expected] of cases) {
      serve();
      await check(ctx, expected);
      assert.deepEqual(treeOf(ctx.apps), before, name);
      assert.ok(ctx.app.running(), name);
    }
  });
});

describe('what a release must be to be taken', () => {
  const releaseRequests = () => site.log.filter((e) => e.path.startsWith('/releases/'));

  test('an old signed release offered as new is not taken: up to date, nothing fetched or changed', async () => {
    const ctx = await start();
    const before = treeOf(ctx.apps);
    // The running release itself, genuinely signed as 1.1.0, in a manifest that calls it 1.2.0.
    offer(installed.archivePath);
    await check(ctx, [UP_TO_DATE]);
    assert.deepEqual(releaseRequests(), []);
    assert.deepEqual(treeOf(ctx.apps), before);
    assert.match(ctx.app.output(), /offered as 1\.2\.0 but signed as 1\.1\.0/);
  });

  test('a release below the highest version this install has run is not taken', async () => {
    const ctx = await start(installCopy(), {
      prepare: (home) => {
        mkdirSync(home.dataDir, { recursive: true });
        writeFileSync(join(home.dataDir, 'highest_version_run'), '1.3.0\n');
      },
    });
    offer(next.archivePath);
    await check(ctx, [UP_TO_DATE]);
    assert.deepEqual(releaseRequests(), []);
    assert.equal(readFileSync(join(ctx.home.dataDir, 'highest_version_run'), 'utf8'), '1.3.0\n');
  });

  test('a record of the highest version run that cannot be read takes no release and is kept', async () => {
    // Root reads a file of mode 000; nobody reads a folder as a file.
    const ctx = await start(installCopy(), {
      prepare: (home) => mkdirSync(join(home.dataDir, 'highest_version_run'), { recursive: true }),
    });
    offer(next.archivePath);
    await check(ctx, [CHECK_FAILED]);
    assert.deepEqual(releaseRequests(), []);
    assert.ok(statSync(join(ctx.home.dataDir, 'highest_version_run')).isDirectory());
    assert.match(ctx.app.output(), /highest_version_run, cannot be read: .*; it is left as it is/);
  });

  test('an endless archive stops at its declared size, and no partial file stays', async () => {
    const ctx = await start();
    const before = treeOf(ctx.apps);
    const manifest = manifestFor('1.2.0', 'endless.tar.gz', `${next.archivePath}.minisig`);
    manifest.platforms[`linux-${ARCH}`].size = 1 << 20;
    site.set({ updateManifest: manifest });
    await check(ctx, [UPDATING, installFailed('the download was larger than the release')]);
    assert.deepEqual(releaseRequests().map((e) => e.path), [ENDLESS_RELEASE]);
    assert.deepEqual(treeOf(ctx.apps), before, 'no .omvara-download-* file beside the folder');
    assert.ok(ctx.app.running());
  });

  test('TERM during a stalled download ends the app at once with 0: nothing swapped, no partial file', async () => {
    const ctx = await start();
    const before = treeOf(ctx.apps);
    site.set({ updateManifest: manifestFor('1.2.0', 'stalled.tar.gz', `${next.archivePath}.minisig`) });
    await check(ctx, [UPDATING]);
    await waitFor(() => releaseRequests().length, { what: `the download to start\n${ctx.app.output()}` });
    await sleep(500); // into the stall
    process.kill(ctx.app.pid, 'SIGTERM');
    const { code, signal } = await exitWithin(ctx.app, 10000);
    assert.deepEqual({ code, signal }, { code: 0, signal: null }, ctx.app.output());
    assert.deepEqual(treeOf(ctx.apps), before, 'the folder as it was, no .omvara-download-* beside it');
  });

  test('a copy that is no release folder says how it updates, and downloads nothing', async () => {
    const ctx = await start(installCopy(), { path: binary('omvara-test-build') });
    offer(next.archivePath);
    await check(ctx, [{
      title: 'Omvara',
      body: 'Version 1.2.0 is available. This Omvara was not installed from a release folder, so it cannot '
        + 'replace itself: install the new version from velmora.test/apps. PRNM \u{1F64F}',
    }]);
    assert.deepEqual(releaseRequests(), []);
  });
});

describe('a slow site', () => {
  test('a check the site never answers ends at its deadline; a click meanwhile hears one is under way', async () => {
    const ctx = await start(installCopy(), { site: hurriedSiteFile });
    site.set({ hang: true });
    const since = desktop.log().length;
    const clicked = Date.now();
    await desktop.click(ctx.item, CHECK);
    await desktop.click(ctx.item, CHECK);
    const shown = await waitFor(() => notifications(since).length >= 2 && notifications(since),
      { what: `the check to end\n${ctx.app.output()}` });
    assert.deepEqual(shown, [ALREADY_CHECKING, CHECK_FAILED]);
    assert.ok(Date.now() - clicked >= HURRIED.check.deadlineMs, 'waited out its deadline, not less');
  });

  test('an archive that trickles in is given up, sized or not, and its partial file goes', async () => {
    const ctx = await start(installCopy(), { site: hurriedSiteFile });
    const before = treeOf(ctx.apps);
    const partials = () => readdirSync(ctx.apps).filter((name) => name.startsWith('.omvara-download-'));
    for (const size of [null, 1 << 20]) {
      const manifest = manifestFor('1.2.0', basename(TRICKLING_RELEASE), `${next.archivePath}.minisig`);
      if (size) manifest.platforms[`linux-${ARCH}`].size = size;
      site.set({ updateManifest: manifest });
      const since = desktop.log().length;
      await desktop.click(ctx.item, CHECK);
      await waitFor(() => partials().length, { what: `the partial file (size ${size})\n${ctx.app.output()}` });
      await desktop.click(ctx.item, CHECK);
      const shown = await waitFor(() => notifications(since).length >= 3 && notifications(since),
        { what: `the download to be given up (size ${size})\n${ctx.app.output()}` });
      assert.deepEqual(shown, [UPDATING, ALREADY_CHECKING, installFailed('the download was too slow')], `size ${size}`);
      assert.deepEqual(treeOf(ctx.apps), before, `no .omvara-download-* file stays (size ${size})`);
    }
    assert.equal(site.log.filter((e) => e.path === TRICKLING_RELEASE).length, 2, 'one download a check');
    assert.match(ctx.app.output(), /download given up: under 1024 bytes a second over 3 s/);
    assert.ok(ctx.app.running());
  });
});

describe('the release tool', () => {
  const tool = join(REPO, 'tools/make-release.sh');
  const runTool = (args) => spawnSync(tool, args, { encoding: 'utf8' });

  test('--help prints its usage on stdout and succeeds', () => {
    const { status, stdout, stderr } = runTool(['--help']);
    assert.equal(status, 0);
    assert.match(stdout, /^Cuts a Linux release/);
    assert.equal(stderr, '');
  });

  test('refuses a --version other than the one the tree was built as', () => {
    const out = mkdtempSync(join(scratch, 'refused-'));
    const tree = join(scratch, 'tree');
    const { status, stderr } = runTool(['--tree', tree, '--version', '1.2.0', '--key', next.publisher.secret,
      '--url', 'https://velmora.test/releases/', '--out', out]);
    assert.equal(status, 2);
    assert.equal(stderr, 'make-release: --version 1.2.0 differs from the version the tree was built as, 1.1.0\n');
    assert.deepEqual(readdirSync(out), []);
  });

  test('without --version it takes the built version, and signs it with the platform', () => {
    assert.equal(installed.manifest.version, '1.1.0');
    const signature = readFileSync(`${installed.archivePath}.minisig`, 'utf8');
    assert.match(signature, new RegExp(`^trusted comment: omvara 1\\.1\\.0 linux-${ARCH}$`, 'm'));
    const [entry] = Object.values(installed.manifest.platforms);
    assert.equal(entry.size, statSync(installed.archivePath).size);
  });
});

describe('the Debian package', () => {
  test('cpack -G DEB packs the installed tree under /usr with the libraries it needs', () => {
    const out = mkdtempSync(join(scratch, 'deb-'));
    execFileSync('cpack', ['-G', 'DEB', '-B', out, '--config', join(BUILD, 'CPackConfig.cmake')], { stdio: 'pipe' });
    const [deb] = readdirSync(out).filter((f) => f.endsWith('.deb'));
    assert.equal(deb, `omvara_1.1.0-1_${ARCH === 'x86_64' ? 'amd64' : 'arm64'}.deb`); // with its Debian revision
    const files = execFileSync('dpkg-deb', ['-c', join(out, deb)], { encoding: 'utf8' });
    for (const file of ['./usr/bin/omvara', './usr/share/applications/org.velmora.omvara.desktop',
      './usr/share/icons/hicolor/512x512/apps/org.velmora.omvara.png']) assert.ok(files.includes(file), file);
    assert.ok(!files.includes('.omvara-release'), 'a package is updated by its manager, never by itself');
    const depends = execFileSync('dpkg-deb', ['-f', join(out, deb), 'Depends'], { encoding: 'utf8' });
    for (const library of ['libwebkit2gtk-4.1-0', 'libcurl4', 'libsodium23', 'libarchive13']) {
      assert.match(depends, new RegExp(library.replace(/[.]/g, '\\.')), library);
    }
  });
});
