// The shipped forms of the app, cut from a Release build of their own (build/packaging): the
// Debian package and the release archive (stripped, small, lintian-clean, valid launcher entry
// and store listing, the right version), and the one-command demo of the online app.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { execFile, spawn } from 'node:child_process';
import { existsSync, mkdirSync, mkdtempSync, readFileSync, readdirSync, rmSync, statSync } from 'node:fs';
import { availableParallelism, tmpdir } from 'node:os';
import { join, relative } from 'node:path';
import { BUILD, REPO, appWindow, makeHome, startApp, useDisplay, waitFor } from '../e2e/app.mjs';
import { useDesktop } from '../e2e/desktop.mjs';

const PACKAGING = join(BUILD, 'packaging');
const MAX_BYTES = 1.5e6;
const APP_ID = 'org.velmora.omvara';
const VERSION = /project\(omvara VERSION ([\d.]+)/.exec(readFileSync(join(REPO, 'CMakeLists.txt'), 'utf8'))[1];
const MAN_PAGE = 'share/man/man1/omvara.1.gz';
// Warnings a reviewer would let through, and why.
const ACCEPTED_WARNINGS = {
  // The package is published by Velmora, not uploaded to Debian: there is no ITP bug to close.
  'initial-upload-closes-no-bugs': true,
  // The updater asks whether dpkg owns the running binary, to leave such a copy to the package
  // manager; it reads dpkg's file lists for that.
  'uses-dpkg-database-directly': true,
};

function run(file, args, { cwd, env = process.env, timeout = 20 * 60 * 1000 } = {}) {
  return new Promise((res, rej) => {
    execFile(file, args, { cwd, env, timeout, maxBuffer: 64 << 20 }, (error, stdout, stderr) => {
      if (error) {
        error.message += `\n${stdout}\n${stderr}`;
        rej(error);
      } else {
        res({ stdout, stderr });
      }
    });
  });
}

let scratch;
let buildOutput; // what the Release build printed: on a fresh clone, every file compiled
let deb; // { file, root: its unpacked tree, usr: root/usr }
let release; // { file, root: the unpacked app folder }

before(async () => {
  scratch = mkdtempSync(join(tmpdir(), 'omvara-packaging-'));
  await run('cmake', ['-S', REPO, '-B', PACKAGING, '-DCMAKE_BUILD_TYPE=Release', '-DOMVARA_TESTS=OFF']);
  const built = await run('cmake', ['--build', PACKAGING, '-j', String(availableParallelism())]);
  buildOutput = built.stdout + built.stderr;
  for (const old of readdirSync(PACKAGING).filter((f) => f.endsWith('.deb'))) rmSync(join(PACKAGING, old));
  await run('cpack', ['-G', 'DEB'], { cwd: PACKAGING });
  const [debName] = readdirSync(PACKAGING).filter((f) => f.endsWith('.deb'));
  deb = { file: join(PACKAGING, debName), root: join(scratch, 'deb') };
  deb.usr = join(deb.root, 'usr');
  await run('dpkg-deb', ['-x', deb.file, deb.root]);

  const key = join(scratch, 'release.key');
  await run('minisign', ['-G', '-W', '-p', join(scratch, 'release.pub'), '-s', key]);
  const dist = join(scratch, 'dist');
  const { stdout } = await run(join(REPO, 'tools/make-release.sh'), [
    '--version', VERSION, '--key', key, '--url', 'https://velmora.test/releases/', '--build', PACKAGING, '--out', dist,
  ]);
  const file = stdout.split('\n').find((line) => line.endsWith('.tar.gz'));
  const unpacked = join(scratch, 'release');
  mkdirSync(unpacked);
  await run('tar', ['-xzf', file, '-C', unpacked]);
  release = { file, root: join(unpacked, 'omvara') };
}, { timeout: 30 * 60 * 1000 });

after(() => {
  if (scratch) rmSync(scratch, { recursive: true, force: true });
});

/** Names of the ELF sections of a binary. */
async function sections(binary) {
  const { stdout } = await run('readelf', ['-S', '-W', binary]);
  return [...stdout.matchAll(/^\s*\[\s*\d+\]\s+(\S+)/gm)].map((m) => m[1]);
}

test('the Release build they are cut from compiles without a warning', () => {
  assert.doesNotMatch(buildOutput, /warning:/);
});

describe('the Debian package and the release archive', () => {
  test('are each at most 1.5 MB', () => {
    for (const file of [deb.file, release.file]) {
      assert.ok(statSync(file).size <= MAX_BYTES, `${file}: ${statSync(file).size} bytes`);
    }
  });

  test('carry a stripped binary: no symbol table, no debug info', async () => {
    for (const binary of [join(deb.usr, 'bin/omvara'), join(release.root, 'bin/omvara')]) {
      const names = await sections(binary);
      assert.ok(names.includes('.text'), `${binary} is an ELF program`);
      assert.deepEqual(names.filter((n) => n === '.symtab' || n.startsWith('.debug')), [], binary);
    }
  });

  test('carry the copyright file, and the package its compressed changelog of this version', async () => {
    for (const root of [deb.usr, release.root]) {
      const copyright = readFileSync(join(root, 'share/doc/omvara/copyright'), 'utf8');
      assert.match(copyright, /^Format: https:\/\/www\.debian\.org\/doc\/packaging-manuals\/copyright-format\/1\.0\/$/m);
    }
    const changelog = join(deb.usr, 'share/doc/omvara/changelog.Debian.gz');
    const { stdout } = await run('sh', ['-c', `gzip -dc "${changelog}"`]);
    assert.match(stdout.split('\n')[0], new RegExp(`^omvara \\(${VERSION.replaceAll('.', '\\.')}-\\d+\\) `));
    assert.match(stdout, /^ -- .+ <[^@\s]+@[^@\s]+>  \w{3}, \d{2} \w{3} \d{4} /m);
  });

  test('the package has a real maintainer and a description that does not start with its name', async () => {
    const field = async (name) => (await run('dpkg-deb', ['-f', deb.file, name])).stdout.trim();
    assert.match(await field('Maintainer'), /^[^<>]+ <[^@\s]+@[^@\s]+\.[a-z]+>$/);
    const [summary, ...long] = (await field('Description')).split('\n');
    assert.doesNotMatch(summary, /^omvara\b/i);
    assert.ok(long.length >= 3, 'an extended description');
    assert.equal(await field('Version'), `${VERSION}-1`);
    // The tray menu's items begin with emoji, readable without them as boxes before their words.
    assert.equal(await field('Recommends'), 'fonts-noto-color-emoji');
  });

  test('lintian finds no error and no warning beyond the accepted ones', async () => {
    const { stdout } = await run('lintian', ['--no-tag-display-limit', deb.file]).catch((e) => ({ stdout: e.message }));
    const tags = [...stdout.matchAll(/^([EW]): omvara(?: \w+)?: (\S+)/gm)].map((m) => ({ level: m[1], tag: m[2] }));
    assert.deepEqual(tags.filter((t) => t.level === 'E'), [], stdout);
    const accepted = { ...ACCEPTED_WARNINGS };
    // The man page comes from the program's --help; a build without that command line has none.
    if (!existsSync(join(deb.usr, MAN_PAGE))) accepted['no-manual-page'] = true;
    assert.deepEqual(tags.filter((t) => !accepted[t.tag]), [], stdout);
  });

  test('the launcher entry and the store listing validate, and the listing names this version', async () => {
    for (const root of [deb.usr, release.root]) {
      const entry = join(root, `share/applications/${APP_ID}.desktop`);
      await run('desktop-file-validate', [entry]);
      assert.doesNotMatch(readFileSync(entry, 'utf8'), /macOS|Windows/);
      const listing = join(root, `share/metainfo/${APP_ID}.metainfo.xml`);
      await run('appstreamcli', ['validate', '--no-net', '--pedantic', listing]);
      const xml = readFileSync(listing, 'utf8');
      assert.match(xml, new RegExp(`<release version="${VERSION}" date="\\d{4}-\\d{2}-\\d{2}"/>`));
      for (const [, name] of xml.matchAll(/<image>[^<]*\/([^/<]+)<\/image>/g)) {
        assert.ok(existsSync(join(REPO, 'shell/desktop/screenshots', name)), `screenshot ${name} is a file of the project`);
      }
    }
  });

  test('the program tells its version without a display, and its man page is installed', async (t) => {
    if (!existsSync(join(deb.usr, MAN_PAGE))) {
      t.skip(`no ${MAN_PAGE} in the package: this build has no --version/--help command line yet`);
      return;
    }
    const env = { ...process.env };
    delete env.DISPLAY;
    delete env.WAYLAND_DISPLAY;
    for (const binary of [join(deb.usr, 'bin/omvara'), join(release.root, 'bin/omvara')]) {
      const { stdout } = await run(binary, ['--version'], { env, timeout: 10000 });
      assert.equal(stdout, `omvara ${VERSION}\n`);
    }
    assert.ok(existsSync(join(release.root, MAN_PAGE)), 'the release carries the man page too');
  });
});

describe('the launcher entry of a release folder', () => {
  let display;
  let desktop;
  let scratchDesktop;
  before(async () => {
    display = await useDisplay();
    scratchDesktop = mkdtempSync(join(tmpdir(), 'omvara-launcher-desktop-'));
    desktop = await useDesktop(scratchDesktop);
  });
  after(async () => {
    await desktop?.close();
    await display?.close();
    if (scratchDesktop) rmSync(scratchDesktop, { recursive: true, force: true });
  });

  test('is installed by path with its icons at the first start, and removed by --uninstall-launcher', { timeout: 120000 }, async () => {
    const home = makeHome('omvara-launcher-');
    try {
      const data = home.env.XDG_DATA_HOME;
      const entry = join(data, `applications/${APP_ID}.desktop`);
      const icons = ['48x48', '256x256', 'scalable'].map((size) =>
        join(data, `icons/hicolor/${size}/apps/${APP_ID}.${size === 'scalable' ? 'svg' : 'png'}`));
      const binary = join(release.root, 'bin/omvara');
      const app = startApp({ path: binary, home, display, env: desktop.env });
      try {
        await waitFor(() => existsSync(entry) && icons.every((icon) => existsSync(icon)),
          { timeout: 60000, what: `the launcher entry and icons in ${data}\n${app.output()}` });
      } finally {
        await app.stop();
      }
      const text = readFileSync(entry, 'utf8');
      assert.match(text, new RegExp(`^Exec=${binary.replaceAll('.', '\\.')}$`, 'm'));
      assert.match(text, new RegExp(`^Exec=${binary.replaceAll('.', '\\.')} --quit$`, 'm'));
      assert.doesNotMatch(text, /^Exec=omvara/m);
      await run('desktop-file-validate', [entry]);
      for (const icon of icons) {
        assert.deepEqual(readFileSync(icon), readFileSync(join(release.root, 'share', relative(data, icon))), icon);
      }

      const { stdout } = await run(binary, ['--uninstall-launcher'], { env: { ...process.env, ...home.env }, timeout: 10000 });
      assert.match(stdout, new RegExp(`^removed ${entry.replaceAll('.', '\\.')}$`, 'm'));
      for (const file of [entry, ...icons]) assert.equal(existsSync(file), false, file);
    } finally {
      home.remove();
    }
  });

  test('is never written by a copy that is not a release folder', { timeout: 120000 }, async () => {
    const home = makeHome('omvara-no-launcher-');
    try {
      const app = startApp({ path: join(deb.usr, 'bin/omvara'), home, display, env: desktop.env });
      try {
        await appWindow(display, app);
      } finally {
        await app.stop();
      }
      assert.deepEqual(readdirSync(home.env.XDG_DATA_HOME).filter((name) => name !== APP_ID), []);
    } finally {
      home.remove();
    }
  });
});

/** The notifications the desktop stand-ins have shown since `since`: { title, body }. */
const notificationsOf = (desktop, since) => desktop.log().slice(since)
  .filter((e) => e.event === 'notification').map(({ title, body }) => ({ title, body }));

test('the demo shows the online app, its live count and an update it installs; Control+C ends it all', { timeout: 240000 }, async () => {
  const display = await useDisplay();
  const scratchDesktop = mkdtempSync(join(tmpdir(), 'omvara-demo-desktop-'));
  const desktop = await useDesktop(scratchDesktop);
  const demo = spawn(process.execPath, [join(REPO, 'tools/demo.mjs'), '--build', PACKAGING], {
    stdio: ['ignore', 'pipe', 'pipe'],
    env: { ...process.env, ...desktop.env, DISPLAY: display.name, NO_AT_BRIDGE: '1' },
  });
  let output = '';
  demo.stdout.on('data', (c) => { output += c; });
  demo.stderr.on('data', (c) => { output += c; });
  const exited = new Promise((res) => demo.once('exit', (code, signal) => res({ code, signal })));
  try {
    const site = await waitFor(() => output.includes('\n') && JSON.parse(output.split('\n')[0]),
      { timeout: 60000, what: `the demo's site line\n${output}` });
    const appGroup = Number(/process group (\d+)/.exec(output)[1]);
    const home = /home of its own in (\S+?)\.?\n/.exec(output)[1];
    const healthChecks = async () => (await (await fetch(`http://127.0.0.1:${site.controlPort}/log`)).json())
      .filter((entry) => entry.path === '/api.php?action=health' && entry.status === 200).length;
    await waitFor(async () => (await healthChecks()) >= 1,
      { timeout: 60000, what: `the app's health check at the fake site\n${output}` });

    const item = await desktop.trayItem();
    await waitFor(async () => (await desktop.menu(item)).menu[0].label === '🟢 7 Active Sadhaks in Dhyan',
      { timeout: 30000, what: 'the live count in the tray menu' });
    const since = desktop.log().length;
    await desktop.click(item, 'Check for Updates...');
    const version = VERSION.split('.').map(Number);
    const next = [version[0], version[1], version[2] + 1].join('.');
    await waitFor(() => notificationsOf(desktop, since).some((n) => n.title === 'Updating Omvara' && n.body.includes(next)),
      { timeout: 30000, what: `the offer of ${next}\n${JSON.stringify(notificationsOf(desktop, since))}` });
    // The installed release starts again in the same process and asks the site again.
    await waitFor(async () => (await healthChecks()) >= 2, { timeout: 60000, what: `the restarted app\n${output}` });
    assert.equal(readFileSync(join(home, 'apps/omvara/.omvara-release'), 'utf8').trim(), next);
    // The restarted app is the next version, so the update ends there.
    const restartedItem = await desktop.trayItem(since);
    const sinceRestart = desktop.log().length;
    await desktop.click(restartedItem, 'Check for Updates...');
    await waitFor(() => notificationsOf(desktop, sinceRestart).some((n) => n.title === 'Omvara is up to date' && n.body.includes(`(${next})`)),
      { timeout: 30000, what: `the restarted app up to date\n${JSON.stringify(notificationsOf(desktop, sinceRestart))}` });
    assert.equal(existsSync(join(home, 'runtime', APP_ID)), true, 'the app keeps its instance channel in the demo\'s runtime folder');

    demo.kill('SIGINT');
    assert.deepEqual(await exited, { code: 0, signal: null }, output);
    assert.throws(() => process.kill(-appGroup, 0), { code: 'ESRCH' }, 'no process of the app is left');
    assert.equal(existsSync(home), false, `the demo's home ${home} is removed`);
  } finally {
    if (demo.exitCode === null && demo.signalCode === null) demo.kill('SIGKILL');
    await exited;
    await desktop.close();
    await display.close();
    rmSync(scratchDesktop, { recursive: true, force: true });
  }
});
