// Records that cross the page boundary, as the bridge objects send them.

import type { Point, Rect } from "./geometry";

// The bridge sends rectangles in integer pixels.
export type { Point, Rect };

/** One pixel before and after annotation, sent with a copy: [r, g, b, a] each. */
export interface PixelProbe {
  x: number;
  y: number;
  before: [number, number, number, number];
  after: [number, number, number, number];
}

/**
 * An image as the page drew it, handed to the program as it is: width x height pixels of 4 bytes, R, G, B, A
 * (straight alpha, as getImageData gives them), rows top to bottom.
 */
export interface SelectionPixels {
  width: number;
  height: number;
  rgba: Uint8ClampedArray;
}

/**
 * The selection's image as the program's own frozen screen under it: sent in place of the pixels when they would
 * be exactly those (nothing drawn on them), so the program crops its copy and the page renders and reads nothing.
 */
export interface FrozenCrop {
  frozenCrop: { displayId: number; rect: Rect };
}

/** An output's image: the rendered pixels, or the frozen screen under the selection. */
export type OutputImage = SelectionPixels | FrozenCrop;

/** How the program's rejection of a frozen crop begins; the page then renders and sends the pixels. */
export const FROZEN_CROP_REFUSED = "frozen_crop_refused";

/** A save of the selection; its image goes beside it as SelectionPixels (or a FrozenCrop). */
export interface SaveImageRequest {
  rect: Rect;
  displayId: number;
  /** "quick" selects the quick save; anything else the save dialog. */
  mode: string;
}

export interface ScrollStartRequest {
  displayId: number;
  rect: Rect;
}

/**
 * The pin host's state as native code pushes it. `revision` grows with every change of the pin store,
 * so a page can tell an older snapshot from the one it shows.
 */
/** A pin's id as the pin commands take it: "pin-" followed by its number. */
export type PinId = `pin-${number}`;

/** A point in host units relative to a pin's top-left corner. */
export interface PinPoint {
  x: number;
  y: number;
}

/** The action object of `pin_host_transform`: one step of scaling, opacity, rotation, mirroring, or a reset. */
export type PinTransformAction =
  | { kind: "scale"; delta: number; origin: PinPoint }
  | { kind: "opacity"; delta: number }
  | { kind: "rotate"; delta: number }
  | { kind: "flip-x" }
  | { kind: "flip-y" }
  | { kind: "reset" };

export interface PinHostSnapshot {
  hostBounds: Rect;
  pins: unknown[];
  language: string;
  revision?: number;
}

/** The answer of `settings_save`. */
export interface SettingsSaveResult<T = unknown> {
  ok: boolean;
  config?: T;
  error?: string;
}
