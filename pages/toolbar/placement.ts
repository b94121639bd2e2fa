// Where the toolbar goes: next to the selection when first shown, and never off the window while dragged.
import type { Point } from "../shared/geometry";

export interface Size {
  width: number;
  height: number;
}

export interface Position {
  left: number;
  top: number;
}

const MARGIN = 8;
const ABOVE = 48;

/**
 * First placement for a selection rectangle (CSS pixels): left-aligned with it but inside the window's
 * right margin, 48 px above its top but at least 8 px from the window's top.
 */
export function initialPlacement(selection: Point, toolbar: Size, view: Size): Position {
  const left = Math.max(MARGIN, Math.min(selection.x, view.width - toolbar.width - MARGIN));
  const top = Math.max(MARGIN, selection.y - ABOVE);
  return clampToView({ left, top }, toolbar, view);
}

/**
 * Keeps the toolbar wholly inside the window (a toolbar larger than the window keeps its top-left corner
 * on it), so it can never be dragged out of reach.
 */
export function clampToView(position: Position, toolbar: Size, view: Size): Position {
  const maxLeft = Math.max(0, view.width - toolbar.width);
  const maxTop = Math.max(0, view.height - toolbar.height);
  return {
    left: Math.min(Math.max(position.left, 0), maxLeft),
    top: Math.min(Math.max(position.top, 0), maxTop),
  };
}

/** Position during a drag: the start position moved by the pointer's delta, kept inside the window. */
export function dragPosition(
  start: Position,
  pointerStart: Position,
  pointer: Position,
  toolbar: Size,
  view: Size,
): Position {
  return clampToView(
    { left: start.left + pointer.left - pointerStart.left, top: start.top + pointer.top - pointerStart.top },
    toolbar,
    view,
  );
}

/** The More panel opens below its button when the button sits less than 190 px from the window's top. */
export const morePanelBelow = (buttonTop: number): boolean => buttonTop < 190;

/** A QR text for a toast: at most 40 UTF-16 units, a longer one cut and followed by "…". */
export function shortenForToast(text: string, limit = 40): string {
  return text.length > limit ? `${text.slice(0, limit)}…` : text;
}
