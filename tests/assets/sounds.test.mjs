// The chamber's drone and bell: the container the pages rely on, read with a
// reader of our own, then the audio itself as Debian's mpg123 decodes it
// (gapless: it honours the encoder delay and padding of the LAME header).
import { test, describe, before } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync, mkdtempSync, rmSync } from 'node:fs';
import { execFileSync } from 'node:child_process';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';

const REPO = resolve(fileURLToPath(new URL('../..', import.meta.url)));
const AUDIO = join(REPO, 'src/vendor/audio');
const RATE = 48000;
const FRAME = 1152;
const PERIOD = 4 * RATE;

const SOUNDS = [
  { file: 'tanpura-432hz-loop.mp3', kbps: 112, seconds: 60 },
  { file: 'temple-bell-ghanta.mp3', kbps: 160, seconds: 9 },
];

// ------------------------------------------------------------ the reader

const syncsafe = (b, at) => (b[at] << 21) | (b[at + 1] << 14) | (b[at + 2] << 7) | b[at + 3];

function readId3(buf) {
  assert.equal(buf.toString('latin1', 0, 3), 'ID3', 'starts with an ID3v2 tag');
  const end = 10 + syncsafe(buf, 6);
  const frames = new Map();
  for (let at = 10; at + 10 <= end && buf[at] !== 0;) {
    const id = buf.toString('latin1', at, at + 4);
    const size = syncsafe(buf, at + 4);
    frames.set(id, buf.subarray(at + 10, at + 10 + size));
    at += 10 + size;
  }
  return { major: buf[3], revision: buf[4], flags: buf[5], end, frames };
}

// Text frames of interest are UTF-8 (encoding byte 3).
function id3Text(body) {
  assert.equal(body[0], 3, 'UTF-8 text');
  return body.subarray(1).toString('utf8');
}

const KBPS = [0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 0];
const RATES = [44100, 48000, 32000, 0];

function readFrameHeader(buf, at) {
  const h = buf.readUInt32BE(at);
  assert.equal(h >>> 21, 0x7ff, `frame sync at byte ${at}`);
  const frame = {
    version: (h >>> 19) & 3, // 3: MPEG-1
    layer: (h >>> 17) & 3, // 1: Layer III
    kbps: KBPS[(h >>> 12) & 15],
    rate: RATES[(h >>> 10) & 3],
    padded: (h >>> 9) & 1,
    mode: (h >>> 6) & 3, // 3: mono
  };
  frame.size = Math.floor((144 * 1000 * frame.kbps) / frame.rate) + frame.padded;
  return frame;
}

// LAME's CRC-16: polynomial 0x8005, reflected, starting at 0.
function crc16(bytes) {
  let crc = 0;
  for (const b of bytes) {
    crc ^= b;
    for (let i = 0; i < 8; i++) crc = crc & 1 ? (crc >>> 1) ^ 0xa001 : crc >>> 1;
  }
  return crc;
}

function readMp3(buf) {
  const id3 = readId3(buf);
  const frames = [];
  let at = id3.end;
  while (at < buf.length) {
    const f = readFrameHeader(buf, at);
    frames.push({ ...f, at });
    at += f.size;
  }
  const first = frames[0];
  const side = first.mode === 3 ? 17 : 32;
  const xing = first.at + 4 + side;
  const lame = xing + 120; // after the tag name, flags, frames, bytes, 100 TOC bytes and quality
  const dp = buf.readUIntBE(lame + 21, 3);
  return {
    id3,
    frames,
    streamEnd: at,
    info: {
      name: buf.toString('latin1', xing, xing + 4),
      flags: buf.readUInt32BE(xing + 4),
      frames: buf.readUInt32BE(xing + 8),
      bytes: buf.readUInt32BE(xing + 12),
    },
    lame: {
      encoder: buf.toString('latin1', lame, lame + 9),
      delay: dp >>> 12,
      padding: dp & 0xfff,
      musicLength: buf.readUInt32BE(lame + 28),
      musicCrc: buf.readUInt16BE(lame + 32),
      tagCrc: buf.readUInt16BE(lame + 34),
      tagCrcOf: crc16(buf.subarray(first.at, lame + 34)),
      musicCrcOf: crc16(buf.subarray(first.at + first.size, at)),
    },
  };
}

// --------------------------------------------------------- the container

