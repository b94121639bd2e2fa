// How drawing on a pin differs from drawing on the overlay's selection: which drags leave a shape, when a shape
// enters the history, what Shift and the select tool do, the eraser's reach, the smallest text, and how the
// toolbar's width and opacity are read.
import { shapeBounds, MAX_WIDTH, MIN_WIDTH, type Shape } from "../annotation/shapes";
import type { ToolRules } from "../annotation/tools";

const DEFAULT_WIDTH = 4;
const DEFAULT_OPACITY = 1;
const MIN_OPACITY = 0.1;

function toNumber(value: unknown): number {
  if (typeof value === "number") return value;
  if (typeof value === "string" && value.trim() !== "") return Number(value);
  return NaN;
}

/** A drawn shape is kept when the larger side of its bounds is 2 pixels or more; a text when it has text. */
export function pinShapeMeaningful(shape: Shape): boolean {
  if (shape.kind === "text") return shape.text.trim() !== "";
  if ((shape.kind === "pen" || shape.kind === "marker" || shape.kind === "polyline") && shape.points.length < 2)
    return false;
  const b = shapeBounds(shape);
  return Math.max(b.width, b.height) >= 2;
}

/** Rounded and clamped to 1 … 32; 0 (also after rounding) and anything that is not a number give 4. */
export function pinWidth(value: unknown): number {
  const n = Math.round(toNumber(value));
  if (!Number.isFinite(n) || n === 0) return DEFAULT_WIDTH;
  return Math.min(MAX_WIDTH, Math.max(MIN_WIDTH, n));
}

/** Clamped to 0.1 … 1; 0 and anything that is not a number give 1. */
export function pinOpacity(value: unknown): number {
  const n = toNumber(value);
  if (!Number.isFinite(n) || n === 0) return DEFAULT_OPACITY;
  return Math.min(1, Math.max(MIN_OPACITY, n));
}

export const PIN_ERASER_REACH = 8;

export const PIN_RULES: Readonly<ToolRules> = {
  meaningful: pinShapeMeaningful,
  shiftConstrains: false,
  commitOnMove: true,
  selectMissDeselects: true,
  eraserReach: () => PIN_ERASER_REACH,
  normalizeWidth: pinWidth,
  normalizeOpacity: pinOpacity,
  textMinWidth: 80,
  textMinHeight: 32,
};
