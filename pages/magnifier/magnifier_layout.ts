// The pixel magnifier's geometry and texts, DOM-free: where the zoom box and its info panel go, how wide
// the panel is, and how a colour is written.
import type { Point, Rect } from "../shared/geometry";

/** Sampled pixels per side, the size each is shown at, and the resulting zoom box. */
export const MAG_SAMPLES = 11;
export const MAG_CELL = 8;
export const MAG_BOX = MAG_SAMPLES * MAG_CELL;
export const MAG_ROW = 21;
export const MAG_ROWS = 4;
export const MAG_PANEL_HEIGHT = MAG_ROW * MAG_ROWS;
export const MAG_TOTAL_HEIGHT = MAG_BOX + MAG_PANEL_HEIGHT;
export const MAG_TEXT_INSET = 10;
export const MAG_GAP = 14;
/** How far the outer border strokes reach beyond the box and panel. */
export const MAG_STROKE_REACH = 3;

export type ColorFormat = "hex" | "rgb";

/** The source pixels the zoom box shows: MAG_SAMPLES per side, centred on the source pixel `centre`. */
export function zoomSource(centre: Point): Rect {
  const half = (MAG_SAMPLES - 1) / 2;
  return { x: centre.x - half, y: centre.y - half, width: MAG_SAMPLES, height: MAG_SAMPLES };
}

/** The source pixel under a stage point, for a source whose pixels are (sx, sy) stage pixels each. */
export function sourcePixelAt(x: number, y: number, sx: number, sy: number): Point {
  return { x: Math.round(x / sx), y: Math.round(y / sy) };
}

export interface Rgb {
  r: number;
  g: number;
  b: number;
}

function hex2(value: number): string {
  return Math.min(255, Math.max(0, Math.round(value)))
    .toString(16)
    .toUpperCase()
    .padStart(2, "0");
}

/** The colour text copied by C: "#RRGGBB" or "rgb(r, g, b)". */
export function formatColor(r: number, g: number, b: number, format: ColorFormat): string {
  if (format === "rgb") return `rgb(${r}, ${g}, ${b})`;
  return `#${hex2(r)}${hex2(g)}${hex2(b)}`;
}

/** The colour row of the panel: "r , g , b" in rgb format, the hex text otherwise, "-" without a pixel. */
export function colorRowText(pixel: Rgb | null, format: ColorFormat): string {
  if (pixel === null) return "-";
  return format === "rgb" ? `${pixel.r} , ${pixel.g} , ${pixel.b}` : formatColor(pixel.r, pixel.g, pixel.b, "hex");
}

export function coordText(px: number, py: number): string {
  return `( ${px} , ${py} )`;
}

export function nextColorFormat(format: ColorFormat): ColorFormat {
  return format === "hex" ? "rgb" : "hex";
}

/** The info panel's width from the measured widths of its texts (each rounded up). */
export function panelWidth(coordWidth: number, colorWidth: number, hintWidths: readonly number[]): number {
  let width = Math.max(MAG_BOX, Math.ceil(coordWidth) + 24, Math.ceil(colorWidth) + 40);
  for (const hint of hintWidths) width = Math.max(width, Math.ceil(hint) + 20);
  return width;
}

export interface MagnifierBox {
  left: number;
  top: number;
  /** The real width: the zoom box or the info panel, whichever is wider. */
  width: number;
  height: number;
}

/**
 * Right of and below the pointer; flipped to the left or above where it would pass the stage's edge, then
 * clamped onto the stage. The flip uses the real width, so a panel wider than the zoom box is never cut off.
 */
export function magnifierBox(
  px: number,
  py: number,
  stageWidth: number,
  stageHeight: number,
  width: number,
): MagnifierBox {
  let left = px + MAG_GAP;
  let top = py + MAG_GAP;
  if (left + width > stageWidth) left = px - MAG_GAP - width;
  if (top + MAG_TOTAL_HEIGHT > stageHeight) top = py - MAG_GAP - MAG_TOTAL_HEIGHT;
  left = Math.min(Math.max(left, 0), Math.max(0, stageWidth - width));
  top = Math.min(Math.max(top, 0), Math.max(0, stageHeight - MAG_TOTAL_HEIGHT));
  return { left, top, width, height: MAG_TOTAL_HEIGHT };
}
