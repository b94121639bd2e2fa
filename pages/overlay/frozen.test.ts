import { describe, expect, it } from "vitest";
import { parseFrozenScreen } from "./frozen";

const valid = {
  displayId: 7,
  bounds: { x: 0, y: 0, width: 1920, height: 1080 },
  scaleFactor: 1,
  physical: { width: 1920, height: 1080 },
  pngDataUrl: "data:image/png;base64,AAAA",
  language: "de",
  windowRects: [{ x: 1, y: 2, width: 3, height: 4 }, [5, 6, 7, 8], { x: "bad" }],
  lastRegion: [10, 20, 30, 40],
  historyImages: ["varnel-app://localhost/snip-history/7/0.png", 3],
  cursor: { x: 5, y: 6 },
  ocrEnabled: false,
  frameShot: true,
  frameShotFrame: "phone",
};

describe("parseFrozenScreen", () => {
  it("reads the fields the page uses and drops malformed list entries", () => {
    const fs = parseFrozenScreen(valid);
    expect(fs).toMatchObject({
      displayId: 7,
      physical: { width: 1920, height: 1080 },
      language: "de",
      windowRects: [
        { x: 1, y: 2, width: 3, height: 4 },
        { x: 5, y: 6, width: 7, height: 8 },
      ],
      lastRegion: { x: 10, y: 20, width: 30, height: 40 },
      historyImages: ["varnel-app://localhost/snip-history/7/0.png"],
      cursor: { x: 5, y: 6 },
      ocrEnabled: false,
      frameShot: true,
      frameShotFrame: "phone",
    });
  });

  it("takes nulls as absent", () => {
    const fs = parseFrozenScreen({ ...valid, lastRegion: null, cursor: null, historyImages: [] });
    expect(fs).toMatchObject({ lastRegion: null, cursor: null, historyImages: [] });
  });

  it.each([
    ["not an object", null],
    ["no physical size", { ...valid, physical: null }],
    ["an empty physical size", { ...valid, physical: { width: 0, height: 10 } }],
    ["no image", { ...valid, pngDataUrl: "" }],
  ])("refuses %s", (_name, value) => {
    expect(typeof parseFrozenScreen(value)).toBe("string");
  });
});
