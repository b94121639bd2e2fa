// The overlay's key map: which action a key press triggers, as a pure function of the key and the page's
// state. The first matching row wins. Rows marked "tools" are carried out by the annotation layer and the
// toolbar through the overlay's extension seam; the others by the overlay itself.
import type { Direction } from "./geometry";

export interface KeyInput {
  key: string;
  code: string;
  ctrl: boolean;
  shift: boolean;
  alt: boolean;
  meta: boolean;
  repeat: boolean;
}

export interface KeyContext {
  hasSelection: boolean;
  /** The annotation text editor is open (keys typed into it never reach the dispatcher). */
  textEditorOpen: boolean;
  dragging: boolean;
  spaceMoving: boolean;
  magnifierVisible: boolean;
  hasLastRegion: boolean;
}

export type KeyAction =
  | { kind: "escape" }
  | { kind: "save"; mode: "quick" | "dialog" }
  | { kind: "print" }
  | { kind: "copy" }
  | { kind: "toggle-pointer" }
  | { kind: "history"; step: -1 | 1 }
  | { kind: "undo" }
  | { kind: "redo" }
  | { kind: "clear-annotations" }
  | { kind: "width"; delta: -1 | 1 }
  | { kind: "toggle-magnifier" }
  | { kind: "color-format" }
  | { kind: "detection-mode"; backwards: boolean }
  | { kind: "space-move" }
  | { kind: "select-all" }
  | { kind: "last-region" }
  | { kind: "copy-color" }
  | { kind: "arrow"; dir: Direction; mode: "nudge" | "grow" | "shrink" }
  | { kind: "move-cursor"; dx: number; dy: number }
  | { kind: "commit-text" }
  | { kind: "none" };

export interface KeyDecision {
  action: KeyAction;
  preventDefault: boolean;
  stopPropagation: boolean;
}

/** Actions carried out by the annotation layer or the toolbar rather than by the stage itself. */
export const TOOL_ACTIONS: ReadonlySet<KeyAction["kind"]> = new Set([
  "undo",
  "redo",
  "clear-annotations",
  "width",
  "detection-mode",
  "commit-text",
]);

const ARROWS: Readonly<Record<string, Direction>> = {
  ArrowUp: "up",
  ArrowDown: "down",
  ArrowLeft: "left",
  ArrowRight: "right",
};

const WASD: Readonly<Record<string, { dx: number; dy: number }>> = {
  w: { dx: 0, dy: -1 },
  a: { dx: -1, dy: 0 },
  s: { dx: 0, dy: 1 },
  d: { dx: 1, dy: 0 },
};

function decide(action: KeyAction, preventDefault: boolean, stopPropagation = false): KeyDecision {
  return { action, preventDefault, stopPropagation };
}

const NONE: KeyDecision = decide({ kind: "none" }, false);

function isSpace(input: KeyInput): boolean {
  return input.key === " " || input.key === "Spacebar" || input.code === "Space";
}

