// The probe pixel sent with a copy: one output pixel the annotations changed, with its colour before and after.
import { probePoint, type Shape } from "../../annotation/shapes";
import type { PixelProbe } from "../../shared/bridge_types";

export interface ProbeRect {
  x: number;
  y: number;
  width: number;
  height: number;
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
 * The first candidate point, shape by shape, whose output pixel differs from the frozen image's; null when
 * none does. `after` reads the output at a pixel of the selection, `before` the frozen image at a physical
 * point of the display.
 */
export function buildPixelProbe(
  after: (x: number, y: number) => [number, number, number, number],
  before: (x: number, y: number) => [number, number, number] | null,
  rect: ProbeRect,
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
