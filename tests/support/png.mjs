// Reading back what a browser drew: the colour of a 1 × 1 screenshot.
import assert from 'node:assert/strict';
import zlib from 'node:zlib';

/** The one pixel of a 1 × 1 PNG as [r, g, b]: its single scanline's filter adds nothing. */
export function onlyPixel(png) {
  let pos = 8;
  const idat = [];
  let colorType;
  while (pos < png.length) {
    const len = png.readUInt32BE(pos);
    const type = png.toString('latin1', pos + 4, pos + 8);
    const data = png.subarray(pos + 8, pos + 8 + len);
    if (type === 'IHDR') colorType = data[9];
    if (type === 'IDAT') idat.push(data);
    pos += 12 + len;
  }
  const raw = zlib.inflateSync(Buffer.concat(idat));
  assert.ok(colorType === 2 || colorType === 6, `RGB(A) screenshot, got colour type ${colorType}`);
  return [raw[1], raw[2], raw[3]];
}

/** The colour the page shows at (x, y). */
export async function pixelAt(page, x, y) {
  return onlyPixel(await page.screenshot({ clip: { x: Math.round(x), y: Math.round(y), width: 1, height: 1 } }));
}
