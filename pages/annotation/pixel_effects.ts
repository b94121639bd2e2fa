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
 * Blurs the pixels in place at full resolution: `passes` box blurs of radius r along rows and columns per
 * colour channel (alpha kept). Edges repeat the border pixel, so the area never darkens towards its sides.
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

/** Reduction factor for a blur radius: a wide blur is computed on a smaller copy, which looks the same. */
export const blurFactor = (r: number): number => (r >= 8 ? 4 : r >= 4 ? 2 : 1);

// Bilinear sampling positions of an upscale by f: for each output index, the two source indices and the weight
// of the second, with pixel centres aligned.
function upscaleTaps(out: number, src: number, f: number): { i0: Int32Array; i1: Int32Array; t: Float32Array } {
  const i0 = new Int32Array(out);
  const i1 = new Int32Array(out);
  const t = new Float32Array(out);
  for (let x = 0; x < out; x += 1) {
    const u = Math.min(Math.max((x + 0.5) / f - 0.5, 0), src - 1);
    const lo = Math.floor(u);
    i0[x] = lo;
    i1[x] = Math.min(lo + 1, src - 1);
    t[x] = u - lo;
  }
  return { i0, i1, t };
}

/**
 * The blur used for annotations: for a wide radius the area is averaged down by blurFactor, blurred there with
 * the reduced radius and scaled back up bilinearly; the result is a smooth wash like the full-size blur at a
 * fraction of its cost (a 1000 × 600 area within a frame). Alpha is kept.
 */
export function blurPixels(pixels: Pixels, r: number, passes = BLUR_PASSES): void {
  const f = blurFactor(r);
  if (f === 1) {
    boxBlur(pixels, r, passes);
    return;
  }
  const { data, width: w, height: h } = pixels;
  if (w <= 0 || h <= 0) return;
  const sw = Math.ceil(w / f);
  const sh = Math.ceil(h / f);
  const sn = sw * sh;
  const planes = [new Float32Array(sn), new Float32Array(sn), new Float32Array(sn)] as const;
  const counts = new Float32Array(sn);
  for (let y = 0; y < h; y += 1) {
    const srow = ((y / f) | 0) * sw;
    for (let x = 0; x < w; x += 1) {
      const s = srow + ((x / f) | 0);
      const i = (y * w + x) * 4;
      planes[0][s] = (planes[0][s] as number) + (data[i] as number);
      planes[1][s] = (planes[1][s] as number) + (data[i + 1] as number);
      planes[2][s] = (planes[2][s] as number) + (data[i + 2] as number);
      counts[s] = (counts[s] as number) + 1;
    }
  }
  const rs = Math.max(1, Math.round(r / f));
  const tmp = new Float32Array(sn);
  for (const plane of planes) {
    for (let s = 0; s < sn; s += 1) plane[s] = (plane[s] as number) / (counts[s] as number);
    for (let p = 0; p < passes; p += 1) {
      boxPassRows(plane, tmp, sw, sh, rs);
      boxPassCols(tmp, plane, sw, sh, rs);
    }
  }
  const tx = upscaleTaps(w, sw, f);
  const ty = upscaleTaps(h, sh, f);
  for (let y = 0; y < h; y += 1) {
    const r0 = (ty.i0[y] as number) * sw;
    const r1 = (ty.i1[y] as number) * sw;
    const wy = ty.t[y] as number;
    for (let x = 0; x < w; x += 1) {
      const c0 = tx.i0[x] as number;
      const c1 = tx.i1[x] as number;
      const wx = tx.t[x] as number;
      const i = (y * w + x) * 4;
      for (let c = 0; c < 3; c += 1) {
        const plane = planes[c] as Float32Array;
        const top = (plane[r0 + c0] as number) * (1 - wx) + (plane[r0 + c1] as number) * wx;
        const bottom = (plane[r1 + c0] as number) * (1 - wx) + (plane[r1 + c1] as number) * wx;
        data[i + c] = top * (1 - wy) + bottom * wy;
      }
    }
  }
}

/** The average colour of every block of b × b pixels (from the top-left corner; edge blocks may be smaller). */
export function blockAverages(pixels: Pixels, b: number): Pixels {
  const { data, width: w, height: h } = pixels;
  const size = Math.max(1, Math.round(b));
  const bw = Math.max(1, Math.ceil(w / size));
  const bh = Math.max(1, Math.ceil(h / size));
  const sums = new Float64Array(bw * bh * 4);
  const counts = new Float64Array(bw * bh);
  const column = new Int32Array(w);
  for (let x = 0; x < w; x += 1) column[x] = (x / size) | 0;
  for (let y = 0; y < h; y += 1) {
    const row = ((y / size) | 0) * bw;
    for (let x = 0; x < w; x += 1) {
      const s = row + (column[x] as number);
      const i = (y * w + x) * 4;
      const o = s * 4;
      sums[o] = (sums[o] as number) + (data[i] as number);
      sums[o + 1] = (sums[o + 1] as number) + (data[i + 1] as number);
      sums[o + 2] = (sums[o + 2] as number) + (data[i + 2] as number);
      sums[o + 3] = (sums[o + 3] as number) + (data[i + 3] as number);
      counts[s] = (counts[s] as number) + 1;
    }
  }
  const out = new Uint8ClampedArray(bw * bh * 4);
  for (let s = 0; s < bw * bh; s += 1) {
    const n = Math.max(1, counts[s] as number);
    for (let c = 0; c < 4; c += 1) out[s * 4 + c] = (sums[s * 4 + c] as number) / n;
  }
  return { data: out, width: bw, height: bh };
}

/** Replaces every block of b × b pixels (from the top-left corner) by its average colour, in place. */
export function mosaic(pixels: Pixels, b: number): void {
  const size = Math.max(1, Math.round(b));
  const blocks = blockAverages(pixels, size);
  const { data, width: w, height: h } = pixels;
  for (let y = 0; y < h; y += 1) {
    const row = ((y / size) | 0) * blocks.width;
    for (let x = 0; x < w; x += 1) {
      const o = (row + ((x / size) | 0)) * 4;
      const i = (y * w + x) * 4;
      data[i] = blocks.data[o] as number;
      data[i + 1] = blocks.data[o + 1] as number;
      data[i + 2] = blocks.data[o + 2] as number;
      data[i + 3] = blocks.data[o + 3] as number;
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
