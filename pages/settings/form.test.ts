import { readFileSync } from "node:fs";
import { describe, expect, it } from "vitest";
import {
  asSettingsRecord,
  browseResult,
  candidateFromForm,
  formValuesOf,
  homeOfDefaultQuickSavePath,
  quickSavePreview,
} from "./form";

const stored = asSettingsRecord({
  language: "de",
  theme: "dark",
  hotkeys: { snip: "F1", pin: "F3", togglePins: "Shift+F3", toggleClickThrough: "Alt+Shift+X" },
  output: { jpegQuality: 80, namingTemplate: "Shot-{timestamp}", quickSavePath: "" },
  behavior: {
    cancelOnBlur: true,
    restorePinCount: 3,
    historyCount: 40,
    launchAtLogin: false,
    ocrEnabled: true,
    frameShot: false,
    frameShotFrame: "phone",
  },
  sync: { enabled: true, serverUrl: "https://dav.test/", username: "me", remoteDir: "Shots" },
})!;

describe("candidate from the form", () => {
  it.each([
    ["an emptied field keeps the stored value", "", 80],
    ["text that is no number keeps the stored value", "abc", 80],
    ["a number goes out as typed, bounds are the core's", "150", 150],
    ["zero is a value, not an empty field", "0", 0],
    ["blanks around a number", " 70 ", 70],
  ])("JPG quality: %s", (_name, text, expected) => {
    const candidate = candidateFromForm(stored, { ...formValuesOf(stored), jpegQuality: text });
    expect(candidate.output.jpegQuality).toBe(expected);
  });

  it("takes language, theme, frame and sync from the stored record and the rest from the fields", () => {
    const form = {
      ...formValuesOf(stored),
      restorePinCount: "",
      historyCount: "21",
      cancelOnBlur: false,
      quickSavePath: " /x/y ",
    };
    const candidate = candidateFromForm(stored, form);
    expect(candidate).toMatchObject({
      language: "de",
      theme: "dark",
      output: { quickSavePath: " /x/y " },
      behavior: { restorePinCount: 3, historyCount: 21, cancelOnBlur: false, frameShotFrame: "phone" },
      sync: stored.sync,
    });
  });

  it("without a stored record uses the defaults for what the form does not hold", () => {
    const candidate = candidateFromForm(null, formValuesOf(stored));
    expect(candidate.language).toBe("en");
    expect(candidate.theme).toBe("system");
    expect(candidate.behavior.frameShotFrame).toBe("macbook");
    expect(candidate.sync).toEqual({ enabled: false, serverUrl: "", username: "", remoteDir: "Varnel" });
  });
});

interface QuickSaveFixture {
  home: string;
  at: [number, number, number, number, number, number];
  rows: [string, string, string][];
}

// The native save's own test reads the same rows: the preview shows the file the save writes.
const fixture = JSON.parse(
  readFileSync(new URL("../../tests/fixtures/quick_save/paths.json", import.meta.url), "utf8"),
) as QuickSaveFixture;
const [year, month, day, hour, minute, second] = fixture.at;
const fixtureTime = new Date(year, month - 1, day, hour, minute, second);

describe("quick-save preview", () => {
  it.each(fixture.rows)("%s", (_name, text, expected) => {
    expect(quickSavePreview(text, fixtureTime, fixture.home)).toBe(expected);
  });

  it.each([
    ["blanks only", "   ", ""],
    ["an empty text", "", ""],
    ["a tilde folder", "~/Shots/$yyyy$/a", "~/Shots/2025/a.png"],
    ["a relative text", "Shots\\a", "~/Shots/a.png"],
    ["an absolute text", "/tmp/a:b", "/tmp/a_b.png"],
  ])("without a known home folder: %s", (_name, text, expected) => {
    expect(quickSavePreview(text, fixtureTime, null)).toBe(expected);
  });

  it("uses the home folder as given, root included", () => {
    expect(quickSavePreview("a", fixtureTime, "/")).toBe("/a.png");
    expect(quickSavePreview("~/a", fixtureTime, "/")).toBe("/a.png");
  });
});

describe("home folder of the default quick-save path", () => {
  it.each([
    ["the home's desktop", "/home/u/Desktop/Screenshot-$yyyyMMdd-HHmmss$.png", "/home/u"],
    ["the root as home", "/Desktop/Screenshot-$yyyyMMdd-HHmmss$.png", "/"],
    ["a relative desktop", "Desktop/Screenshot-$yyyyMMdd-HHmmss$.png", null],
    ["another file name", "/home/u/Desktop/a.png", null],
    ["nothing", "", null],
  ])("%s", (_name, defaultPath, expected) => {
    expect(homeOfDefaultQuickSavePath(defaultPath)).toBe(expected);
  });
});

describe("Browse result", () => {
  it.each([
    ["an empty field", "", "/home/u/Pics/Screenshot-$yyyyMMdd-HHmmss$.png"],
    ["a path keeps its file part", "/Users/u/a.png", "/home/u/Pics/a.png"],
    ["a backslash path keeps its file part", "D:\\x\\b.png", "/home/u/Pics\\b.png"],
    ["a leading separator only is no file part", "/a.png", "/home/u/Pics/Screenshot-$yyyyMMdd-HHmmss$.png"],
  ])("%s", (_name, current, expected) => {
    expect(browseResult("/home/u/Pics", current)).toBe(expected);
  });
});
