// The output of a capture at the display's physical resolution: the frozen pixels of the selection, the
// annotation layer, the captured pointer, and the device frame when it is on.
import { composeFrame, findFrame, loadFrameImage, DEFAULT_FRAME_ID } from "../frames";
import type { Point, Rect } from "../shared/geometry";
import { pointerInside } from "./frozen_crop";
import type { OverlayTools } from "./seam";

/** The captured pointer's size for kx + ky. */
export function pointerSize(kSum: number): number {
  return Math.max(12, 7 * kSum);
}

const POINTER_OUTLINE: readonly (readonly [number, number])[] = [
  [0, 0],
  [0, 1],
  [0.28, 0.7],
  [0.48, 1.08],
  [0.68, 0.98],
  [0.48, 0.62],
  [0.85, 0.62],
];

/** The arrow pointer with its tip at (x, y): white with a dark outline. */
export function drawCapturedPointer(ctx: CanvasRenderingContext2D, x: number, y: number, kSum: number): void {
  const s = pointerSize(kSum);
  ctx.save();
  ctx.beginPath();
  POINTER_OUTLINE.forEach(([u, v], i) => {
    if (i === 0) ctx.moveTo(x + u * s, y + v * s);
    else ctx.lineTo(x + u * s, y + v * s);
  });
  ctx.closePath();
  ctx.fillStyle = "#ffffff";
  ctx.fill();
  ctx.lineWidth = Math.max(1, s / 7);
  ctx.strokeStyle = "#111111";
  ctx.lineJoin = "round";
  ctx.stroke();
  ctx.restore();
}

/** The selection as whole pixels: what the output covers and what the native side is told. */
export function outputRect(r: Rect): Rect {
  const x = Math.round(r.x);
  const y = Math.round(r.y);
  return {
    x,
    y,
    width: Math.max(0, Math.round(r.x + r.width) - x),
    height: Math.max(0, Math.round(r.y + r.height) - y),
  };
}

export interface OutputInput {
  /** The current image at its natural size, and the physical-to-source scale. */
  source: CanvasImageSource;
  sx: number;
  sy: number;
  kSum: number;
  tools: OverlayTools;
  /** The captured pointer when it is shown, in physical pixels of the display. */
  pointer: Point | null;
}

export interface RenderedOutput {
  canvas: HTMLCanvasElement;
  ctx: CanvasRenderingContext2D;
}

function newCanvas(width: number, height: number): RenderedOutput {
  const canvas = document.createElement("canvas");
  canvas.width = Math.max(1, width);
  canvas.height = Math.max(1, height);
  const ctx = canvas.getContext("2d", { willReadFrequently: true });
  if (ctx === null) throw new Error("canvas 2d context unavailable");
  return { canvas, ctx };
}

function drawRegion(
  ctx: CanvasRenderingContext2D,
  input: Pick<OutputInput, "source" | "sx" | "sy">,
  r: Rect,
  w: number,
  h: number,
): void {
  ctx.imageSmoothingEnabled = !(input.sx === 1 && input.sy === 1);
  ctx.drawImage(
    input.source,
    r.x / input.sx,
    r.y / input.sy,
    Math.max(1, r.width) / input.sx,
    Math.max(1, r.height) / input.sy,
    0,
    0,
    w,
    h,
  );
}

/** The selection's pixels with effects, shapes and (when inside it) the captured pointer. */
export function renderOutput(input: OutputInput, selection: Rect): RenderedOutput {
  const r = outputRect(selection);
  const out = newCanvas(r.width, r.height);
  drawRegion(out.ctx, input, r, out.canvas.width, out.canvas.height);
  input.tools.paintEffects(out.ctx, 0, 0);
  out.ctx.save();
  input.tools.paintShapes(out.ctx, r, 1, false);
  out.ctx.restore();
  const p = input.pointer;
  if (p !== null && pointerInside(p, r)) drawCapturedPointer(out.ctx, p.x - r.x, p.y - r.y, input.kSum);
  return out;
}

/** The selection's frozen pixels only (QR decoding and text recognition read these). */
export function cropSelection(input: Pick<OutputInput, "source" | "sx" | "sy">, selection: Rect): HTMLCanvasElement {
  const r = outputRect(selection);
  const out = newCanvas(r.width, r.height);
  drawRegion(out.ctx, input, r, out.canvas.width, out.canvas.height);
  return out.canvas;
}

export interface FrameChoice {
  on: boolean;
  id: string;
  language: string;
}

/**
 * The output inside its device frame when the frame is on ("macbook" for an unknown id). A frame that
 * cannot be loaded or composed never blocks the output: onFailure hears of it and the canvas is answered.
 */
export async function maybeFrame(
  canvas: HTMLCanvasElement,
  choice: FrameChoice,
  onFailure: (frameId: string, message: string) => void,
): Promise<HTMLCanvasElement> {
  if (!choice.on) return canvas;
  const frame = findFrame(choice.id) ?? findFrame(DEFAULT_FRAME_ID);
  if (frame === undefined) return canvas;
  try {
    const art = await loadFrameImage(frame);
    return composeFrame(canvas, frame, art, choice.language);
  } catch (error) {
    onFailure(frame.id, error instanceof Error ? error.message : String(error));
    return canvas;
  }
}
