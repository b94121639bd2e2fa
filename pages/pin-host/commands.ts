// What the user's keys and the context menu ask of a pin, as plain values: the page runs them.
import type { PinTransformAction } from "../shared/bridge_types";
import type { Strings } from "../shared/i18n/catalogue";
import type { Point } from "../shared/geometry";

export type PinCommand =
  | { kind: "transform"; action: PinTransformAction }
  | { kind: "thumbnail" }
  | { kind: "replace" }
  | { kind: "export"; mode: "quick" | "dialog" }
  | { kind: "close"; destroy: boolean }
  | { kind: "toggle-annotation" };

const ROTATE_CW: PinCommand = { kind: "transform", action: { kind: "rotate", delta: 90 } };
const ROTATE_CCW: PinCommand = { kind: "transform", action: { kind: "rotate", delta: -90 } };
const FLIP_X: PinCommand = { kind: "transform", action: { kind: "flip-x" } };
const FLIP_Y: PinCommand = { kind: "transform", action: { kind: "flip-y" } };

export type MenuTextKey = Exclude<keyof Strings["pinMenu"], "menuAria">;

export interface MenuItem {
  kind: "item";
  text: MenuTextKey;
  hint: string;
  danger: boolean;
  command: PinCommand;
}

export type MenuEntry = MenuItem | { kind: "separator" };

/** The pin menu, top to bottom. */
export const PIN_MENU: readonly MenuEntry[] = [
  { kind: "item", text: "rotateCw", hint: "1", danger: false, command: ROTATE_CW },
  { kind: "item", text: "rotateCcw", hint: "2", danger: false, command: ROTATE_CCW },
  { kind: "item", text: "flipX", hint: "3", danger: false, command: FLIP_X },
  { kind: "item", text: "flipY", hint: "4", danger: false, command: FLIP_Y },
  { kind: "item", text: "thumbnail", hint: "", danger: false, command: { kind: "thumbnail" } },
  { kind: "item", text: "replace", hint: "Ctrl+V", danger: false, command: { kind: "replace" } },
  { kind: "item", text: "copy", hint: "Ctrl+C", danger: false, command: { kind: "export", mode: "quick" } },
  { kind: "item", text: "save", hint: "Ctrl+S", danger: false, command: { kind: "export", mode: "dialog" } },
  { kind: "separator" },
  { kind: "item", text: "close", hint: "Esc", danger: true, command: { kind: "close", destroy: false } },
];

/** Keeps a menu of this size inside the window, 4 px from its edges. */
export function menuPosition(
  x: number,
  y: number,
  menu: { width: number; height: number },
  view: { width: number; height: number },
): { left: number; top: number } {
  return {
    left: Math.max(4, Math.min(x, view.width - menu.width - 4)),
    top: Math.max(4, Math.min(y, view.height - menu.height - 4)),
  };
}

export interface KeyPress {
  key: string;
  ctrlKey: boolean;
  altKey: boolean;
  metaKey: boolean;
  shiftKey: boolean;
  repeat: boolean;
}

/**
 * A key pressed on a focused pin; undefined when the key does nothing. While the pin is annotated only
 * Space, copy, save and paste act, so the drawing keys never close or turn the pin.
 */
export function pinKeyCommand(e: KeyPress, annotating: boolean): PinCommand | undefined {
  const key = e.key.length === 1 ? e.key.toLowerCase() : e.key;
  if (key === " " || key === "Spacebar") return e.repeat ? undefined : { kind: "toggle-annotation" };
  if (e.ctrlKey && key === "c") return { kind: "export", mode: "quick" };
  if (e.ctrlKey && key === "s") return { kind: "export", mode: "dialog" };
  if (e.ctrlKey && key === "v") return { kind: "replace" };
  if (annotating) return undefined;
  if (key === "Escape") return { kind: "close", destroy: e.shiftKey };
  if (e.ctrlKey || e.altKey || e.metaKey) return undefined;
  switch (key) {
    case "1":
      return ROTATE_CW;
    case "2":
      return ROTATE_CCW;
    case "3":
      return FLIP_X;
    case "4":
      return FLIP_Y;
    default:
      return undefined;
  }
}

/** One wheel notch on a pin: scale around the pointer, or opacity with Ctrl. */
export function wheelAction(deltaY: number, ctrl: boolean, origin: Point): PinTransformAction {
  const step = deltaY < 0 ? 1 : -1;
  if (ctrl) return { kind: "opacity", delta: Math.round(step * 0.05 * 100) / 100 };
  return { kind: "scale", delta: Math.round(step * 0.1 * 10) / 10, origin };
}

/** The first link of a dropped "text/uri-list": the first line that is not empty and not a comment. */
export function firstUriListLine(data: string): string | undefined {
  for (const raw of data.split(/\r?\n/)) {
    const line = raw.trim();
    if (line !== "" && !line.startsWith("#")) return line;
  }
  return undefined;
}
