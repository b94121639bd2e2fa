import { describe, expect, it } from "vitest";
import { isLight, languageTag, menuEntries, pageLanguage, sizeReport, type PageLanguage } from "./menu_model";

describe("pageLanguage", () => {
  it.each([
    ["zh-CN", "zh"],
    ["zh", "zh"],
    ["de", "de"],
    ["ja", "ja"],
    ["es", "es"],
    ["en", "en"],
    ["zh-TW", "en"],
    ["fr", "en"],
    ["DE", "en"],
    [undefined, "en"],
    [42, "en"],
  ] as const)("%s gives %s", (language, expected) => {
    expect(pageLanguage(language)).toBe(expected);
  });

  it.each([
    ["zh", "zh-CN"],
    ["en", "en-US"],
    ["de", "de-DE"],
    ["ja", "ja-JP"],
    ["es", "es-ES"],
  ] as const)("%s is tagged %s", (language: PageLanguage, tag) => {
    expect(languageTag(language)).toBe(tag);
  });
});

describe("menuEntries", () => {
  const defaults = {
    language: "en",
    hotkeys: { snip: "F1", pin: "F3", togglePins: "Shift+F3", toggleClickThrough: "Alt+Shift+X" },
  };

  it("lists the entries in order with the default hotkeys", () => {
    expect(menuEntries(defaults)).toEqual([
      { action: "snip", label: "Capture", hotkey: "F1" },
      { action: "pin", label: "Pin", hotkey: "F3" },
      { action: "toggle-pins", label: "Show/Hide All Pins", hotkey: "Shift+F3" },
      { action: "toggle-click-through", label: "Toggle Click-Through", hotkey: "Alt+Shift+X" },
      { sep: true },
      { action: "preferences", label: "Preferences…" },
      { sep: true },
      { action: "quit", label: "Quit", danger: true },
    ]);
  });

  it("shows empty hotkey fields and English labels before the settings arrive", () => {
    const entries = menuEntries(undefined);
    expect(entries.slice(0, 4).map((e) => ("hotkey" in e ? e.hotkey : null))).toEqual(["", "", "", ""]);
    expect(entries[5]).toEqual({ action: "preferences", label: "Preferences…" });
  });

  it.each([
    ["zh-CN", "截图", "退出"],
    ["zh", "截图", "退出"],
    ["de", "Screenshot", "Beenden"],
    ["ja", "スクリーンショット", "終了"],
    ["es", "Captura", "Salir"],
    ["fr", "Capture", "Quit"],
  ])("language %s labels the first entry %s and the last %s", (language, first, last) => {
    const entries = menuEntries({ ...defaults, language });
    expect(entries[0]).toMatchObject({ label: first });
    expect(entries[7]).toMatchObject({ label: last });
  });

  it("uses U+2026 in every preferences label", () => {
    for (const language of ["zh", "en", "de", "ja", "es"]) {
      const entry = menuEntries({ language })[5];
      expect(entry && "label" in entry ? entry.label.endsWith("\u2026") : false).toBe(true);
    }
  });

  it("shows a hotkey that is not text as an empty field", () => {
    const entries = menuEntries({ hotkeys: { snip: 5, pin: null } });
    expect(entries[0]).toMatchObject({ hotkey: "" });
    expect(entries[1]).toMatchObject({ hotkey: "" });
  });
});

describe("isLight", () => {
  it.each([
    ["light", true, true],
    ["light", false, true],
    ["dark", false, false],
    ["dark", true, false],
    ["system", true, false],
    ["system", false, true],
    [undefined, true, false],
    ["other", false, true],
  ] as const)("theme %s with system dark %s is light: %s", (theme, systemDark, light) => {
    expect(isLight(theme, systemDark)).toBe(light);
  });
});

describe("sizeReport", () => {
  it.each([
    [300, 300],
    [300.2, 301],
    [299.999, 300],
    [0, 0],
  ])("a card %s px high reports %s", (height, reported) => {
    expect(sizeReport(height)).toEqual({ width: 292, height: reported });
  });
});
