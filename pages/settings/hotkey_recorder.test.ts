import { describe, expect, it } from "vitest";
import { recorderAction, type KeyPress } from "./hotkey_recorder";

const press = (key: string, mods: Partial<KeyPress> = {}): KeyPress => ({
  key,
  ctrlKey: false,
  altKey: false,
  shiftKey: false,
  metaKey: false,
  ...mods,
});

describe("hotkey recorder", () => {
  it.each([
    ["Control with a", press("a", { ctrlKey: true }), "Control+A"],
    ["Shift with 1 records the shifted character", press("!", { shiftKey: true }), "Shift+!"],
    ["Tab is recorded", press("Tab"), "Tab"],
    ["the space bar", press(" ", { altKey: true }), "Alt+Space"],
    [
      "modifiers in fixed order, Meta as Super",
      press("F5", { metaKey: true, shiftKey: true, altKey: true, ctrlKey: true }),
      "Control+Alt+Shift+Super+F5",
    ],
    ["the OS key", press("OS", { metaKey: true }), "Super"],
    ["named keys as reported", press("ArrowUp", { ctrlKey: true }), "Control+ArrowUp"],
    ["a non-ASCII character in upper case", press("ä"), "Ä"],
  ])("%s", (_name, keyPress, accelerator) => {
    expect(recorderAction(keyPress)).toEqual({ kind: "record", accelerator });
  });

  it.each([
    ["Escape", press("Escape", { ctrlKey: true }), "cancel"],
    ["Backspace", press("Backspace"), "clear"],
    ["Delete", press("Delete"), "clear"],
    ["Control alone", press("Control", { ctrlKey: true }), "wait"],
    ["Shift alone", press("Shift", { shiftKey: true }), "wait"],
    ["Alt alone", press("Alt", { altKey: true }), "wait"],
    ["Meta alone", press("Meta", { metaKey: true }), "wait"],
  ])("%s", (_name, keyPress, kind) => {
    expect(recorderAction(keyPress).kind).toBe(kind);
  });
});
