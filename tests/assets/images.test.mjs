// The emblem and the tray/bundle icons: formats the shell and the pages rely
// on, read straight from the committed files.
import { test, describe } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync, existsSync, mkdtempSync, rmSync } from 'node:fs';
import { execFileSync } from 'node:child_process';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { inflateSync } from 'node:zlib';

const REPO = resolve(fileURLToPath(new URL('../..', import.meta.url)));
const EMBLEM = 'src/vendor/img/vyrn-emblem-512.png';
const ICONS = 'shell/icons';
const PNG_SIG = Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]);

function chunks(buf) {
  assert.ok(buf.subarray(0, 8).equals(PNG_SIG), 'PNG signature');
  const out = [];
  for (let o = 8; o < buf.length;) {
    const len = buf.readUInt32BE(o);
    out.push({ type: buf.toString('latin1', o + 4, o + 8), data: buf.subarray(o + 8, o + 8 + len) });
    o += 12 + len;
  }
  return out;
}

function header(buf) {
  const [first] = chunks(buf);
  assert.equal(first.type, 'IHDR');
  const d = first.data;
  return {
    width: d.readUInt32BE(0), height: d.readUInt32BE(4),
    depth: d[8], colour: d[9], interlace: d[12],
  };
}

function paeth(a, b, c) {
  const p = a + b - c;
  const pa = Math.abs(p - a), pb = Math.abs(p - b), pc = Math.abs(p - c);
  return pa <= pb && pa <= pc ? a : pb <= pc ? b : c;
}

// 8-bit RGBA only: that is all these files may be.
function unfilter(data, at, w, h, out, place) {
  const bpp = 4, stride = w * bpp;
  let prev = new Uint8Array(stride);
  for (let y = 0; y < h; y++) {
    const type = data[at++];
    const line = new Uint8Array(stride);
    for (let i = 0; i < stride; i++) {
      const x = data[at++], a = i >= bpp ? line[i - bpp] : 0, b = prev[i], c = i >= bpp ? prev[i - bpp] : 0;
      line[i] = (x + [0, a, b, (a + b) >> 1, paeth(a, b, c)][type]) & 0xff;
    }
    for (let x = 0; x < w; x++) place(x, y, line.subarray(x * bpp, x * bpp + bpp), out);
    prev = line;
  }
  return at;
}

const ADAM7 = [[0, 0, 8, 8], [4, 0, 8, 8], [0, 4, 4, 8], [2, 0, 4, 4], [0, 2, 2, 4], [1, 0, 2, 2], [0, 1, 1, 2]];

/** RGBA pixels of an 8-bit RGBA PNG, plain or Adam7. */
function decode(buf) {
  const h = header(buf);
  assert.equal(h.depth, 8);
  assert.equal(h.colour, 6);
  const data = inflateSync(Buffer.concat(chunks(buf).filter((c) => c.type === 'IDAT').map((c) => c.data)));
  const px = new Uint8Array(h.width * h.height * 4);
  const put = (X, Y) => (x, y, p) => px.set(p, ((Y(y)) * h.width + X(x)) * 4);
  if (h.interlace === 0) {
    unfilter(data, 0, h.width, h.height, px, put((x) => x, (y) => y));
  } else {
    let at = 0;
    for (const [x0, y0, dx, dy] of ADAM7) {
      const w = Math.ceil((h.width - x0) / dx), hh = Math.ceil((h.height - y0) / dy);
      if (w > 0 && hh > 0) at = unfilter(data, at, w, hh, px, put((x) => x0 + x * dx, (y) => y0 + y * dy));
    }
    assert.equal(at, data.length, 'every pass consumed');
  }
  return { ...h, px, alpha: (x, y) => px[(y * h.width + x) * 4 + 3] };
}

const read = (rel) => readFileSync(join(REPO, rel));

describe('PNG files', () => {
  const cases = [
    { file: EMBLEM, size: 512, interlace: 1 },
    { file: `${ICONS}/icon-32.png`, size: 32, interlace: 0 },
    { file: `${ICONS}/32x32.png`, size: 32, interlace: 0 },
    { file: `${ICONS}/128x128.png`, size: 128, interlace: 0 },
    { file: `${ICONS}/128x128@2x.png`, size: 256, interlace: 0 },
  ];
  for (const { file, size, interlace } of cases) {
    test(`${file}: ${size} x ${size}, 8-bit RGBA, interlace ${interlace}`, () => {
      const h = header(read(file));
      assert.deepEqual(h, { width: size, height: size, depth: 8, colour: 6, interlace });
    });
  }

  test('no timestamps or text chunks, so a rerun of the render script gives the same bytes', () => {
    for (const { file } of cases) {
      const types = chunks(read(file)).map((c) => c.type);
      for (const t of ['tIME', 'tEXt', 'zTXt', 'iTXt']) assert.ok(!types.includes(t), `${file} has ${t}`);
    }
  });
});

describe('pixels', () => {
  test('the tray icon is opaque everywhere, on a cream ground', () => {
    const img = decode(read(`${ICONS}/icon-32.png`));
    for (let y = 0; y < 32; y++) for (let x = 0; x < 32; x++) assert.equal(img.alpha(x, y), 255, `pixel ${x},${y}`);
    const [r, g, b] = img.px.subarray(0, 3);
    assert.ok(r > 240 && g > 230 && b > 200 && b < r, `corner ${r},${g},${b} is cream`);
  });

  test('the bundle icons are opaque too', () => {
    for (const f of ['32x32.png', '128x128.png', '128x128@2x.png']) {
      const img = decode(read(`${ICONS}/${f}`));
      assert.ok(img.px.every((v, i) => i % 4 !== 3 || v === 255), f);
    }
  });

  test('the emblem stands on a transparent ground with opaque artwork in the middle', () => {
    const img = decode(read(EMBLEM));
    for (const [x, y] of [[0, 0], [511, 0], [0, 511], [511, 511], [256, 4]]) assert.equal(img.alpha(x, y), 0, `${x},${y}`);
    assert.equal(img.alpha(256, 256), 255);
    const opaque = img.px.filter((v, i) => i % 4 === 3 && v === 255).length;
    assert.ok(opaque > 512 * 512 * 0.2 && opaque < 512 * 512 * 0.8, `${opaque} opaque pixels`);
  });
});

const TOOLS = ['/usr/bin/convert'];
const missing = TOOLS.filter((t) => !existsSync(t));

test('the render script reproduces the committed images byte for byte', {
  skip: missing.length ? `needs Debian imagemagick (${missing.join(', ')} missing)` : false,
}, () => {
  const dest = mkdtempSync(join(tmpdir(), 'omvara-images-'));
  try {
    execFileSync('bash', [join(REPO, 'tools/make-images.sh')], { env: { ...process.env, DEST: dest }, stdio: 'pipe' });
    const files = [EMBLEM, ...['icon-32.png', '32x32.png', '128x128.png', '128x128@2x.png'].map((f) => `${ICONS}/${f}`)];
    for (const f of files) assert.ok(readFileSync(join(dest, f)).equals(read(f)), `${f} differs from a fresh render`);
  } finally {
    rmSync(dest, { recursive: true, force: true });
  }
});
