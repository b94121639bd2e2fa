// Selection geometry of the overlay, in physical pixels of the display (origin at its top-left corner).
// DOM-free: every function here is a plain function of numbers.

import type { Point, Rect } from "../shared/geometry";
import { type Compass, resizeCursor } from "../shared/resize_cursor";

/** Where a press lands relative to the selection; "new" starts a fresh selection. */
export type Handle = "new" | "move" | Compass;

export type Direction = "up" | "down" | "left" | "right";

/** Selections narrower or lower than this vanish when a "new" drag is released. */
export const MIN_SELECTION = 2;

/** Keeps a rectangle on the display: size capped to W × H, then moved (never shrunk) inside. */
export function clampRectToScreen(r: Rect, W: number, H: number): Rect {
  const width = Math.min(Math.max(r.width, 0), W);
  const height = Math.min(Math.max(r.height, 0), H);
  const x = Math.min(Math.max(r.x, 0), W - width);
  const y = Math.min(Math.max(r.y, 0), H - height);
  return { x, y, width, height };
}

/** The same area with a non-negative width and height (an edge dragged past its opposite flips). */
export function normalizeRect(r: Rect): Rect {
  const x = r.width < 0 ? r.x + r.width : r.x;
  const y = r.height < 0 ? r.y + r.height : r.y;
  return { x, y, width: Math.abs(r.width), height: Math.abs(r.height) };
}

/** The rectangle spanned by two corners. */
export function spanRect(a: Point, b: Point): Rect {
  return normalizeRect({ x: a.x, y: a.y, width: b.x - a.x, height: b.y - a.y });
}

/**
 * Which handle of the selection a point hits with tolerance t. Edges are tested by the distance to their
 * line only, so a press level with the top edge but beyond the selection's side answers "n".
 */
export function hitTestSelection(rect: Rect | null, p: Point, t: number): Handle {
  if (rect === null) return "new";
  const left = Math.abs(p.x - rect.x) <= t;
  const right = Math.abs(p.x - (rect.x + rect.width)) <= t;
  const top = Math.abs(p.y - rect.y) <= t;
  const bottom = Math.abs(p.y - (rect.y + rect.height)) <= t;
  if (left && top) return "nw";
  if (right && top) return "ne";
  if (left && bottom) return "sw";
  if (right && bottom) return "se";
  if (top) return "n";
  if (bottom) return "s";
  if (left) return "w";
  if (right) return "e";
  if (p.x > rect.x && p.x < rect.x + rect.width && p.y > rect.y && p.y < rect.y + rect.height) return "move";
  return "new";
}

/** A drag of handle by (dx, dy) from the base selection, normalised and kept on the display. */
export function resizeByHandle(base: Rect, handle: Handle, dx: number, dy: number, W: number, H: number): Rect {
  if (handle === "move") return clampRectToScreen({ ...base, x: base.x + dx, y: base.y + dy }, W, H);
  let left = base.x;
  let top = base.y;
  let right = base.x + base.width;
  let bottom = base.y + base.height;
  if (handle.includes("n")) top += dy;
  if (handle.includes("s")) bottom += dy;
  if (handle.includes("w")) left += dx;
  if (handle.includes("e")) right += dx;
  return clampRectToScreen(normalizeRect({ x: left, y: top, width: right - left, height: bottom - top }), W, H);
}

/** The stage cursor for a handle under the pointer. */
export function cursorForHandle(handle: Handle): string {
  switch (handle) {
    case "new":
      return "crosshair";
    case "move":
      return "move";
    default:
      return resizeCursor(handle);
  }
}

const STEP: Readonly<Record<Direction, Point>> = {
  up: { x: 0, y: -1 },
  down: { x: 0, y: 1 },
  left: { x: -1, y: 0 },
  right: { x: 1, y: 0 },
};

/** Moves the selection one pixel in the direction, stopping at the display's edges. */
export function nudgeRect(r: Rect, dir: Direction, W: number, H: number): Rect {
  const step = STEP[dir];
  return clampRectToScreen({ ...r, x: r.x + step.x, y: r.y + step.y }, W, H);
}

/** Grows (delta +1) or shrinks (delta −1) the edge the direction points to; normalised and clamped. */
export function growEdge(r: Rect, dir: Direction, delta: number, W: number, H: number): Rect {
  let left = r.x;
  let top = r.y;
  let right = r.x + r.width;
  let bottom = r.y + r.height;
  if (dir === "up") top -= delta;
  if (dir === "down") bottom += delta;
  if (dir === "left") left -= delta;
  if (dir === "right") right += delta;
  return clampRectToScreen(normalizeRect({ x: left, y: top, width: right - left, height: bottom - top }), W, H);
}

/** True when a released "new" drag keeps its selection (at least 2 pixels each way). */
export function keepsNewSelection(r: Rect): boolean {
  return r.width >= MIN_SELECTION && r.height >= MIN_SELECTION;
}

/** The overlay's scale factors: CSS pixels to physical pixels and physical pixels to source pixels. */
export interface Scales {
  kx: number;
  ky: number;
  /** (kx + ky) / 2: sizes lines, tolerances and labels on the stage. */
  k: number;
  sx: number;
  sy: number;
}

