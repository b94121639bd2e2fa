// @vitest-environment jsdom
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { TextEditor, type TextEditorOptions } from "./text_editor";
import type { TextEditorBehaviour } from "./text_editor_rules";

const PLAIN: TextEditorBehaviour = {
  typedLines: false,
  shiftEnterCommits: false,
  escapeDrops: false,
  rightClickCommits: false,
  blurCommits: false,
  keepsEvents: false,
};

function open(behaviour: TextEditorBehaviour) {
  const calls: string[] = [];
  const options: TextEditorOptions = {
    anchor: { x: 3, y: 4 },
    placement: { left: 10, top: 20, width: 200 },
    color: "#ff0000",
    fontSize: 20,
    look: {},
    behaviour,
    placeholder: "Type",
    label: "Annotation text",
    commit: () => calls.push("commit"),
    drop: () => calls.push("drop"),
  };
  const editor = new TextEditor(options);
  const heard: string[] = [];
  for (const type of ["keydown", "keyup", "mousedown", "contextmenu"]) {
    window.addEventListener(type, () => heard.push(type));
  }
  return { editor, calls, heard };
}

const fire = (el: Element, event: Event) => el.dispatchEvent(event);

describe("TextEditor", () => {
  beforeEach(() => {
    vi.useFakeTimers();
    document.body.replaceChildren();
  });
  afterEach(() => vi.useRealTimers());

  it("keeps the overlay's events to itself, commits on a right click and grows without soft wraps", () => {
    const { editor, calls, heard } = open({ ...PLAIN, typedLines: true, rightClickCommits: true, keepsEvents: true });
    const el = editor.element;
    expect(document.activeElement).toBe(el);
    expect([el.wrap, el.spellcheck, el.rows]).toEqual(["off", false, 1]);
    fire(el, new KeyboardEvent("keydown", { key: "Escape", bubbles: true }));
    fire(el, new KeyboardEvent("keyup", { key: "a", bubbles: true }));
    fire(el, new MouseEvent("mousedown", { bubbles: true }));
    fire(el, new MouseEvent("contextmenu", { bubbles: true, cancelable: true }));
    expect(heard).toEqual([]);
    expect(calls).toEqual(["commit"]);
    fire(el, new FocusEvent("blur"));
    vi.runAllTimers();
    expect(calls).toEqual(["commit"]);
  });

  it("lets the pin's key releases and presses through, drops on Escape and commits on a lost focus once", () => {
    const { editor, calls, heard } = open({ ...PLAIN, escapeDrops: true, blurCommits: true });
    const el = editor.element;
    expect(el.wrap).not.toBe("off");
    fire(el, new KeyboardEvent("keydown", { key: "Escape", bubbles: true }));
    fire(el, new KeyboardEvent("keyup", { key: "a", bubbles: true }));
    fire(el, new MouseEvent("mousedown", { bubbles: true }));
    expect(heard).toEqual(["keyup", "mousedown"]);
    expect(calls).toEqual(["drop"]);
    fire(el, new FocusEvent("blur"));
    vi.runAllTimers();
    expect(calls).toEqual(["drop", "commit"]);
    // A removed editor's late blur commits nothing.
    fire(el, new FocusEvent("blur"));
    editor.remove();
    vi.runAllTimers();
    expect(calls).toEqual(["drop", "commit"]);
    expect(document.querySelector(".annotation-text-editor")).toBeNull();
  });
});
