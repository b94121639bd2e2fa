// Canvas drawing of annotation shapes: functions of a 2D context and the shapes.
import { blockAverages, blurFactor, blurRadius, boxBlur, effectArea, mosaicBlock } from "./pixel_effects";
import { rotationHandle, TEXT_LINE_HEIGHT, textLines, type Shape, type TextShape } from "./shapes";
import type { Point } from "../shared/geometry";

export type Ctx2D = CanvasRenderingContext2D;

export const TEXT_FONT_FAMILY = "system-ui, sans-serif";

/** The open V of an arrow's head at `end`: two strokes of length max(8, 3 × width). */
export function drawArrowHead(ctx: Ctx2D, start: Point, end: Point, width: number): void {
  const theta = Math.atan2(end.y - start.y, end.x - start.x);
  const length = Math.max(8, 3 * width);
  ctx.beginPath();
  ctx.moveTo(end.x, end.y);
  ctx.lineTo(end.x - length * Math.cos(theta - Math.PI / 7), end.y - length * Math.sin(theta - Math.PI / 7));
  ctx.moveTo(end.x, end.y);
  ctx.lineTo(end.x - length * Math.cos(theta + Math.PI / 7), end.y - length * Math.sin(theta + Math.PI / 7));
  ctx.stroke();
}

function strokePath(ctx: Ctx2D, points: readonly Point[]): void {
  const first = points[0];
  if (first === undefined) return;
  ctx.beginPath();
  ctx.moveTo(first.x, first.y);
  if (points.length === 1) ctx.lineTo(first.x + 0.01, first.y);
  for (let i = 1; i < points.length; i += 1) {
    const p = points[i] as Point;
    ctx.lineTo(p.x, p.y);
  }
  ctx.stroke();
}

/** Text lines from the rectangle's top-left, one below the other as typed, each squeezed into its width. */
function drawText(ctx: Ctx2D, shape: TextShape): void {
  const size = Math.max(10, shape.fontSize);
  const { x, y, width, height } = shape.rect;
  const rotation = shape.rotation ?? 0;
  if (rotation !== 0) {
    const cx = x + width / 2;
    const cy = y + height / 2;
    ctx.translate(cx, cy);
    ctx.rotate((rotation * Math.PI) / 180);
    ctx.translate(-cx, -cy);
  }
  ctx.font = `${size}px ${TEXT_FONT_FAMILY}`;
  ctx.textBaseline = "top";
  const maxWidth = Math.max(width, 1);
  // Each line sits in a line box of TEXT_LINE_HEIGHT like the editor's, glyphs centred in it.
  const lead = (size * (TEXT_LINE_HEIGHT - 1)) / 2;
  textLines(shape.text).forEach((line, i) => {
    if (line !== "") ctx.fillText(line, x, y + lead + i * size * TEXT_LINE_HEIGHT, maxWidth);
  });
}

/** One shape, with its colour, width and opacity; mosaic and blur draw nothing here. */
export function drawShape(ctx: Ctx2D, shape: Shape): void {
  ctx.save();
  ctx.globalAlpha = Math.min(1, Math.max(0, shape.opacity));
  ctx.strokeStyle = shape.color;
  ctx.fillStyle = shape.color;
  ctx.lineWidth = Math.max(1, shape.width);
  ctx.lineCap = "round";
  ctx.lineJoin = "round";
  switch (shape.kind) {
    case "rect":
      ctx.strokeRect(shape.rect.x, shape.rect.y, shape.rect.width, shape.rect.height);
      break;
    case "ellipse":
      ctx.beginPath();
      ctx.ellipse(
        shape.rect.x + shape.rect.width / 2,
        shape.rect.y + shape.rect.height / 2,
        Math.abs(shape.rect.width / 2),
        Math.abs(shape.rect.height / 2),
        0,
        0,
        Math.PI * 2,
      );
      ctx.stroke();
      break;
    case "line":
    case "arrow":
      ctx.beginPath();
      ctx.moveTo(shape.start.x, shape.start.y);
      ctx.lineTo(shape.end.x, shape.end.y);
      ctx.stroke();
      if (shape.kind === "arrow") drawArrowHead(ctx, shape.start, shape.end, shape.width);
      break;
    case "pen":
    case "marker":
    case "polyline":
      // One path, so a marker's overlapping segments do not darken each other.
      strokePath(ctx, shape.points);
      break;
    case "text":
      drawText(ctx, shape);
      break;
    case "mosaic":
    case "blur":
      break;
  }
  ctx.restore();
}

export function drawShapes(ctx: Ctx2D, shapes: readonly Shape[]): void {
  for (const shape of shapes) drawShape(ctx, shape);
}

/** The selected text's rotation handle: a filled circle of radius 6k with a white ring. */
export function drawRotationHandle(ctx: Ctx2D, shape: TextShape, k = 1): void {
  const h = rotationHandle(shape);
  ctx.save();
  ctx.beginPath();
  ctx.arc(h.x, h.y, 6 * k, 0, Math.PI * 2);
  ctx.fillStyle = "#4a9eff";
  ctx.fill();
  ctx.strokeStyle = "#ffffff";
  ctx.lineWidth = Math.max(1, k);
  ctx.stroke();
  ctx.restore();
}

