// Where a pin is drawn in the page and how page points map back into it. A pin's element is placed at its
// bounds (host units times the ratio) and transformed by CSS "scale(sx, sy) rotate(θ)" around its origin;
// CSS applies the rotation first and the scale (with its flips) second, so every mapping here does the same.
import { MAG_SAMPLES, zoomSource } from "../magnifier/magnifier_layout";
import type { Point, Rect } from "../shared/geometry";
import { type Compass, resizeCursor } from "../shared/resize_cursor";
import type { PinRecord } from "./snapshot";

export interface Ratio {
  rx: number;
  ry: number;
}

/** Page pixels per host unit on each axis. */
export function hostRatio(rootWidth: number, rootHeight: number, host: Rect): Ratio {
  return { rx: rootWidth / Math.max(1, host.width), ry: rootHeight / Math.max(1, host.height) };
}

export interface PinBox {
  left: number;
  top: number;
  width: number;
  height: number;
  /** The transform origin relative to the box's top-left, in page pixels. */
  origin: Point;
}

/** The pin's untransformed box in page pixels. */
export function pinBox(pin: PinRecord, host: Rect, ratio: Ratio): PinBox {
  return {
    left: (pin.bounds.x - host.x) * ratio.rx,
    top: (pin.bounds.y - host.y) * ratio.ry,
    width: pin.bounds.width * ratio.rx,
    height: pin.bounds.height * ratio.ry,
    origin: { x: pin.transformOrigin.x * ratio.rx, y: pin.transformOrigin.y * ratio.ry },
  };
}

export interface PinCss {
  left: string;
  top: string;
  width: string;
  height: string;
  zIndex: string;
  opacity: string;
  transform: string;
  transformOrigin: string;
}

export function pinCss(pin: PinRecord, host: Rect, ratio: Ratio): PinCss {
  const box = pinBox(pin, host, ratio);
  return {
    left: `${box.left}px`,
    top: `${box.top}px`,
    width: `${box.width}px`,
    height: `${box.height}px`,
    zIndex: String(pin.zIndex),
    opacity: String(pin.opacity),
    transform: `scale(${pin.scale * pin.flipX}, ${pin.scale * pin.flipY}) rotate(${pin.rotation}deg)`,
    transformOrigin: `${box.origin.x}px ${box.origin.y}px`,
  };
}

function factors(pin: PinRecord): { sx: number; sy: number; cos: number; sin: number } {
  const s = Math.max(0.0001, pin.scale);
  const theta = (pin.rotation * Math.PI) / 180;
  return {
    sx: s * (pin.flipX < 0 ? -1 : 1),
    sy: s * (pin.flipY < 0 ? -1 : 1),
    cos: Math.cos(theta),
    sin: Math.sin(theta),
  };
}

/** A point of the untransformed box (page pixels from its top-left) to where it is drawn in the page. */
export function toClient(pin: PinRecord, box: PinBox, p: Point): Point {
  const { sx, sy, cos, sin } = factors(pin);
  const dx = p.x - box.origin.x;
  const dy = p.y - box.origin.y;
  const rx = cos * dx - sin * dy;
  const ry = sin * dx + cos * dy;
  return { x: box.left + box.origin.x + sx * rx, y: box.top + box.origin.y + sy * ry };
}

/** A page point back into the untransformed box (page pixels from its top-left), unclamped. */
export function fromClient(pin: PinRecord, box: PinBox, client: Point): Point {
  const { sx, sy, cos, sin } = factors(pin);
  const u = (client.x - (box.left + box.origin.x)) / sx;
  const v = (client.y - (box.top + box.origin.y)) / sy;
  return { x: box.origin.x + cos * u + sin * v, y: box.origin.y - sin * u + cos * v };
}

/** The four corners of the drawn pin in page pixels: top-left, top-right, bottom-right, bottom-left. */
export function pinQuad(pin: PinRecord, host: Rect, ratio: Ratio): [Point, Point, Point, Point] {
  const box = pinBox(pin, host, ratio);
  return [
    toClient(pin, box, { x: 0, y: 0 }),
    toClient(pin, box, { x: box.width, y: 0 }),
    toClient(pin, box, { x: box.width, y: box.height }),
    toClient(pin, box, { x: 0, y: box.height }),
  ];
}

const clamp = (v: number, lo: number, hi: number): number => Math.min(hi, Math.max(lo, v));

