/** The hole of the shade in CSS pixels, or null when the parameter is not four finite numbers. */
export interface HoleRect {
  left: number;
  top: number;
  width: number;
  height: number;
}

/**
 * Reads "x,y,w,h" and grows it by 2 px on every side, so that the soft edge of the dim layer lies outside the
 * captured region.
 */
export function holeRect(raw: string | null): HoleRect | null {
  const parts = (raw ?? "0,0,0,0").split(",").map((part) => (part.trim() === "" ? NaN : Number(part)));
  if (parts.length !== 4 || !parts.every((n) => Number.isFinite(n))) return null;
  const [x, y, w, h] = parts as [number, number, number, number];
  return { left: x - 2, top: y - 2, width: w + 4, height: h + 4 };
}
