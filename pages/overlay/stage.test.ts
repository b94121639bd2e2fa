import { describe, expect, it } from "vitest";
import type { Rect } from "../shared/geometry";
import { nullTools, type OverlayTools } from "./seam";
import { StagePainter, type StageScene } from "./stage";

// A 2D context that records the image draws and fills the painter makes (destination rectangles only).
function recordingContext() {
  const draws: Rect[] = [];
  const fills: Rect[] = [];
  const noop = () => undefined;
  const ctx = {
    draws,
    fills,
    save: noop,
    restore: noop,
    beginPath: noop,
    rect: noop,
    clip: noop,
    translate: noop,
    roundRect: noop,
    fill: noop,
    fillText: noop,
    strokeRect: noop,
    moveTo: noop,
    lineTo: noop,
    closePath: noop,
    stroke: noop,
    measureText: (text: string) => ({ width: text.length * 7 }),
    drawImage: (...args: number[]) => {
      const [x, y, width, height] = args.slice(-4) as [number, number, number, number];
      draws.push({ x, y, width, height });
    },
    fillRect: (x: number, y: number, width: number, height: number) => fills.push({ x, y, width, height }),
  };
  return ctx;
}

const W = 3840;
const H = 2160;
const area = (rects: readonly Rect[]): number => rects.reduce((sum, r) => sum + r.width * r.height, 0);
const scene = (selection: Rect | null): StageScene => ({
  imageVersion: 0,
  selection,
  highlight: null,
  pointer: null,
  magnifier: null,
});

function painter(tools: OverlayTools) {
  const ctx = recordingContext();
  const p = new StagePainter(ctx as unknown as CanvasRenderingContext2D, W, H, 1, 2, () => tools);
  const source = { canvas: {} as CanvasImageSource, sx: 1, sy: 1 };
  return { ctx, paint: (s: StageScene) => p.paint(s, source) };
}

function withShapes(): OverlayTools {
  const tools = nullTools();
  return { ...tools, contentVersion: () => 7, shapeCount: () => 1 };
}

describe("StagePainter", () => {
  it("paints the whole frozen image first", () => {
    const { ctx, paint } = painter(nullTools());
    paint(scene(null));
    expect(ctx.draws).toEqual([{ x: 0, y: 0, width: W, height: H }]);
  });

  it("moving a large selection over an empty layer redraws its edges, not its inside", () => {
    // A real layer counts its changes from 1 even before it holds a shape.
    const { ctx, paint } = painter({ ...nullTools(), contentVersion: () => 1 });
    paint(scene({ x: 400, y: 300, width: 3000, height: 1600 }));
    ctx.draws.length = 0;
    paint(scene({ x: 404, y: 303, width: 3000, height: 1600 }));
    expect(area(ctx.draws)).toBeLessThan(0.02 * W * H);
    expect(ctx.draws.some((r) => r.x <= 2000 && r.x + r.width > 2000 && r.y <= 1000 && r.y + r.height > 1000)).toBe(
      false,
    );
  });

  it("moving a selection with shapes redraws the selection, which the shapes move with", () => {
    const { ctx, paint } = painter(withShapes());
    paint(scene({ x: 400, y: 300, width: 1000, height: 800 }));
    ctx.draws.length = 0;
    paint(scene({ x: 404, y: 303, width: 1000, height: 800 }));
    expect(area(ctx.draws)).toBeGreaterThanOrEqual(1000 * 800);
  });

  it("never dims a pixel twice in one repaint", () => {
    const { ctx, paint } = painter(nullTools());
    paint(scene({ x: 400, y: 300, width: 500, height: 400 }));
    ctx.fills.length = 0;
    paint(scene({ x: 600, y: 350, width: 700, height: 200 }));
    for (const a of ctx.fills) {
      for (const b of ctx.fills) {
        if (a === b) continue;
        const overlap =
          Math.min(a.x + a.width, b.x + b.width) > Math.max(a.x, b.x) &&
          Math.min(a.y + a.height, b.y + b.height) > Math.max(a.y, b.y);
        expect(overlap).toBe(false);
      }
    }
  });

  it("repaints nothing when nothing changed", () => {
    const { ctx, paint } = painter(nullTools());
    paint(scene({ x: 10, y: 10, width: 100, height: 100 }));
    ctx.draws.length = 0;
    ctx.fills.length = 0;
    paint(scene({ x: 10, y: 10, width: 100, height: 100 }));
    expect(ctx.draws).toEqual([]);
    expect(ctx.fills).toEqual([]);
  });
});