/** An effect's result on a small canvas, drawn scaled over its area: `scale` pixels per small pixel. */
export interface EffectTile {
  canvas: HTMLCanvasElement;
  scale: number;
  smooth: boolean;
  width: number;
  height: number;
}

/**
 * Remembers effect results so a stage redraw during a pointer move does not compute them again. Keys describe
 * the effect shape, its offset and every effect before it, so any change computes afresh.
 */
export class EffectCache {
  private readonly m_entries = new Map<string, EffectTile>();
  constructor(private readonly m_limit = 24) {}

  get(key: string): EffectTile | undefined {
    return this.m_entries.get(key);
  }

  set(key: string, value: EffectTile): void {
    this.m_entries.delete(key);
    this.m_entries.set(key, value);
    while (this.m_entries.size > this.m_limit) {
      const oldest = this.m_entries.keys().next().value;
      if (oldest === undefined) break;
      this.m_entries.delete(oldest);
    }
  }

  clear(): void {
    this.m_entries.clear();
  }
}

function effectKey(shape: Shape, ox: number, oy: number, before: string): string {
  if (shape.kind !== "mosaic" && shape.kind !== "blur") return before;
  const r = shape.rect;
  return `${before}|${shape.kind}:${r.x},${r.y},${r.width},${r.height},${shape.width}@${ox},${oy}`;
}

function smallCanvas(ctx: Ctx2D, width: number, height: number): { canvas: HTMLCanvasElement; c: Ctx2D } {
  const doc = (ctx.canvas as HTMLCanvasElement).ownerDocument ?? document;
  const canvas = doc.createElement("canvas");
  canvas.width = width;
  canvas.height = height;
  const c = canvas.getContext("2d", { willReadFrequently: true });
  if (c === null) throw new Error("canvas 2d context unavailable");
  return { canvas, c };
}

// Mosaic: block averages of the area's pixels, one small pixel per block, drawn back without smoothing.
function mosaicTile(ctx: Ctx2D, x: number, y: number, w: number, h: number, block: number): EffectTile {
  const blocks = blockAverages(ctx.getImageData(x, y, w, h), block);
  const { canvas, c } = smallCanvas(ctx, blocks.width, blocks.height);
  const image = c.createImageData(blocks.width, blocks.height);
  image.data.set(blocks.data);
  c.putImageData(image, 0, 0);
  return { canvas, scale: block, smooth: false, width: w, height: h };
}

// Blur: the area scaled down by the canvas (native code), blurred there, and drawn back scaled up with
// smoothing; the pixels of the full area are never read into the page.
function blurTile(ctx: Ctx2D, x: number, y: number, w: number, h: number, radius: number): EffectTile {
  const f = blurFactor(radius);
  const sw = Math.max(1, Math.ceil(w / f));
  const sh = Math.max(1, Math.ceil(h / f));
  const { canvas, c } = smallCanvas(ctx, sw, sh);
  c.imageSmoothingEnabled = true;
  c.imageSmoothingQuality = "high";
  c.drawImage(ctx.canvas, x, y, w, h, 0, 0, sw, sh);
  const image = c.getImageData(0, 0, sw, sh);
  boxBlur(image, Math.max(1, Math.round(radius / f)));
  c.putImageData(image, 0, 0);
  return { canvas, scale: f, smooth: true, width: w, height: h };
}

/**
 * Applies every mosaic and blur shape, in list order, to the context's own pixels inside its area (offset
 * by ox, oy). Each effect reads what is on the canvas there, so it sees earlier effects but no shape drawn
 * later. `cacheTag` names the image under the effects; with a cache, an unchanged effect is drawn again from
 * its kept tile.
 */
export function applyPixelEffects(
  ctx: Ctx2D,
  shapes: readonly Shape[],
  ox = 0,
  oy = 0,
  cache?: EffectCache,
  cacheTag = "",
): void {
  let chain = cacheTag;
  const canvas = ctx.canvas;
  for (const shape of shapes) {
    if (shape.kind !== "mosaic" && shape.kind !== "blur") continue;
    chain = effectKey(shape, ox, oy, chain);
    const area = effectArea(shape.rect, ox, oy);
    // Only the part on the canvas can be read or written.
    const x0 = Math.max(0, area.x);
    const y0 = Math.max(0, area.y);
    const x1 = Math.min(canvas.width, area.x + area.width);
    const y1 = Math.min(canvas.height, area.y + area.height);
    if (x1 <= x0 || y1 <= y0) continue;
    const w = x1 - x0;
    const h = y1 - y0;
    let tile = cache?.get(chain);
    if (tile === undefined || tile.width !== w || tile.height !== h) {
      tile =
        shape.kind === "mosaic"
          ? mosaicTile(ctx, x0, y0, w, h, mosaicBlock(shape.width))
          : blurTile(ctx, x0, y0, w, h, blurRadius(shape.width));
      cache?.set(chain, tile);
    }
    ctx.save();
    ctx.setTransform(1, 0, 0, 1, 0, 0);
    ctx.globalAlpha = 1;
    ctx.beginPath();
    ctx.rect(x0, y0, w, h);
    ctx.clip();
    ctx.imageSmoothingEnabled = tile.smooth;
    ctx.drawImage(tile.canvas, x0, y0, tile.canvas.width * tile.scale, tile.canvas.height * tile.scale);
    ctx.restore();
  }
}