describe('sound file container', () => {
  for (const s of SOUNDS) {
    describe(s.file, () => {
      const buf = readFileSync(join(AUDIO, s.file));
      const mp3 = readMp3(buf);

      test('ID3v2.4 tag with title and artist, directly followed by the first frame', () => {
        assert.deepEqual([...buf.subarray(0, 5)], [0x49, 0x44, 0x33, 4, 0]);
        assert.equal(mp3.id3.flags, 0, 'no unsynchronisation, extended header or footer');
        assert.ok(id3Text(mp3.id3.frames.get('TIT2')).length > 0, 'a title');
        assert.equal(id3Text(mp3.id3.frames.get('TPE1')), 'Velmora');
        assert.equal(id3Text(mp3.id3.frames.get('TLEN')), String(s.seconds * 1000));
        assert.equal(mp3.frames[0].at, mp3.id3.end);
      });

      test(`every frame MPEG-1 Layer III, 48 kHz, stereo, ${s.kbps} kbit/s, none cut off`, () => {
        for (const f of mp3.frames) {
          assert.deepEqual(
            { version: f.version, layer: f.layer, rate: f.rate, kbps: f.kbps, stereo: f.mode !== 3 },
            { version: 3, layer: 1, rate: RATE, kbps: s.kbps, stereo: true },
            `frame at byte ${f.at}`,
          );
        }
        assert.equal(mp3.streamEnd, buf.length, 'the last frame ends with the file');
      });

      test('gapless LAME header: CBR Info tag, 576 samples of delay and of padding, intact CRCs', () => {
        assert.equal(mp3.info.name, 'Info', 'Info, not Xing: constant bitrate');
        assert.equal(mp3.info.flags & 3, 3, 'frame and byte counts present');
        assert.equal(mp3.info.frames, mp3.frames.length - 1, 'frames after the header frame');
        assert.equal(mp3.info.bytes, buf.length - mp3.id3.end, 'bytes of the stream');
        assert.match(mp3.lame.encoder, /^LAME/);
        assert.equal(mp3.lame.delay, 576);
        assert.equal(mp3.lame.padding, 576);
        assert.equal(mp3.lame.musicLength, mp3.info.bytes);
        assert.equal(mp3.lame.tagCrc, mp3.lame.tagCrcOf, 'CRC of the LAME tag');
        assert.equal(mp3.lame.musicCrc, mp3.lame.musicCrcOf, 'CRC of the audio frames');
      });

      test(`declares exactly ${s.seconds}.0 s of audio`, () => {
        const samples = mp3.info.frames * FRAME - mp3.lame.delay - mp3.lame.padding;
        assert.equal(samples, s.seconds * RATE);
      });
    });
  }
});

// ------------------------------------------------------- the decoded audio

// Debian's mpg123 (package mpg123): 16-bit stereo at the file's own rate,
// gapless by default.
function decode(file) {
  const raw = execFileSync('mpg123', ['-q', '-s', join(AUDIO, file)], { maxBuffer: 64 << 20 });
  const pcm = new Int16Array(raw.buffer, raw.byteOffset, raw.length / 2);
  const n = pcm.length / 2;
  const l = new Float64Array(n), r = new Float64Array(n);
  for (let i = 0; i < n; i++) {
    l[i] = pcm[2 * i] / 32768;
    r[i] = pcm[2 * i + 1] / 32768;
  }
  return { l, r, n };
}

function rms(x, from = 0, to = x.length) {
  let s = 0;
  for (let i = from; i < to; i++) s += x[i] * x[i];
  return Math.sqrt(s / (to - from));
}

function rmsDiff(a, b) {
  let s = 0;
  for (let i = 0; i < a.length; i++) s += (a[i] - b[i]) ** 2;
  return Math.sqrt(s / a.length);
}

const dB = (ratio) => 20 * Math.log10(ratio);

function peak(x) {
  let m = 0;
  for (const v of x) m = Math.max(m, Math.abs(v));
  return m;
}

// Power of one frequency over a stretch (Goertzel).
function power(x, hz, from, to) {
  const w = (2 * Math.PI * hz) / RATE, c = 2 * Math.cos(w);
  let s1 = 0, s2 = 0;
  for (let i = from; i < to; i++) {
    const s0 = x[i] + c * s1 - s2;
    s2 = s1;
    s1 = s0;
  }
  return (s1 * s1 + s2 * s2 - c * s1 * s2) / (to - from) ** 2;
}

// A Hann-windowed spectrum in dB, 100 Hz bins up to 12 kHz.
function spectrum(x) {
  const win = Float64Array.from(x, (v, i) => v * (0.5 - 0.5 * Math.cos((2 * Math.PI * i) / x.length)));
  const out = [];
  for (let hz = 100; hz <= 12000; hz += 100) out.push(10 * Math.log10(power(win, hz, 0, win.length) + 1e-20));
  return out;
}

