import { describe, expect, it } from "vitest";
import { asSettingsRecord, browseResult, candidateFromForm, formValuesOf, quickSavePreview } from "./form";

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

describe("quick-save preview", () => {
  const when = new Date(2025, 2, 7, 9, 5, 4);
  it.each([
    ["relative text joins with backslashes", "Shots/$yyyy$/a", "Shots\\2025\\a.png"],
    ["absolute text joins with slashes", "/Users/u/Pictures/$yyyy$/shot", "/Users/u/Pictures/2025/shot.png"],
    ["forbidden characters become underscores", "/tmp/a:b", "/tmp/a_b.png"],
    ["a known extension stays", "/tmp/x.jpeg", "/tmp/x.jpeg"],
    ["a span without tokens stays as written", "/tmp/$x$", "/tmp/$x$.png"],
    ["every token with leading zeros", "/s/$yyyy-MM-dd_HH-mm-ss$", "/s/2025-03-07_09-05-04.png"],
    ["a drive letter keeps its colon", "C:\\shots\\a", "C:\\shots\\a.png"],
    ["runs of separators collapse", "//tmp///b", "/tmp/b.png"],
    ["blanks only", "   ", ""],
  ])("%s", (_name, text, expected) => {
    expect(quickSavePreview(text, when)).toBe(expected);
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