export function computeScales(
  W: number,
  H: number,
  innerWidth: number,
  innerHeight: number,
  imageWidth: number,
  imageHeight: number,
): Scales {
  const kx = W / Math.max(1, innerWidth);
  const ky = H / Math.max(1, innerHeight);
  const sx = W / (imageWidth > 0 ? imageWidth : W);
  const sy = H / (imageHeight > 0 ? imageHeight : H);
  return { kx, ky, k: (kx + ky) / 2, sx, sy };
}

/** A rectangle of physical pixels in CSS pixels of the window (relative to the stage's corner). */
export function toClientRect(r: Rect, s: Pick<Scales, "kx" | "ky">): Rect {
  return { x: r.x / s.kx, y: r.y / s.ky, width: r.width / s.kx, height: r.height / s.ky };
}

/** The size badge's box and text position, for a label of the given measured width. */
export interface BadgeBox {
  x: number;
  y: number;
  width: number;
  height: number;
  textX: number;
  textY: number;
  fontSize: number;
  radius: number;
}

export function badgeText(r: Rect): string {
  return `${Math.round(r.width)} \u00d7 ${Math.round(r.height)} px`;
}

/**
 * Above the rectangle; below it when that leaves the display; shifted left to end on the display. With `avoid`
 * (the toolbar and the key-hints panel, in stage pixels) the badge never hides under them: the first place of above,
 * below and inside each of the rectangle's corners that stays on the display (height H) and clear of them all.
 */
export function badgeBox(
  r: Rect,
  textWidth: number,
  k: number,
  W: number,
  avoid: readonly Rect[] = [],
  H = Infinity,
): BadgeBox {
  const fontSize = 12 * k;
  const width = textWidth + 12 * k;
  const height = fontSize + 6 * k;
  const gap = 4 * k;
  const inX = (x: number): number => Math.max(0, x + width > W ? W - width : x);
  const at = (x: number, y: number): BadgeBox => ({
    x,
    y,
    width,
    height,
    textX: x + 6 * k,
    textY: y + 3 * k,
    fontSize,
    radius: 3 * k,
  });
  const above = r.y - height - gap;
  const below = r.y + r.height + gap;
  const first = at(inX(r.x), above < 0 ? below : above);
  const clear = (c: BadgeBox): boolean => avoid.every((a) => intersectRect(c, a) === null);
  if (clear(first)) return first;
  const right = r.x + r.width - width - gap;
  const bottom = r.y + r.height - height - gap;
  const candidates = [
    at(inX(r.x), above),
    at(inX(r.x), below),
    at(inX(r.x + gap), r.y + gap),
    at(inX(right), r.y + gap),
    at(inX(r.x + gap), bottom),
    at(inX(right), bottom),
  ];
  for (const c of candidates) {
    if (c.y >= 0 && c.y + height <= H && clear(c)) return c;
  }
  return first;
}

// Rectangle algebra for the stage's dirty regions.

export function isEmptyRect(r: Rect): boolean {
  return !(r.width > 0 && r.height > 0);
}

export function intersectRect(a: Rect, b: Rect): Rect | null {
  const x = Math.max(a.x, b.x);
  const y = Math.max(a.y, b.y);
  const right = Math.min(a.x + a.width, b.x + b.width);
  const bottom = Math.min(a.y + a.height, b.y + b.height);
  return right > x && bottom > y ? { x, y, width: right - x, height: bottom - y } : null;
}

export function inflateRect(r: Rect, d: number): Rect {
  return { x: r.x - d, y: r.y - d, width: r.width + 2 * d, height: r.height + 2 * d };
}

/** The smallest integer rectangle holding r (so a clip never cuts an anti-aliased edge in half). */
export function outerPixels(r: Rect): Rect {
  const x = Math.floor(r.x);
  const y = Math.floor(r.y);
  return { x, y, width: Math.ceil(r.x + r.width) - x, height: Math.ceil(r.y + r.height) - y };
}

/** a minus b as at most four disjoint rectangles (top and bottom bands, then the sides between them). */
export function subtractRect(a: Rect, b: Rect): Rect[] {
  const cut = intersectRect(a, b);
  if (cut === null) return isEmptyRect(a) ? [] : [a];
  const out: Rect[] = [];
  const aRight = a.x + a.width;
  const aBottom = a.y + a.height;
  const cRight = cut.x + cut.width;
  const cBottom = cut.y + cut.height;
  if (cut.y > a.y) out.push({ x: a.x, y: a.y, width: a.width, height: cut.y - a.y });
  if (cBottom < aBottom) out.push({ x: a.x, y: cBottom, width: a.width, height: aBottom - cBottom });
  if (cut.x > a.x) out.push({ x: a.x, y: cut.y, width: cut.x - a.x, height: cut.height });
  if (cRight < aRight) out.push({ x: cRight, y: cut.y, width: aRight - cRight, height: cut.height });
  return out;
}

/** The four areas around a selection that the stage dims, inside the display. */
export function surroundRects(sel: Rect, W: number, H: number): Rect[] {
  return subtractRect({ x: 0, y: 0, width: W, height: H }, sel);
}

/** The four bands of an inset border of width b inside r (what an inset stroke covers). */
export function borderBands(r: Rect, b: number): Rect[] {
  if (isEmptyRect(r)) return [];
  const inner = { x: r.x + b, y: r.y + b, width: Math.max(0, r.width - 2 * b), height: Math.max(0, r.height - 2 * b) };
  return isEmptyRect(inner) ? [r] : subtractRect(r, inner);
}