function spectralDistance(a, b) {
  const sa = spectrum(a), sb = spectrum(b);
  return rmsDiff(sa, sb);
}

describe('tanpura drone, decoded', () => {
  const N = 60 * RATE, W = RATE / 20; // 50 ms
  let d;
  before(() => {
    d = decode('tanpura-432hz-loop.mp3');
  });

  test('exactly 60.0 s: the decoder honours the gapless header', () => {
    assert.equal(d.n, N);
  });

  test('the waveform repeats every 4 s through all 15 periods, first and last included', () => {
    for (const [name, x] of [['left', d.l], ['right', d.r]]) {
      const level = rms(x);
      const ref = x.subarray(PERIOD, 2 * PERIOD);
      for (let k = 0; k < 15; k++) {
        if (k === 1) continue;
        const lap = x.subarray(k * PERIOD, (k + 1) * PERIOD);
        // Coding noise only: two decodes of the same period, roughly -16 dB.
        assert.ok(dB(rmsDiff(lap, ref) / level) < -10, `${name} period ${k}`);
        // Also 50 ms windows, so a short fault at either end cannot hide.
        for (const at of [0, PERIOD - W]) {
          const a = lap.subarray(at, at + W), b = ref.subarray(at, at + W);
          assert.ok(dB(rmsDiff(a, b) / rms(b)) < -8, `${name} period ${k}, window at ${at}`);
        }
      }
    }
  });

  describe('looping the end back to the start leaves no seam', () => {
    // Across the loop point the music should read as it does across any
    // period boundary inside the file.
    const joins = [
      ['loop point', (x) => [x.subarray(N - W, N), x.subarray(0, W)], (x) => [x[N - 2], x[N - 1], x[0]]],
      ['4 s mark', (x) => [x.subarray(PERIOD - W, PERIOD), x.subarray(PERIOD, PERIOD + W)],
        (x) => [x[PERIOD - 2], x[PERIOD - 1], x[PERIOD]]],
    ];

    test('the 10 ms either side of the loop point match those around every inner period boundary', () => {
      const J = RATE / 100;
      for (const x of [d.l, d.r]) {
        const looped = Float64Array.from([...x.subarray(N - J, N), ...x.subarray(0, J)]);
        for (let k = 1; k < 15; k++) {
          const inner = x.subarray(k * PERIOD - J, k * PERIOD + J);
          // Coding noise alone is about -15 dB; a gap or a shift of a few
          // hundred samples at either end comes to about -3 dB.
          assert.ok(dB(rmsDiff(looped, inner) / rms(inner)) < -10, `against boundary ${k}`);
        }
      }
    });

    test('the step across the loop point is an ordinary one', () => {
      for (const x of [d.l, d.r]) {
        // Typical sizes of a step, and of the error of a straight-line
        // prediction from the two samples before, over the whole file.
        let steps = 0, errors = 0;
        for (let i = 2; i < N; i++) {
          steps += (x[i] - x[i - 1]) ** 2;
          errors += (x[i] - (2 * x[i - 1] - x[i - 2])) ** 2;
        }
        const stepLimit = 4 * Math.sqrt(steps / N), errorLimit = 4 * Math.sqrt(errors / N);
        for (const [name, , around] of joins) {
          const [a, b, c] = around(x);
          assert.ok(Math.abs(c - b) <= stepLimit, `${name}: step within the usual`);
          assert.ok(Math.abs(c - (2 * b - a)) <= errorLimit, `${name}: prediction error within the usual`);
        }
      }
    });

    test('level and spectrum of the last and first 50 ms agree as across an inner boundary', () => {
      for (const x of [d.l, d.r]) {
        const [[la, fa], [li, fi]] = joins.map(([, seg]) => seg(x));
        assert.ok(Math.abs(dB(rms(la) / rms(fa)) - dB(rms(li) / rms(fi))) < 1, 'level step');
        assert.ok(Math.abs(dB(rms(la) / rms(fa))) < 3, 'level of both sides');
        const loop = spectralDistance(la, fa), inner = spectralDistance(li, fi);
        assert.ok(loop < inner + 2 && loop < 8, `spectral distance ${loop.toFixed(1)} dB vs ${inner.toFixed(1)} dB`);
      }
    });
  });

  test('tuned to Sa = 432 Hz: the strongest line from 100 to 1000 Hz', () => {
    const mono = Float64Array.from(d.l, (v, i) => v + d.r[i]);
    // Search in 1 Hz steps over one second, then weigh 432 against concert
    // A over a whole period, where every partial falls exactly on a bin.
    let best = 0, bestHz = 0;
    for (let hz = 100; hz <= 1000; hz += 1) {
      const p = power(mono, hz, PERIOD, PERIOD + RATE);
      if (p > best) [best, bestHz] = [p, hz];
    }
    assert.equal(bestHz, 432);
    const at = (hz) => power(mono, hz, PERIOD, 2 * PERIOD);
    assert.ok(at(440) < at(432) / 1000, 'nothing at concert A');
  });

  test('peak near -3 dBFS, never clipping; the two channels related but not identical', () => {
    const p = dB(Math.max(peak(d.l), peak(d.r)));
    assert.ok(p > -4.5 && p < -1.5, `peak ${p.toFixed(2)} dBFS`);
    let lr = 0, ll = 0, rr = 0;
    for (let i = 0; i < N; i++) {
      lr += d.l[i] * d.r[i];
      ll += d.l[i] ** 2;
      rr += d.r[i] ** 2;
    }
    const corr = lr / Math.sqrt(ll * rr);
    assert.ok(corr > 0.3 && corr < 0.98, `left/right correlation ${corr.toFixed(3)}`);
  });
});