/** The action of one key press reaching the window. */
export function dispatchKey(input: KeyInput, ctx: KeyContext): KeyDecision {
  const letter = input.key.length === 1 ? input.key.toLowerCase() : input.key;
  if (ctx.textEditorOpen) {
    if (input.key === "Escape") return decide({ kind: "escape" }, true, true);
    if (input.key === "Enter" && (input.ctrl || input.shift)) return decide({ kind: "commit-text" }, true);
    return NONE;
  }
  if (input.key === "Escape") return decide({ kind: "escape" }, true);
  if (letter === "s" && input.ctrl) return decide({ kind: "save", mode: input.shift ? "quick" : "dialog" }, true);
  if (letter === "p" && input.ctrl) return decide({ kind: "print" }, true);
  // Prevented: the view's own copy of Ctrl+C would write the clipboard beside the capture's, and may land after it.
  if (input.key === "Enter" || (letter === "c" && input.ctrl)) return decide({ kind: "copy" }, true);
  if ((input.key === "`" || input.key === "!" || (input.key === "1" && input.shift)) && !input.repeat) {
    return decide({ kind: "toggle-pointer" }, true);
  }
  if ((input.key === "," || input.key === ".") && !input.ctrl && !input.alt && !input.shift) {
    return decide({ kind: "history", step: input.key === "," ? -1 : 1 }, true);
  }
  if (letter === "z" && input.ctrl) return decide({ kind: input.shift ? "clear-annotations" : "undo" }, true);
  if (letter === "y" && input.ctrl) return decide({ kind: "redo" }, true);
  if ((input.key === "[" || input.key === "]") && ctx.hasSelection) {
    return decide({ kind: "width", delta: input.key === "[" ? -1 : 1 }, true);
  }
  if (input.key === "Alt" && !input.repeat) return decide({ kind: "toggle-magnifier" }, true);
  if (input.key === "Shift" && !input.repeat && ctx.magnifierVisible) return decide({ kind: "color-format" }, false);
  // WebKitGTK names Shift+Tab (the ISO_Left_Tab key) "Unidentified"; its code is still "Tab".
  const tab = input.key === "Tab" || (input.key === "Unidentified" && input.code === "Tab");
  if (tab && !input.repeat) return decide({ kind: "detection-mode", backwards: input.shift }, true);
  if (isSpace(input) && !input.repeat && ctx.dragging && !ctx.spaceMoving) return decide({ kind: "space-move" }, true);
  if (letter === "a" && input.ctrl) return decide({ kind: "select-all" }, true);
  if (letter === "r" && !input.ctrl && !input.shift && ctx.hasLastRegion) return decide({ kind: "last-region" }, false);
  if (letter === "c" && !input.ctrl && ctx.magnifierVisible) return decide({ kind: "copy-color" }, false);
  const dir = ARROWS[input.key];
  if (dir !== undefined) {
    return decide({ kind: "arrow", dir, mode: input.ctrl ? "grow" : input.shift ? "shrink" : "nudge" }, true);
  }
  const move = WASD[letter];
  if (move !== undefined && !input.ctrl && !input.alt) return decide({ kind: "move-cursor", ...move }, true);
  return NONE;
}

/** The "keydown" diagnostic detail: the key, its code and whether Ctrl was held, for every key. */
export function keyLogDetail(input: Pick<KeyInput, "key" | "code" | "ctrl">): {
  key: string;
  code: string;
  ctrl: boolean;
} {
  return { key: input.key, code: input.code, ctrl: input.ctrl };
}

/** The next image of the display's history: index clamped to [0, count]; null when it does not change. */
export function stepHistoryIndex(index: number, step: number, count: number): number | null {
  const next = Math.min(Math.max(index + step, 0), count);
  return next === index ? null : next;
}

export type EscapeAction =
  "close-text-editor" | "discard-annotation-drag" | "discard-polyline-draft" | "clear-selection" | "cancel-session";

/** What Escape does: the first open thing of the chain is closed; only then the session ends. */
export function escapeAction(state: {
  textEditorOpen: boolean;
  annotationDrag: boolean;
  polylineDraft: boolean;
  hasSelection: boolean;
}): EscapeAction {
  if (state.textEditorOpen) return "close-text-editor";
  if (state.annotationDrag) return "discard-annotation-drag";
  if (state.polylineDraft) return "discard-polyline-draft";
  if (state.hasSelection) return "clear-selection";
  return "cancel-session";
}

/** The magnifier shows when forced on, during a "new" selection drag, or over the stage with no selection. */
export function magnifierVisible(state: {
  sticky: boolean;
  newDrag: boolean;
  hasSelection: boolean;
  mouseInside: boolean;
}): boolean {
  if (state.sticky || state.newDrag) return true;
  return !state.hasSelection && state.mouseInside;
}
