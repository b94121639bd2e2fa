import { describe, expect, it } from "vitest";
import { blurPixels, blurRadius, boxBlur, mosaic, mosaicBlock, type Pixels } from "./pixel_effects";

// Black "text strokes" on white: 1-2 px vertical and horizontal bars, like glyphs of small text.
function textLike(width: number, height: number): Pixels {
  const data = new Uint8ClampedArray(width * height * 4).fill(255);
  for (let y = 0; y < height; y += 1) {
    for (let x = 0; x < width; x += 1) {
      const glyph = (x % 9 < 2 && y % 16 < 12) || (y % 16 === 5 && x % 9 < 6);
      if (glyph) {
        const i = (y * width + x) * 4;
        data[i] = 0;
        data[i + 1] = 0;
        data[i + 2] = 0;
      }
    }
  }
  return { data, width, height };
}

function luma(p: Pixels): Float64Array {
  const out = new Float64Array(p.width * p.height);
  for (let i = 0; i < out.length; i += 1)
    out[i] =
      (p.data[i * 4] as number) * 0.3 + (p.data[i * 4 + 1] as number) * 0.59 + (p.data[i * 4 + 2] as number) * 0.11;
  return out;
}

function variance(values: Float64Array): number {
  const mean = values.reduce((a, b) => a + b, 0) / values.length;
  return values.reduce((a, b) => a + (b - mean) ** 2, 0) / values.length;
}

function correlation(a: Float64Array, b: Float64Array): number {
  const ma = a.reduce((s, v) => s + v, 0) / a.length;
  const mb = b.reduce((s, v) => s + v, 0) / b.length;
  let num = 0;
  let da = 0;
  let db = 0;
  for (let i = 0; i < a.length; i += 1) {
    const x = (a[i] as number) - ma;
    const y = (b[i] as number) - mb;
    num += x * y;
    da += x * x;
    db += y * y;
  }
  return da === 0 || db === 0 ? 0 : num / Math.sqrt(da * db);
}

const copy = (p: Pixels): Pixels => ({ ...p, data: new Uint8ClampedArray(p.data) });

describe("blur", () => {
  it("at the default width flattens text: variance drops by far and the strokes no longer show", () => {
    const original = textLike(120, 64);
    const blurred = copy(original);
    boxBlur(blurred, blurRadius(4));
    const before = luma(original);
    const after = luma(blurred);
    expect(variance(after)).toBeLessThan(variance(before) * 0.05);
    // What is left is a smooth wash: the per-pixel pattern no longer matches the glyphs.
    expect(Math.abs(correlation(before, after))).toBeLessThan(0.35);
  });

  it("computed on a reduced copy, hides text as well as the full-size blur", () => {
    const original = textLike(121, 67);
    const full = copy(original);
    const reduced = copy(original);
    boxBlur(full, blurRadius(4));
    blurPixels(reduced, blurRadius(4));
    const before = luma(original);
    expect(variance(luma(reduced))).toBeLessThan(variance(before) * 0.05);
    expect(Math.abs(correlation(before, luma(reduced)))).toBeLessThan(0.35);
    // Close to the full-size result everywhere (mean absolute difference of a few levels).
    const a = luma(full);
    const b = luma(reduced);
    let diff = 0;
    for (let i = 0; i < a.length; i += 1) diff += Math.abs((a[i] as number) - (b[i] as number));
    expect(diff / a.length).toBeLessThan(8);
  });

  it("keeps a flat area flat (edges repeat, nothing darkens) and leaves alpha alone", () => {
    const flat: Pixels = { data: new Uint8ClampedArray(30 * 20 * 4).fill(200), width: 30, height: 20 };
    boxBlur(flat, 8);
    expect(new Set(flat.data)).toEqual(new Set([200]));
  });

  it("handles an area narrower than its radius", () => {
    const thin = textLike(3, 40);
    boxBlur(thin, 12);
    expect(thin.data.every((v) => Number.isFinite(v))).toBe(true);
  });

  it.each([
    [1, 8],
    [4, 8],
    [10, 20],
  ])("width %i gives radius %i", (w, r) => {
    expect(blurRadius(w)).toBe(r);
  });
});

describe("mosaic", () => {
  it("at the default width averages blocks as tall as small text", () => {
    const original = textLike(120, 64);
    const pixelated = copy(original);
    mosaic(pixelated, mosaicBlock(4));
    const b = mosaicBlock(4);
    expect(b).toBeGreaterThanOrEqual(12);
    // Every block is one colour.
    for (let y = 0; y < 64; y += 1) {
      for (let x = 0; x < 120; x += 1) {
        const i = (y * 120 + x) * 4;
        const j = (Math.floor(y / b) * b * 120 + Math.floor(x / b) * b) * 4;
        expect(pixelated.data[i]).toBe(pixelated.data[j]);
      }
    }
    expect(variance(luma(pixelated))).toBeLessThan(variance(luma(original)) * 0.2);
  });

  it("a block is the average of its pixels, partial blocks at the edges included", () => {
    const p: Pixels = {
      data: new Uint8ClampedArray([0, 0, 0, 255, 100, 100, 100, 255, 50, 50, 50, 255]),
      width: 3,
      height: 1,
    };
    mosaic(p, 2);
    expect([...p.data]).toEqual([50, 50, 50, 255, 50, 50, 50, 255, 50, 50, 50, 255]);
  });
});