describe('temple bell, decoded', () => {
  let d, mono;
  before(() => {
    d = decode('temple-bell-ghanta.mp3');
    mono = Float64Array.from(d.l, (v, i) => (v + d.r[i]) / 2);
  });

  test('exactly 9.0 s', () => {
    assert.equal(d.n, 9 * RATE);
  });

  test('struck at once, peak near -3 dBFS', () => {
    // Beating halves of a mode may swell a little after the hit.
    assert.ok(peak(mono.subarray(0, RATE / 20)) > 0.8 * peak(mono), 'loud within the first 50 ms');
    assert.ok(peak(mono.subarray(0, 48)) < 0.05, 'from silence: the first millisecond is the attack');
    const top = dB(Math.max(peak(d.l), peak(d.r)));
    assert.ok(top > -4.5 && top < -1.5, `peak ${top.toFixed(2)} dBFS`);
  });

  test('a long decay, falling every second, to silence by the end', () => {
    const seconds = Array.from({ length: 9 }, (_, s) => rms(mono, s * RATE, (s + 1) * RATE));
    for (let s = 1; s < 9; s++) assert.ok(seconds[s] < seconds[s - 1], `second ${s} quieter than ${s - 1}`);
    assert.ok(dB(seconds[3] / seconds[0]) > -40, 'still ringing after three seconds');
    const tail = rms(mono, 9 * RATE - RATE / 2);
    assert.ok(dB(tail / seconds[0]) < -60, `last 0.5 s ${dB(tail / seconds[0]).toFixed(1)} dB`);
    assert.ok(peak(mono.subarray(9 * RATE - 480)) < 2 / 32768, 'the last 10 ms are silent');
  });

  test('inharmonic: its partials are not multiples of the hum', () => {
    // The hum sits on Sa; a harmonic bell would put its next lines at 864 and
    // 1296 Hz, where this one is nearly silent next to its own partial.
    const from = RATE / 10, to = RATE;
    const at = (hz) => power(mono, hz, from, to);
    assert.ok(at(1047) > 100 * at(864), '1047 Hz, not 864 Hz');
    assert.ok(at(1572) > 100 * at(1296), '1572 Hz, not 1296 Hz');
  });
});

const missing = ['lame', 'g++'].filter((tool) => {
  try {
    execFileSync('sh', ['-c', `command -v ${tool}`], { stdio: 'ignore' });
    return false;
  } catch {
    return true;
  }
});

test('the script regenerates both files byte for byte', {
  skip: missing.length ? `needs Debian lame and g++ (${missing.join(', ')} missing)` : false,
}, () => {
  const dest = mkdtempSync(join(tmpdir(), 'omvara-sounds-'));
  try {
    execFileSync('sh', [join(REPO, 'tools/sounds/make-sounds.sh'), dest], { stdio: 'pipe' });
    for (const { file } of SOUNDS) {
      assert.ok(readFileSync(join(dest, file)).equals(readFileSync(join(AUDIO, file))), `${file} differs`);
    }
  } finally {
    rmSync(dest, { recursive: true, force: true });
  }
});
