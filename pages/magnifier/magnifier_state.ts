// The magnifier's state as a value, DOM-free, for the overlay and the pin host alike: whether the user switched it
// on, the colour format it shows, and the last colour text copied. Each change returns a new state.
import type { Point } from "../shared/geometry";
import { formatColor, nextColorFormat, type ColorFormat, type Rgb } from "./magnifier_layout";

export interface MagnifierState {
  /** Switched on by the user (the overlay also shows it on its own while a selection is started). */
  readonly on: boolean;
  readonly format: ColorFormat;
  /** What the last colour copy recorded; "" before one. */
  readonly lastColorText: string;
}

export const MAGNIFIER_OFF: MagnifierState = Object.freeze({ on: false, format: "hex", lastColorText: "" });

export function toggleMagnifier(state: MagnifierState): MagnifierState {
  return { ...state, on: !state.on };
}

export function switchColorFormat(state: MagnifierState): MagnifierState {
  return { ...state, format: nextColorFormat(state.format) };
}

/** Off with nothing copied (a new image); the colour format stays the user's choice. */
export function resetMagnifier(state: MagnifierState): MagnifierState {
  return { ...state, on: false, lastColorText: "" };
}

/**
 * A colour copy: `text` is what goes to the clipboard, in the current format. The state records it, preceded by
 * the rounded image point where one is given ("x,y text").
 */
export function copyColor(state: MagnifierState, pixel: Rgb, at?: Point): { state: MagnifierState; text: string } {
  const text = formatColor(pixel.r, pixel.g, pixel.b, state.format);
  const recorded = at === undefined ? text : `${Math.round(at.x)},${Math.round(at.y)} ${text}`;
  return { state: { ...state, lastColorText: recorded }, text };
}
