// Blur and mosaic on raw RGBA pixels. The web view has no canvas filter, so both are computed here, strong
// enough that text under them cannot be read back.

export interface Pixels {
  data: Uint8ClampedArray;
  width: number;
  height: number;
}

/** Box radius of one blur pass for a stroke width; three passes approach a Gaussian of about this sigma. */
export const blurRadius = (width: number): number => Math.max(8, Math.round(2 * width));
export const BLUR_PASSES = 3;

/** Mosaic block size for a stroke width: at the default width a block is as tall as a line of small text. */
export const mosaicBlock = (width: number): number => Math.max(12, Math.round(3 * width));

// One running-sum box pass along rows (horizontal) of a single channel plane, edges clamped.
function boxPassRows(src: Float32Array, dst: Float32Array, w: number, h: number, r: number): void {
  const norm = 1 / (2 * r + 1);
  for (let y = 0; y < h; y += 1) {
    const row = y * w;
    const first = src[row] as number;
    const last = src[row + w - 1] as number;
    let sum = first * r;
    for (let i = 0; i < r; i += 1) sum += src[row + Math.min(i, w - 1)] as number;
    for (let x = 0; x < w; x += 1) {
      const add = x + r < w ? (src[row + x + r] as number) : last;
      sum += add;
      dst[row + x] = sum * norm;
      const sub = x - r >= 0 ? (src[row + x - r] as number) : first;
      sum -= sub;
    }
  }
}

function boxPassCols(src: Float32Array, dst: Float32Array, w: number, h: number, r: number): void {
  const norm = 1 / (2 * r + 1);
  for (let x = 0; x < w; x += 1) {
    const first = src[x] as number;
    const last = src[(h - 1) * w + x] as number;
    let sum = first * r;
    for (let i = 0; i < r; i += 1) sum += src[Math.min(i, h - 1) * w + x] as number;
    for (let y = 0; y < h; y += 1) {
      const add = y + r < h ? (src[(y + r) * w + x] as number) : last;
      sum += add;
      dst[y * w + x] = sum * norm;
      const sub = y - r >= 0 ? (src[(y - r) * w + x] as number) : first;
      sum -= sub;
    }
  }
}

/**
 * Blurs the pixels in place: `passes` box blurs of radius r along rows and columns per channel (alpha kept).
 * Edges repeat the border pixel, so the area never darkens towards its sides.
 */
export function boxBlur(pixels: Pixels, r: number, passes = BLUR_PASSES): void {
  const { data, width: w, height: h } = pixels;
  if (w <= 0 || h <= 0 || r <= 0) return;
  const n = w * h;
  const a = new Float32Array(n);
  const b = new Float32Array(n);
  for (let c = 0; c < 3; c += 1) {
    for (let i = 0; i < n; i += 1) a[i] = data[i * 4 + c] as number;
    for (let p = 0; p < passes; p += 1) {
      boxPassRows(a, b, w, h, r);
      boxPassCols(b, a, w, h, r);
    }
    for (let i = 0; i < n; i += 1) data[i * 4 + c] = a[i] as number;
  }
}

/** Replaces every block of b × b pixels (from the top-left corner) by its average colour, in place. */
export function mosaic(pixels: Pixels, b: number): void {
  const { data, width: w, height: h } = pixels;
  const size = Math.max(1, Math.round(b));
  for (let by = 0; by < h; by += size) {
    const y1 = Math.min(h, by + size);
    for (let bx = 0; bx < w; bx += size) {
      const x1 = Math.min(w, bx + size);
      let r = 0;
      let g = 0;
      let bl = 0;
      let al = 0;
      for (let y = by; y < y1; y += 1) {
        for (let x = bx; x < x1; x += 1) {
          const i = (y * w + x) * 4;
          r += data[i] as number;
          g += data[i + 1] as number;
          bl += data[i + 2] as number;
          al += data[i + 3] as number;
        }
      }
      const count = (y1 - by) * (x1 - bx);
      const avg = [r / count, g / count, bl / count, al / count];
      for (let y = by; y < y1; y += 1) {
        for (let x = bx; x < x1; x += 1) {
          const i = (y * w + x) * 4;
          data[i] = avg[0] as number;
          data[i + 1] = avg[1] as number;
          data[i + 2] = avg[2] as number;
          data[i + 3] = avg[3] as number;
        }
      }
    }
  }
}

/** The integer area of an effect shape on a canvas, offset by (ox, oy). */
export function effectArea(rect: { x: number; y: number; width: number; height: number }, ox: number, oy: number) {
  return {
    x: Math.round(rect.x + ox),
    y: Math.round(rect.y + oy),
    width: Math.max(1, Math.round(rect.width)),
    height: Math.max(1, Math.round(rect.height)),
  };
}
