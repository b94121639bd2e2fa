import { describe, expect, it } from "vitest";
import { editorKey, editorStyle, type TextEditorBehaviour } from "./text_editor_rules";

const PLAIN: TextEditorBehaviour = {
  typedLines: false,
  shiftEnterCommits: false,
  escapeDrops: false,
  rightClickCommits: false,
  blurCommits: false,
  keepsEvents: false,
};

describe("editorKey", () => {
  const key = (k: string, ctrl = false, shift = false) => ({ key: k, ctrl, shift });
  it.each([
    ["Ctrl+Enter commits", key("Enter", true), PLAIN, "commit"],
    ["Enter alone types a break", key("Enter"), { ...PLAIN, shiftEnterCommits: true }, "type"],
    ["Shift+Enter types a break where it does not commit", key("Enter", false, true), PLAIN, "type"],
    ["Shift+Enter commits where it does", key("Enter", false, true), { ...PLAIN, shiftEnterCommits: true }, "commit"],
    ["Escape drops where it may", key("Escape"), { ...PLAIN, escapeDrops: true }, "drop"],
    ["Escape stays in the editor otherwise", key("Escape"), PLAIN, "type"],
    ["a letter types", key("a", true), { ...PLAIN, escapeDrops: true, shiftEnterCommits: true }, "type"],
  ] as const)("%s", (_name, input, behaviour, expected) => {
    expect(editorKey(input, behaviour)).toBe(expected);
  });
});

describe("editorStyle", () => {
  it("places the editor, keeps it at least 100 pixels wide and adds the page's look last", () => {
    const style = editorStyle({ left: 10, top: 20, width: 40 }, "#f00", 18, { font: "18px serif", opacity: "0.5" });
    expect(style).toEqual({
      left: "10px",
      top: "20px",
      width: "100px",
      color: "#f00",
      fontSize: "18px",
      font: "18px serif",
      opacity: "0.5",
    });
    expect(Object.keys(style).indexOf("font")).toBeGreaterThan(Object.keys(style).indexOf("fontSize"));
    expect(editorStyle({ left: 0, top: 0, width: 250 }, "#000", 12, {}).width).toBe("250px");
  });
});
