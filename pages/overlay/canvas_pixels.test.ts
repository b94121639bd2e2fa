import { describe, expect, it } from "vitest";
import { canvasPixels } from "./canvas_pixels";

// A canvas of w x h whose 2D context records what it was asked to read.
function fakeCanvas(width: number, height: number, context = true) {
  const reads: number[][] = [];
  const data = new Uint8ClampedArray(width * height * 4).map((_, i) => i & 255);
  const canvas = {
    width,
    height,
    getContext: () =>
      context
        ? {
            getImageData: (x: number, y: number, w: number, h: number) => {
              reads.push([x, y, w, h]);
              return { width: w, height: h, data };
            },
          }
        : null,
  } as unknown as HTMLCanvasElement;
  return { canvas, reads, data };
}

describe("canvasPixels", () => {
  it("reads the whole canvas once and hands its bytes over as they are", () => {
    const { canvas, reads, data } = fakeCanvas(3, 2);
    const pixels = canvasPixels(canvas);
    expect(reads).toEqual([[0, 0, 3, 2]]);
    expect(pixels.width).toBe(3);
    expect(pixels.height).toBe(2);
    expect(pixels.rgba).toBe(data);
  });

  it("throws without a 2D context", () => {
    expect(() => canvasPixels(fakeCanvas(1, 1, false).canvas)).toThrow("canvas 2d context unavailable");
  });
});
