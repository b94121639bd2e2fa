// The frozen screen as the overlay reads it from `snip_get_frozen`: only the fields the page uses, with
// every value checked, so a malformed answer fails the boot instead of half-working.
import type { Point, Rect } from "../shared/geometry";

export interface FrozenScreen {
  displayId: number;
  physical: { width: number; height: number };
  pngDataUrl: string;
  language: string;
  windowRects: Rect[];
  lastRegion: Rect | null;
  /** Earlier frozen images of this display, oldest first: URLs fetched only when the user steps back. */
  historyImages: string[];
  cursor: Point | null;
  ocrEnabled: boolean;
  frameShot: boolean;
  frameShotFrame: string;
}

function isObject(value: unknown): value is Record<string, unknown> {
  return value !== null && typeof value === "object" && !Array.isArray(value);
}

function finite(value: unknown): value is number {
  return typeof value === "number" && Number.isFinite(value);
}

/** A rectangle from {x, y, width, height} or [x, y, width, height]; null when malformed. */
export function parseRect(value: unknown): Rect | null {
  if (Array.isArray(value)) {
    if (value.length !== 4 || !value.every(finite)) return null;
    const [x, y, width, height] = value as [number, number, number, number];
    return { x, y, width, height };
  }
  if (!isObject(value)) return null;
  const { x, y, width, height } = value;
  if (!finite(x) || !finite(y) || !finite(width) || !finite(height)) return null;
  return { x, y, width, height };
}

function parsePoint(value: unknown): Point | null {
  if (!isObject(value) || !finite(value.x) || !finite(value.y)) return null;
  return { x: value.x, y: value.y };
}

/**
 * The frozen screen of an answer, or an error text naming the first field that is wrong. `needsPng` false accepts
 * an answer whose image comes as pixels instead (pngDataUrl "").
 */
export function parseFrozenScreen(value: unknown, needsPng = true): FrozenScreen | string {
  if (!isObject(value)) return "frozen screen is not an object";
  const physical = value.physical;
  if (!isObject(physical) || !finite(physical.width) || !finite(physical.height)) return "bad physical size";
  if (physical.width < 1 || physical.height < 1) return "empty physical size";
  if (!finite(value.displayId)) return "bad displayId";
  if (typeof value.pngDataUrl !== "string" || (needsPng && value.pngDataUrl === "")) return "bad pngDataUrl";
  const windowRects = Array.isArray(value.windowRects)
    ? value.windowRects.map(parseRect).filter((r): r is Rect => r !== null)
    : [];
  const historyImages = Array.isArray(value.historyImages)
    ? value.historyImages.filter((u): u is string => typeof u === "string" && u !== "")
    : [];
  return {
    displayId: value.displayId,
    physical: { width: Math.round(physical.width), height: Math.round(physical.height) },
    pngDataUrl: value.pngDataUrl,
    language: typeof value.language === "string" ? value.language : "en",
    windowRects,
    lastRegion: parseRect(value.lastRegion),
    historyImages,
    cursor: parsePoint(value.cursor),
    ocrEnabled: value.ocrEnabled !== false,
    frameShot: value.frameShot === true,
    frameShotFrame: typeof value.frameShotFrame === "string" ? value.frameShotFrame : "macbook",
  };
}

/** A frozen screen that came with its pixels: RGBA, rows of width * 4 bytes, the display's physical size. */
export interface FrozenPixels {
  frozen: FrozenScreen;
  bytes: ArrayBuffer;
  width: number;
  height: number;
}

/**
 * The frozen screen and pixels of a `snip_get_frozen_pixels` answer; null when the program keeps no pixels for the
 * display (the page then takes the PNG way), an error text when the answer is malformed.
 */
export function parseFrozenPixels(value: unknown): FrozenPixels | null | string {
  if (value === null || value === undefined) return null;
  if (!isObject(value)) return "frozen pixels are not an object";
  const frozen = parseFrozenScreen(value, false);
  if (typeof frozen === "string") return frozen;
  const { width, height, bytes } = value;
  if (!finite(width) || !finite(height) || width !== frozen.physical.width || height !== frozen.physical.height) {
    return "pixel size differs from the physical size";
  }
  if (!(bytes instanceof ArrayBuffer) || bytes.byteLength !== width * height * 4) return "bad pixel bytes";
  return { frozen, bytes, width, height };
}
