// What the annotation text editor does with a key and how its box is styled, as plain functions of values. Each
// page that opens the editor gives its own `TextEditorBehaviour`: the overlay's editor shows the text as the
// committed shape will draw it; the pin's is a plain card that commits when it loses the focus.

/** How one page's editor behaves; every field keeps that page's own way. */
export interface TextEditorBehaviour {
  /**
   * Lines break only where the user typed a break (no soft wrapping, no spelling marks) and the box grows with
   * them, so what is typed is what the shape shows.
   */
  typedLines: boolean;
  /** Shift+Enter commits as Ctrl+Enter does. */
  shiftEnterCommits: boolean;
  /** Escape drops the editor and its text; otherwise the key stays in the editor and does nothing. */
  escapeDrops: boolean;
  /** A right click on the editor commits it (and shows no menu). */
  rightClickCommits: boolean;
  /** Losing the focus commits, on the next turn, so that a commit already under way comes first. */
  blurCommits: boolean;
  /** Key releases and presses on the editor stay in it: the page's own handlers never hear them. */
  keepsEvents: boolean;
}

export interface EditorKeyInput {
  key: string;
  ctrl: boolean;
  shift: boolean;
}

/** What a key pressed in the editor does: "type" leaves it to the text area. */
export type EditorKey = "commit" | "drop" | "type";

export function editorKey(input: EditorKeyInput, behaviour: TextEditorBehaviour): EditorKey {
  if (input.key === "Enter" && (input.ctrl || (input.shift && behaviour.shiftEnterCommits))) return "commit";
  if (input.key === "Escape" && behaviour.escapeDrops) return "drop";
  return "type";
}

/** Where the editor shows, in CSS pixels of the window. */
export interface EditorPlacement {
  left: number;
  top: number;
  width: number;
}

/** The narrowest editor, in CSS pixels. */
export const MIN_EDITOR_WIDTH = 100;

/**
 * The editor's inline style: its place, its width (never under `MIN_EDITOR_WIDTH`), the text's colour and the
 * page's own look (`look` wins over nothing: it only adds properties).
 */
export function editorStyle(
  placement: EditorPlacement,
  color: string,
  fontSize: number,
  look: Readonly<Record<string, string>>,
): Record<string, string> {
  return {
    left: `${placement.left}px`,
    top: `${placement.top}px`,
    width: `${Math.max(MIN_EDITOR_WIDTH, placement.width)}px`,
    color,
    fontSize: `${fontSize}px`,
    ...look,
  };
}
