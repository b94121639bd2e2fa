// Which parts of the stage a repaint must touch. The frozen image never changes under a pointer move, so
// a repaint only covers what differs between the last painted scene and the next one: the strips where
// the undimmed area grew or shrank, the old and new borders, badge, magnifier and captured pointer, and
// the selection when the annotation layer changed. DOM-free.
import { borderBands, inflateRect, intersectRect, isEmptyRect, outerPixels, subtractRect } from "./geometry";
import type { Rect } from "../shared/geometry";

export interface SceneBoxes {
  imageVersion: number;
  /** The undimmed area: the selection, or without one the highlight; null when everything is dimmed. */
  clear: Rect | null;
  clearKind: "selection" | "highlight" | "none";
  /** Border width of the clear area's outline. */
  border: number;
  badge: Rect | null;
  /** What the badge says: a new size in a box of the same place and width must be painted too. */
  badgeText?: string;
  magnifier: Rect | null;
  pointer: Rect | null;
  /** The area the annotation layer paints in (the selection), with its content version. */
  tools: Rect | null;
  toolsVersion: number;
  /** What changed inside `tools` when only its content did (stage pixels); null: all of it. */
  toolsDirty?: Rect | null;
}

function sameRect(a: Rect | null, b: Rect | null): boolean {
  if (a === null || b === null) return a === b;
  return a.x === b.x && a.y === b.y && a.width === b.width && a.height === b.height;
}

function pushBoth(out: Rect[], a: Rect | null, b: Rect | null): void {
  if (sameRect(a, b)) return;
  if (a !== null) out.push(a);
  if (b !== null) out.push(b);
}

/** The stage areas that differ between two scenes (overlapping, unclipped). */
export function sceneDamage(prev: SceneBoxes | null, next: SceneBoxes, W: number, H: number): Rect[] {
  const full = { x: 0, y: 0, width: W, height: H };
  if (prev === null || prev.imageVersion !== next.imageVersion) return [full];
  const out: Rect[] = [];
  const clearChanged =
    !sameRect(prev.clear, next.clear) || prev.clearKind !== next.clearKind || prev.border !== next.border;
  if (clearChanged) {
    if (prev.clear === null || next.clear === null) {
      pushBoth(out, prev.clear, next.clear);
    } else {
      out.push(...subtractRect(prev.clear, next.clear), ...subtractRect(next.clear, prev.clear));
    }
    // The borders are stroked over both the dim and the image; antialiasing reaches a pixel further.
    if (prev.clear !== null) out.push(...borderBands(inflateRect(prev.clear, 1), prev.border + 2));
    if (next.clear !== null) out.push(...borderBands(inflateRect(next.clear, 1), next.border + 2));
  }
  pushBoth(out, prev.badge, next.badge);
  if (next.badge !== null && sameRect(prev.badge, next.badge) && prev.badgeText !== next.badgeText)
    out.push(next.badge);
  pushBoth(out, prev.magnifier, next.magnifier);
  pushBoth(out, prev.pointer, next.pointer);
  const toolsMoved = !sameRect(prev.tools, next.tools);
  const onlyPart = !toolsMoved && prev.toolsVersion > 0 && next.toolsVersion > 0 && next.toolsDirty != null;
  if (onlyPart && prev.toolsVersion !== next.toolsVersion && next.toolsDirty != null) {
    out.push(next.toolsDirty);
  } else if (toolsMoved || prev.toolsVersion !== next.toolsVersion) {
    if (prev.toolsVersion > 0 && prev.tools !== null) out.push(prev.tools);
    if (next.toolsVersion > 0 && next.tools !== null) out.push(next.tools);
  }
  return out;
}

/** Whole pixels on the stage, no overlaps (so translucent fills are painted once), empty ones dropped. */
export function disjointPixels(rects: readonly Rect[], W: number, H: number): Rect[] {
  const screen = { x: 0, y: 0, width: W, height: H };
  const out: Rect[] = [];
  for (const rect of rects) {
    const onStage = intersectRect(outerPixels(rect), screen);
    if (onStage === null) continue;
    let pieces = [onStage];
    for (const kept of out) pieces = pieces.flatMap((piece) => subtractRect(piece, kept));
    out.push(...pieces.filter((piece) => !isEmptyRect(piece)));
  }
  return out;
}

/** Adds every effect area that a damaged rectangle touches, whole: an effect reads its whole area. */
export function withEffectAreas(damage: readonly Rect[], effects: readonly Rect[]): Rect[] {
  const out = [...damage];
  for (const area of effects) {
    if (damage.some((rect) => intersectRect(rect, area) !== null)) out.push(area);
  }
  return out;
}

/** When the pieces cover most of the stage, one full repaint is cheaper than many clipped ones. */
export function coalesce(rects: readonly Rect[], W: number, H: number, ratio = 0.6): Rect[] {
  const area = rects.reduce((sum, r) => sum + r.width * r.height, 0);
  if (rects.length > 64 || area > ratio * W * H) return [{ x: 0, y: 0, width: W, height: H }];
  return [...rects];
}
