import { describe, expect, it } from "vitest";
import { firstUriListLine, menuPosition, PIN_MENU, pinKeyCommand, wheelAction, type KeyPress } from "./commands";

const key = (k: string, mods: Partial<KeyPress> = {}): KeyPress => ({
  key: k,
  ctrlKey: false,
  altKey: false,
  metaKey: false,
  shiftKey: false,
  repeat: false,
  ...mods,
});

describe("pin menu", () => {
  it("lists every item in order with its hint and command", () => {
    const rows = PIN_MENU.map((e) =>
      e.kind === "separator" ? "—" : `${e.text}|${e.hint}|${JSON.stringify(e.command)}${e.danger ? "|danger" : ""}`,
    );
    expect(rows).toEqual([
      'rotateCw|1|{"kind":"transform","action":{"kind":"rotate","delta":90}}',
      'rotateCcw|2|{"kind":"transform","action":{"kind":"rotate","delta":-90}}',
      'flipX|3|{"kind":"transform","action":{"kind":"flip-x"}}',
      'flipY|4|{"kind":"transform","action":{"kind":"flip-y"}}',
      'thumbnail||{"kind":"thumbnail"}',
      'replace|Ctrl+V|{"kind":"replace"}',
      'copy|Ctrl+C|{"kind":"export","mode":"quick"}',
      'save|Ctrl+S|{"kind":"export","mode":"dialog"}',
      "—",
      'close|Esc|{"kind":"close","destroy":false}|danger',
    ]);
  });

  it.each([
    [50, 60, { left: 50, top: 60 }],
    [790, 590, { left: 576, top: 286 }],
    [-10, -10, { left: 4, top: 4 }],
  ])("opened at (%i, %i) stays in the window", (x, y, place) => {
    expect(menuPosition(x, y, { width: 220, height: 310 }, { width: 800, height: 600 })).toEqual(place);
  });
});

describe("pin keys", () => {
  it.each([
    ["Space toggles annotation", key(" "), false, { kind: "toggle-annotation" }],
    ["held Space repeats nothing", key(" ", { repeat: true }), false, undefined],
    ["Ctrl+C copies", key("c", { ctrlKey: true }), false, { kind: "export", mode: "quick" }],
    [
      "Ctrl+Shift+C (upper case) copies",
      key("C", { ctrlKey: true, shiftKey: true }),
      false,
      { kind: "export", mode: "quick" },
    ],
    ["Ctrl+S saves", key("s", { ctrlKey: true }), false, { kind: "export", mode: "dialog" }],
    ["Ctrl+V replaces", key("v", { ctrlKey: true }), false, { kind: "replace" }],
    ["Escape closes", key("Escape"), false, { kind: "close", destroy: false }],
    ["Shift+Escape destroys", key("Escape", { shiftKey: true }), false, { kind: "close", destroy: true }],
    ["1 turns clockwise", key("1"), false, { kind: "transform", action: { kind: "rotate", delta: 90 } }],
    ["4 mirrors vertically", key("4"), false, { kind: "transform", action: { kind: "flip-y" } }],
    ["Alt+1 does nothing", key("1", { altKey: true }), false, undefined],
    ["annotating: 1 does nothing", key("1"), true, undefined],
    ["annotating: Escape does nothing", key("Escape"), true, undefined],
    ["annotating: Ctrl+C still copies", key("c", { ctrlKey: true }), true, { kind: "export", mode: "quick" }],
    ["annotating: Space leaves", key(" "), true, { kind: "toggle-annotation" }],
  ] as const)("%s", (_name, press, annotating, command) => {
    expect(pinKeyCommand(press, annotating)).toEqual(command);
  });
});

describe("wheel and drops", () => {
  it("scales by a tenth around the pointer, fades by a twentieth with Ctrl", () => {
    expect(wheelAction(-120, false, { x: 3, y: 4 })).toEqual({ kind: "scale", delta: 0.1, origin: { x: 3, y: 4 } });
    expect(wheelAction(53, false, { x: 0, y: 0 })).toEqual({ kind: "scale", delta: -0.1, origin: { x: 0, y: 0 } });
    expect(wheelAction(-1, true, { x: 0, y: 0 })).toEqual({ kind: "opacity", delta: 0.05 });
  });

  it.each([
    ["# comment\r\nhttps://a.example/x.png\r\nhttps://b.example/y.png", "https://a.example/x.png"],
    ["\n  \n#c\n  file:///tmp/p.png  ", "file:///tmp/p.png"],
    ["# only a comment", undefined],
    ["", undefined],
  ])("uri list %j gives %j", (data, url) => {
    expect(firstUriListLine(data)).toBe(url);
  });
});
