// The rendered selection at the display's physical resolution, and the probe pixel sent with a copy.
import { applyPixelEffects, drawShapes } from "../../toolbar/draw";
import { probePoint, type Shape } from "../../toolbar/shapes";
import type { PixelProbe } from "../../shared/bridge_types";
import type { HPoint, HRect, StageImage } from "./host";

export interface RenderInput {
  image: StageImage;
  rect: HRect;
  shapes: readonly Shape[];
  /** The captured pointer to draw, in physical pixels of the display, or null. */
  cursor: HPoint | null;
  /** Size factor of the drawn pointer: kx + ky of the page. */
  pointerScale: number;
}

export interface Rendered {
  canvas: HTMLCanvasElement;
  ctx: CanvasRenderingContext2D;
  shapes: readonly Shape[];
}

export function outputSize(rect: HRect): { width: number; height: number } {
  return { width: Math.max(1, Math.round(rect.width)), height: Math.max(1, Math.round(rect.height)) };
}

function canvasOf(width: number, height: number, doc: Document): { canvas: HTMLCanvasElement; ctx: CanvasRenderingContext2D } {
  const canvas = doc.createElement("canvas");
  canvas.width = width;
  canvas.height = height;
  const ctx = canvas.getContext("2d", { willReadFrequently: true });
  if (ctx === null) throw new Error("canvas 2d context unavailable");
  return { canvas, ctx };
}

/** Draws the image's region of the selection into a canvas of the output size. */
function drawRegion(ctx: CanvasRenderingContext2D, image: StageImage, rect: HRect, size: { width: number; height: number }): void {
  ctx.imageSmoothingEnabled = false;
  ctx.drawImage(image.source, rect.x / image.sx, rect.y / image.sy, rect.width / image.sx, rect.height / image.sy, 0, 0, size.width, size.height);
}

/** The captured mouse pointer with its tip at (x, y): a white arrow with a dark outline. */
export function drawCapturedPointer(ctx: CanvasRenderingContext2D, x: number, y: number, scale: number): void {
  const s = Math.max(12, 7 * scale);
  const outline: [number, number][] = [[0, 0], [0, 1], [0.28, 0.7], [0.48, 1.08], [0.68, 0.98], [0.48, 0.62], [0.85, 0.62]];
  ctx.save();
  ctx.beginPath();
  outline.forEach(([px, py], i) => (i === 0 ? ctx.moveTo(x + px * s, y + py * s) : ctx.lineTo(x + px * s, y + py * s)));
  ctx.closePath();
  ctx.fillStyle = "#ffffff";
  ctx.fill();
  ctx.strokeStyle = "#111111";
  ctx.lineWidth = Math.max(1, s / 7);
  ctx.lineJoin = "round";
  ctx.stroke();
  ctx.restore();
}

/** The selection as the output image: frozen pixels, mosaic and blur, shapes, and the pointer when inside. */
export function renderOutput(input: RenderInput, doc: Document = document): Rendered {
  const size = outputSize(input.rect);
  const { canvas, ctx } = canvasOf(size.width, size.height, doc);
  drawRegion(ctx, input.image, input.rect, size);
  applyPixelEffects(ctx, input.shapes, 0, 0);
  drawShapes(ctx, input.shapes);
  const c = input.cursor;
  const r = input.rect;
  if (c !== null && c.x >= r.x && c.x < r.x + r.width && c.y >= r.y && c.y < r.y + r.height) {
    drawCapturedPointer(ctx, c.x - r.x, c.y - r.y, input.pointerScale);
  }
  return { canvas, ctx, shapes: input.shapes };
}

/** The unannotated crop of the selection as a PNG data URL (no shapes, pointer or frame). */
export function cropSelectionPng(image: StageImage, rect: HRect, doc: Document = document): string {
  const size = outputSize(rect);
  const { canvas, ctx } = canvasOf(size.width, size.height, doc);
  drawRegion(ctx, image, rect, size);
  return canvas.toDataURL("image/png");
}

/** Candidate points of one shape for the probe: its probe point, and 25 inner points of an effect area. */
export function probeCandidates(shape: Shape): { x: number; y: number }[] {
  const points = [probePoint(shape)];
  if (shape.kind === "mosaic" || shape.kind === "blur") {
    const { x, y, width, height } = shape.rect;
    for (let i = 1; i <= 5; i += 1) {
      for (let j = 1; j <= 5; j += 1) points.push({ x: x + (width * j) / 6, y: y + (height * i) / 6 });
    }
  }
  return points;
}

/**
 * One output pixel the annotations changed, with its colour before and after; null when none of the
 * candidate points changed. `before` reads the frozen image at a physical point of the display.
 */
export function buildPixelProbe(
  after: (x: number, y: number) => [number, number, number, number],
  before: (x: number, y: number) => [number, number, number] | null,
  rect: HRect,
  shapes: readonly Shape[],
): PixelProbe | null {
  const maxX = Math.max(0, Math.round(rect.width) - 1);
  const maxY = Math.max(0, Math.round(rect.height) - 1);
  for (const shape of shapes) {
    for (const p of probeCandidates(shape)) {
      const px = Math.min(Math.max(Math.round(p.x), 0), maxX);
      const py = Math.min(Math.max(Math.round(p.y), 0), maxY);
      const rgb = before(rect.x + px, rect.y + py);
      if (rgb === null) continue;
      const was: [number, number, number, number] = [rgb[0], rgb[1], rgb[2], 255];
      const now = after(px, py);
      if (was.some((v, i) => v !== now[i])) return { x: px, y: py, before: was, after: now };
    }
  }
  return null;
}

/** Reads one pixel of a canvas context as [r, g, b, a]. */
export function contextPixel(ctx: CanvasRenderingContext2D): (x: number, y: number) => [number, number, number, number] {
  return (x, y) => {
    const d = ctx.getImageData(x, y, 1, 1).data;
    return [d[0] ?? 0, d[1] ?? 0, d[2] ?? 0, d[3] ?? 0];
  };
}
