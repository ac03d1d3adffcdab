// The command line, answered without a display: --version, --help with the actions, a usage
// error for anything else, and the manual page made from --help installed with the app.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { spawnSync, execFileSync } from 'node:child_process';
import { existsSync, mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { BUILD, REPO, binary } from './app.mjs';

// The version the build gives the program.
const VERSION = /project\(omvara VERSION ([\d.]+)/.exec(readFileSync(join(REPO, 'CMakeLists.txt'), 'utf8'))[1];

/** The product binary with no display, no session bus and no home to speak of. */
function omvara(...args) {
  const { status, stdout, stderr } = spawnSync(binary('omvara'), args, {
    encoding: 'utf8', timeout: 10000, env: { PATH: process.env.PATH, HOME: '/nonexistent' },
  });
  return { status, stdout, stderr };
}

test('--version prints the name and version alone', () => {
  assert.deepEqual(omvara('--version'), { status: 0, stdout: `omvara ${VERSION}\n`, stderr: '' });
});

test('--help prints the usage with every action and nothing on the standard error', () => {
  const { status, stdout, stderr } = omvara('--help');
  assert.equal(status, 0);
  assert.equal(stderr, '');
  assert.match(stdout, /^Usage: omvara \[OPTION\]\n/);
  for (const option of ['--open-chamber', '--start-sitting', '--bodh-vani', '--quit', '--help', '--version']) {
    assert.match(stdout, new RegExp(`\\n  ${option} `), option);
  }
});

test('anything else is a usage error: a clear line on the standard error and status 2', () => {
  for (const args of [['--frobnicate'], ['chamber'], ['--quit', '--quit']]) {
    const { status, stdout, stderr } = omvara(...args);
    assert.equal(status, 2, args.join(' '));
    assert.equal(stdout, '');
    assert.match(stderr, /^omvara: .+\nTry 'omvara --help' for more information\.\n$/);
  }
});

test('the installed manual page is made from --help', () => {
  const prefix = mkdtempSync(join(tmpdir(), 'omvara-man-'));
  try {
    execFileSync('cmake', ['--install', BUILD, '--prefix', prefix], { stdio: 'pipe' });
    const page = join(prefix, 'share/man/man1/omvara.1.gz');
    assert.ok(existsSync(page));
    const text = execFileSync('sh', ['-c', 'gzip -dc "$1" | MANWIDTH=100 man -l - 2>/dev/null', 'sh', page], { encoding: 'utf8' });
    assert.match(text, /--open-chamber/);
    assert.match(text, new RegExp(`omvara ${VERSION.replace(/\./g, '\\.')}`));
    // What --help does not tell: where Omvara keeps its files, what it reads, how it ends, where to
    // report a problem.
    for (const section of ['FILES', 'ENVIRONMENT', 'EXIT STATUS', 'REPORTING BUGS']) {
      assert.match(text, new RegExp(`^${section}$`, 'm'), section);
    }
    assert.match(text, /autostart\/org\.velmora\.omvara\.desktop/);
    assert.match(text, /XDG_CURRENT_DESKTOP/);
    assert.match(text, /^REPORTING BUGS\n\s+Report\s+a\s+problem\s+at\s+https:\/\/\S+/m);
  } finally {
    rmSync(prefix, { recursive: true, force: true });
  }
});
