// A drag of the overlay's selection as a value, DOM-free, in physical pixels of the display: what a press starts,
// where the selection is with the pointer at a point, Space moving the whole selection mid-drag, how far the
// pointer has been from the press (whether a press on a highlight is still a click), and what the release keeps.
// The controller feeds it pointer points and keeps the selection it answers.
import type { Point, Rect } from "../shared/geometry";
import { clampRectToScreen, keepsNewSelection, resizeByHandle, spanRect, type Handle } from "./geometry";

export interface SelectionDrag {
  readonly handle: Handle;
  /** Where the button went down. */
  readonly press: Point;
  /**
   * The farthest the pointer has been from the press, in physical pixels, over every point the page learned of:
   * a busy page hears a run of moves late and as one, so the point it last heard may be back near the press.
   */
  readonly reach: number;
  readonly anchor: Point;
  /** The selection at the press (or at the last Space release): what a handle drag changes. */
  readonly base: Rect;
  /** A highlight was pending at the press; detection decides on release. */
  readonly pendingHighlight: boolean;
  readonly moved: boolean;
  /** While Space is held: the whole selection follows the pointer from where it was when Space went down. */
  readonly space: { readonly base: Rect; readonly anchor: Point } | null;
}

/** A press at p with the handle it hit; a "new" drag (or one without a selection) starts from an empty rectangle. */
export function startDrag(handle: Handle, p: Point, selection: Rect | null, pendingHighlight = false): SelectionDrag {
  const base = handle === "new" || selection === null ? { x: p.x, y: p.y, width: 0, height: 0 } : { ...selection };
  return { handle, press: { ...p }, reach: 0, anchor: { ...p }, base, pendingHighlight, moved: false, space: null };
}

/** How far a press on a highlight may wander, in CSS pixels, and still be a click on it. */
export const CLICK_REACH = 8;

/** The drag having been at these points too (its reach grows; the same value when it does not). */
export function travelTo(drag: SelectionDrag, points: readonly Point[]): SelectionDrag {
  let reach = drag.reach;
  for (const p of points) reach = Math.max(reach, Math.hypot(p.x - drag.press.x, p.y - drag.press.y));
  return reach === drag.reach ? drag : { ...drag, reach };
}

/**
 * Whether the press is still a click, `k` physical pixels to the CSS pixel: the pointer never went farther than
 * CLICK_REACH from the press. Once it did, the gesture is a drag for good, wherever the pointer is now.
 */
export function stillClick(drag: SelectionDrag, k: number): boolean {
  return drag.reach <= CLICK_REACH * k;
}

/** The drag once the pointer left a pending highlight: from now on it spans a free rectangle. */
export function dropPendingHighlight(drag: SelectionDrag): SelectionDrag {
  return { ...drag, pendingHighlight: false };
}

/** The selection with the pointer at p on a W × H display, and the drag, now moved. */
export function dragTo(drag: SelectionDrag, p: Point, W: number, H: number): { drag: SelectionDrag; rect: Rect } {
  let rect: Rect;
  if (drag.space !== null) {
    const b = drag.space.base;
    rect = clampRectToScreen({ ...b, x: b.x + p.x - drag.space.anchor.x, y: b.y + p.y - drag.space.anchor.y }, W, H);
  } else if (drag.handle === "new") {
    rect = clampRectToScreen(spanRect(drag.anchor, p), W, H);
  } else {
    rect = resizeByHandle(drag.base, drag.handle, p.x - drag.anchor.x, p.y - drag.anchor.y, W, H);
  }
  return { drag: { ...travelTo(drag, [p]), moved: true }, rect };
}

/** Space went down with the pointer at p: the selection (or the drag's base without one) moves as a whole. */
export function startSpaceMove(drag: SelectionDrag, selection: Rect | null, p: Point): SelectionDrag {
  return { ...drag, space: { base: { ...(selection ?? drag.base) }, anchor: { ...p } } };
}

/**
 * Space came up with the pointer at p: the drag goes on from the moved selection. A new selection is spanned
 * from its anchor, so it continues from the corner opposite the pointer and keeps its size instead of
 * collapsing onto the pointer.
 */
export function endSpaceMove(drag: SelectionDrag, selection: Rect | null, p: Point): SelectionDrag {
  const base = selection === null ? drag.base : { ...selection };
  const r = selection;
  const anchor =
    drag.handle === "new" && r !== null
      ? { x: p.x >= r.x + r.width / 2 ? r.x : r.x + r.width, y: p.y >= r.y + r.height / 2 ? r.y : r.y + r.height }
      : { ...p };
  return { ...drag, base, anchor, space: null };
}

/** What a released drag leaves of the selection: a new one too small to keep is dropped. */
export function releasedSelection(drag: SelectionDrag, selection: Rect | null): Rect | null {
  if (drag.handle === "new" && selection !== null && !keepsNewSelection(selection)) return null;
  return selection;
}