/** A page point in host units relative to the pin's top-left (the space of transformOrigin), clamped to the pin. */
export function pinLocalPoint(pin: PinRecord, host: Rect, ratio: Ratio, client: Point): Point {
  const p = fromClient(pin, pinBox(pin, host, ratio), client);
  return {
    x: clamp(p.x / ratio.rx, 0, pin.bounds.width),
    y: clamp(p.y / ratio.ry, 0, pin.bounds.height),
  };
}

/** A page point in the pin image's pixels (which are the annotation canvas's), unclamped. */
export function pinImagePointRaw(pin: PinRecord, host: Rect, ratio: Ratio, client: Point): Point {
  const p = fromClient(pin, pinBox(pin, host, ratio), client);
  return {
    x: ((p.x / ratio.rx) * pin.width) / Math.max(1, pin.bounds.width),
    y: ((p.y / ratio.ry) * pin.height) / Math.max(1, pin.bounds.height),
  };
}

/** A page point in the pin image's pixels, clamped into the image. */
export function pinImagePoint(pin: PinRecord, host: Rect, ratio: Ratio, client: Point): Point {
  const p = pinImagePointRaw(pin, host, ratio, client);
  return { x: clamp(p.x, 0, Math.max(0, pin.width - 1)), y: clamp(p.y, 0, Math.max(0, pin.height - 1)) };
}

/** Whether a page point lies on the drawn pin (its rotated, flipped and scaled rectangle). */
export function pinContains(pin: PinRecord, host: Rect, ratio: Ratio, client: Point): boolean {
  const box = pinBox(pin, host, ratio);
  const p = fromClient(pin, box, client);
  const eps = 1e-6;
  return p.x >= -eps && p.y >= -eps && p.x <= box.width + eps && p.y <= box.height + eps;
}

/** The topmost pin drawn under a page point; pins come in drawing order (ascending zIndex). */
export function pinAt(pins: readonly PinRecord[], host: Rect, ratio: Ratio, client: Point): PinRecord | undefined {
  for (let i = pins.length - 1; i >= 0; i -= 1) {
    const pin = pins[i];
    if (pin !== undefined && pinContains(pin, host, ratio, client)) return pin;
  }
  return undefined;
}

export type Edge = "" | Compass;
export const EDGE_GRAB = 8;

/** The resize edge under the pointer within the pin's on-screen bounding box; "" means a move. */
export function edgeAt(box: { left: number; top: number; right: number; bottom: number }, x: number, y: number): Edge {
  let vertical = "";
  if (y - box.top <= EDGE_GRAB) vertical = "n";
  else if (box.bottom - y <= EDGE_GRAB) vertical = "s";
  let horizontal = "";
  if (x - box.left <= EDGE_GRAB) horizontal = "w";
  else if (box.right - x <= EDGE_GRAB) horizontal = "e";
  return (vertical + horizontal) as Edge;
}

export function edgeCursor(edge: Edge): string {
  return edge === "" ? "move" : resizeCursor(edge);
}

/** Where the pin image sits inside its canvas when the element keeps the image's aspect ratio ("contain"). */
export function containRect(imageWidth: number, imageHeight: number, bounds: { width: number; height: number }): Rect {
  const w = Math.max(1, imageWidth);
  const h = Math.max(1, imageHeight);
  const bw = Math.max(1, bounds.width);
  const bh = Math.max(1, bounds.height);
  const k = Math.min(bw / w, bh / h);
  // In element units the image is w·k × h·k, centred; the canvas stretches w × h pixels over the element.
  const ex = (bw - w * k) / 2;
  const ey = (bh - h * k) / 2;
  return { x: (ex * w) / bw, y: (ey * h) / bh, width: (w * k * w) / bw, height: (h * k * h) / bh };
}

/** Pixels on each side of the magnifier sample's centre pixel. */
export const MAGNIFIER_HALF = (MAG_SAMPLES - 1) / 2;

export interface MagnifierSample {
  /** The pin image pixel shown at the centre (the rounded point). */
  centre: Point;
  /** Where the sample's top-left pixel lies in the pin image. */
  origin: Point;
  /** The pixels of the sample the zoom box shows: all of it, centred on its middle pixel. */
  zoom: Rect;
}

/**
 * The magnifier's sample of a pin around a point in the pin image's pixels. The sample is copied out of the pin,
 * so what the zoom shows depends only on the point, never on where the pointer is on the page.
 */
export function pinMagnifierSample(point: Point): MagnifierSample {
  const centre = { x: Math.round(point.x), y: Math.round(point.y) };
  return {
    centre,
    origin: { x: centre.x - MAGNIFIER_HALF, y: centre.y - MAGNIFIER_HALF },
    zoom: zoomSource({ x: MAGNIFIER_HALF, y: MAGNIFIER_HALF }),
  };
}
