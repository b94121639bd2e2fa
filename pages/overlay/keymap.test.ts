import { describe, expect, it } from "vitest";
import {
  dispatchKey,
  escapeAction,
  keyLogDetail,
  magnifierVisible,
  stepHistoryIndex,
  type KeyAction,
  type KeyContext,
  type KeyInput,
} from "./keymap";

const key = (k: string, mods: Partial<KeyInput> = {}): KeyInput => ({
  key: k,
  code: "",
  ctrl: false,
  shift: false,
  alt: false,
  meta: false,
  repeat: false,
  ...mods,
});

const idle: KeyContext = {
  hasSelection: false,
  textEditorOpen: false,
  dragging: false,
  spaceMoving: false,
  magnifierVisible: true,
  hasLastRegion: true,
};
const selected: KeyContext = { ...idle, hasSelection: true, magnifierVisible: false };

describe("dispatchKey", () => {
  it.each<[string, KeyInput, KeyContext, KeyAction, boolean]>([
    ["Escape", key("Escape"), idle, { kind: "escape" }, true],
    ["Ctrl+S saves with the dialog", key("s", { ctrl: true }), selected, { kind: "save", mode: "dialog" }, true],
    [
      "Ctrl+Shift+S quick-saves",
      key("S", { ctrl: true, shift: true }),
      selected,
      { kind: "save", mode: "quick" },
      true,
    ],
    ["Ctrl+P prints", key("p", { ctrl: true }), selected, { kind: "print" }, true],
    ["Enter copies", key("Enter"), selected, { kind: "copy" }, true],
    ["Ctrl+C copies", key("c", { ctrl: true }), selected, { kind: "copy" }, true],
    ["backquote toggles the pointer", key("`"), idle, { kind: "toggle-pointer" }, true],
    ["Shift+1 toggles the pointer", key("!", { shift: true }), idle, { kind: "toggle-pointer" }, true],
    ["a repeated backquote does nothing", key("`", { repeat: true }), idle, { kind: "none" }, false],
    ["comma steps back", key(","), idle, { kind: "history", step: -1 }, true],
    ["period steps forward", key("."), idle, { kind: "history", step: 1 }, true],
    ["Ctrl+comma is no history step", key(",", { ctrl: true }), idle, { kind: "none" }, false],
    ["Ctrl+Z undoes", key("z", { ctrl: true }), selected, { kind: "undo" }, true],
    [
      "Ctrl+Shift+Z clears, it is not redo",
      key("Z", { ctrl: true, shift: true }),
      selected,
      { kind: "clear-annotations" },
      true,
    ],
    ["Ctrl+Y redoes", key("y", { ctrl: true }), selected, { kind: "redo" }, true],
    ["[ thins the stroke with a selection", key("["), selected, { kind: "width", delta: -1 }, true],
    ["] without a selection does nothing", key("]"), idle, { kind: "none" }, false],
    ["Alt toggles the magnifier", key("Alt", { alt: true }), selected, { kind: "toggle-magnifier" }, true],
    [
      "Shift switches the colour format while the magnifier shows",
      key("Shift", { shift: true }),
      idle,
      { kind: "color-format" },
      false,
    ],
    ["Shift does nothing without the magnifier", key("Shift", { shift: true }), selected, { kind: "none" }, false],
    ["Tab cycles detection", key("Tab"), idle, { kind: "detection-mode", backwards: false }, true],
    ["Shift+Tab cycles back", key("Tab", { shift: true }), idle, { kind: "detection-mode", backwards: true }, true],
    [
      "Shift+Tab as WebKitGTK names it",
      key("Unidentified", { shift: true, code: "Tab" }),
      idle,
      { kind: "detection-mode", backwards: true },
      true,
    ],
    [
      "Space during a drag moves",
      key(" ", { code: "Space" }),
      { ...idle, dragging: true },
      { kind: "space-move" },
      true,
    ],
    ["Space without a drag does nothing", key(" ", { code: "Space" }), idle, { kind: "none" }, false],
    [
      "Space while already moving does nothing",
      key(" "),
      { ...idle, dragging: true, spaceMoving: true },
      { kind: "none" },
      false,
    ],
    ["Ctrl+A selects the display", key("a", { ctrl: true }), idle, { kind: "select-all" }, true],
    ["R selects the last region", key("r"), idle, { kind: "last-region" }, false],
    ["R without a last region does nothing", key("R"), { ...idle, hasLastRegion: false }, { kind: "none" }, false],
    ["Shift+R does nothing", key("R", { shift: true }), idle, { kind: "none" }, false],
    ["C copies the colour while the magnifier shows", key("c"), idle, { kind: "copy-color" }, false],
    ["C without the magnifier does nothing", key("c"), selected, { kind: "none" }, false],
    ["an arrow nudges", key("ArrowLeft"), selected, { kind: "arrow", dir: "left", mode: "nudge" }, true],
    ["Ctrl+arrow grows", key("ArrowUp", { ctrl: true }), selected, { kind: "arrow", dir: "up", mode: "grow" }, true],
    [
      "Shift+arrow shrinks",
      key("ArrowRight", { shift: true }),
      selected,
      { kind: "arrow", dir: "right", mode: "shrink" },
      true,
    ],
    ["W moves the cursor up", key("w"), idle, { kind: "move-cursor", dx: 0, dy: -1 }, true],
    ["A moves it left", key("A"), idle, { kind: "move-cursor", dx: -1, dy: 0 }, true],
    ["S moves it down", key("s"), idle, { kind: "move-cursor", dx: 0, dy: 1 }, true],
    ["D moves it right", key("d"), idle, { kind: "move-cursor", dx: 1, dy: 0 }, true],
    ["Alt+D does not move it", key("d", { alt: true }), idle, { kind: "none" }, false],
    ["an unknown key does nothing", key("q"), idle, { kind: "none" }, false],
  ])("%s", (_name, input, ctx, action, prevent) => {
    const decision = dispatchKey(input, ctx);
    expect(decision.action).toEqual(action);
    expect(decision.preventDefault).toBe(prevent);
  });

  it("with the text editor open only Escape and Ctrl/Shift+Enter act", () => {
    const editing = { ...selected, textEditorOpen: true };
    expect(dispatchKey(key("Escape"), editing)).toEqual({
      action: { kind: "escape" },
      preventDefault: true,
      stopPropagation: true,
    });
    expect(dispatchKey(key("Enter", { shift: true }), editing).action).toEqual({ kind: "commit-text" });
    expect(dispatchKey(key("Enter"), editing).action).toEqual({ kind: "none" });
    expect(dispatchKey(key("a", { ctrl: true }), editing).action).toEqual({ kind: "none" });
  });
});

