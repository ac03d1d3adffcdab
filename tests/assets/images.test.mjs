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
const ICONS = 'shell/icons/hicolor';
const ICON_SIZES = [16, 22, 24, 32, 48, 64, 128, 256, 512];
const ICON_FILES = ICON_SIZES.map((size) => `${ICONS}/${size}x${size}.png`);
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
    ...ICON_SIZES.map((size, i) => ({ file: ICON_FILES[i], size, interlace: 0 })),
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
  test('every icon is opaque everywhere, on a cream ground', () => {
    for (const f of ICON_FILES) {
      const img = decode(read(f));
      assert.ok(img.px.every((v, i) => i % 4 !== 3 || v === 255), f);
      const [r, g, b] = img.px.subarray(0, 3);
      assert.ok(r > 240 && g > 230 && b > 200 && b < r, `${f}: corner ${r},${g},${b} is cream`);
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
    const files = [EMBLEM, ...ICON_FILES, `${ICONS}/scalable.svg`];
    for (const f of files) assert.ok(readFileSync(join(dest, f)).equals(read(f)), `${f} differs from a fresh render`);
  } finally {
    rmSync(dest, { recursive: true, force: true });
  }
});

test('the scalable icon draws what the 512 px icon shows', { timeout: 60000 }, async () => {
  const { launch } = await import('../support/pages.mjs');
  const browser = await launch();
  try {
    const page = await browser.newPage();
    const svg = `data:image/svg+xml;base64,${read(`${ICONS}/scalable.svg`).toString('base64')}`;
    const drawn = await page.evaluate(async (source) => {
      const image = new Image();
      image.src = source;
      await image.decode();
      const canvas = document.createElement('canvas');
      canvas.width = canvas.height = 512;
      const context = canvas.getContext('2d');
      context.drawImage(image, 0, 0, 512, 512);
      return Array.from(context.getImageData(0, 0, 512, 512).data);
    }, svg);
    const icon = decode(read(`${ICONS}/512x512.png`));
    let difference = 0;
    for (let i = 0; i < icon.px.length; i++) if (i % 4 !== 3) difference += Math.abs(drawn[i] - icon.px[i]);
    const mean = difference / (512 * 512 * 3);
    assert.ok(mean < 8, `mean difference ${mean.toFixed(2)} per channel`);
  } finally {
    await browser.close();
  }
});