describe("stepHistoryIndex", () => {
  it.each([
    ["back from the live image", 3, -1, 3, 2],
    ["forward to the live image", 2, 1, 3, 3],
    ["back at the oldest image does nothing", 0, -1, 3, null],
    ["forward at the live image does nothing", 3, 1, 3, null],
    ["no history at all", 0, -1, 0, null],
  ])("%s", (_name, index, step, count, expected) => {
    expect(stepHistoryIndex(index, step, count)).toBe(expected);
  });
});

describe("escapeAction", () => {
  const none = { textEditorOpen: false, annotationDrag: false, polylineDraft: false, hasSelection: false };
  it.each([
    [
      "the text editor first",
      { ...none, textEditorOpen: true, annotationDrag: true, hasSelection: true },
      "close-text-editor",
    ],
    [
      "then a drawing gesture",
      { ...none, annotationDrag: true, polylineDraft: true, hasSelection: true },
      "discard-annotation-drag",
    ],
    ["then a polyline draft", { ...none, polylineDraft: true, hasSelection: true }, "discard-polyline-draft"],
    ["then the selection", { ...none, hasSelection: true }, "clear-selection"],
    ["only then the session", none, "cancel-session"],
  ])("%s", (_name, state, expected) => {
    expect(escapeAction(state)).toBe(expected);
  });
});

describe("keyLogDetail", () => {
  it.each([
    ["a letter", key("r", { code: "KeyR" }), { key: "r", code: "KeyR", ctrl: false }],
    ["a letter with Ctrl", key("s", { code: "KeyS", ctrl: true }), { key: "s", code: "KeyS", ctrl: true }],
    ["a non-Latin character", key("é", { code: "Digit2" }), { key: "é", code: "Digit2", ctrl: false }],
    ["the space bar", key(" ", { code: "Space" }), { key: " ", code: "Space", ctrl: false }],
    ["Enter", key("Enter", { code: "Enter" }), { key: "Enter", code: "Enter", ctrl: false }],
    ["an arrow", key("ArrowLeft", { code: "ArrowLeft" }), { key: "ArrowLeft", code: "ArrowLeft", ctrl: false }],
  ])("%s is sent with its key, code and Ctrl", (_name, input, expected) => {
    expect(keyLogDetail({ ...input, shift: true, alt: true } as never)).toEqual(expected);
  });
});

describe("magnifierVisible", () => {
  it.each([
    [
      "over the stage without a selection",
      { sticky: false, newDrag: false, hasSelection: false, mouseInside: true },
      true,
    ],
    ["off the stage", { sticky: false, newDrag: false, hasSelection: false, mouseInside: false }, false],
    ["with a selection", { sticky: false, newDrag: false, hasSelection: true, mouseInside: true }, false],
    ["forced on with a selection", { sticky: true, newDrag: false, hasSelection: true, mouseInside: false }, true],
    ["during a new selection drag", { sticky: false, newDrag: true, hasSelection: true, mouseInside: true }, true],
  ])("%s", (_name, state, expected) => {
    expect(magnifierVisible(state)).toBe(expected);
  });
});
