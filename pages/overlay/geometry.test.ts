import { describe, expect, it } from "vitest";
import {
  badgeBox,
  borderBands,
  clampRectToScreen,
  computeScales,
  cursorForHandle,
  growEdge,
  hitTestSelection,
  intersectRect,
  keepsNewSelection,
  nudgeRect,
  resizeByHandle,
  spanRect,
  subtractRect,
  type Handle,
} from "./geometry";
import type { Rect } from "../shared/geometry";

const W = 1920;
const H = 1080;
const R = (x: number, y: number, width: number, height: number): Rect => ({ x, y, width, height });

describe("clampRectToScreen", () => {
  it.each([
    ["inside stays", R(10, 10, 100, 50), R(10, 10, 100, 50)],
    ["past the right edge moves back without shrinking", R(1900, 10, 100, 50), R(1820, 10, 100, 50)],
    ["past the top moves down", R(10, -30, 100, 50), R(10, 0, 100, 50)],
    ["larger than the display is capped", R(-5, -5, 4000, 3000), R(0, 0, W, H)],
    ["negative size becomes zero", R(10, 10, -5, -5), R(10, 10, 0, 0)],
  ])("%s", (_name, input, expected) => {
    expect(clampRectToScreen(input, W, H)).toEqual(expected);
  });
});

describe("hitTestSelection", () => {
  const sel = R(100, 100, 200, 100);
  const t = 6;
  it.each<[string, number, number, Handle]>([
    ["nw corner", 100, 100, "nw"],
    ["ne corner", 300, 100, "ne"],
    ["sw corner", 100, 200, "sw"],
    ["se corner within tolerance", 305, 205, "se"],
    ["top edge", 200, 97, "n"],
    ["bottom edge", 200, 203, "s"],
    ["left edge", 95, 150, "w"],
    ["right edge", 306, 150, "e"],
    ["level with the top edge beyond the right end", 500, 100, "n"],
    ["level with the left edge far below", 100, 900, "w"],
    ["inside", 200, 150, "move"],
    ["outside", 500, 500, "new"],
    ["just past the tolerance", 200, 93, "new"],
  ])("%s", (_name, x, y, expected) => {
    expect(hitTestSelection(sel, { x, y }, t)).toBe(expected);
  });

  it("answers new without a selection", () => {
    expect(hitTestSelection(null, { x: 1, y: 1 }, t)).toBe("new");
  });
});

describe("resizeByHandle", () => {
  const base = R(100, 100, 200, 100);
  it.each<[string, Handle, number, number, Rect]>([
    ["move", "move", 10, -20, R(110, 80, 200, 100)],
    ["move past the right edge stops there with its size", "move", 5000, 0, R(1720, 100, 200, 100)],
    ["move past the top-left corner", "move", -500, -500, R(0, 0, 200, 100)],
    ["n moves the top edge", "n", 0, -30, R(100, 70, 200, 130)],
    ["s moves the bottom edge", "s", 7, 25, R(100, 100, 200, 125)],
    ["e moves the right edge", "e", 40, 9, R(100, 100, 240, 100)],
    ["w moves the left edge", "w", -40, 0, R(60, 100, 240, 100)],
    ["se moves both of its edges", "se", 10, 20, R(100, 100, 210, 120)],
    ["e dragged past the left edge flips", "e", -300, 0, R(0, 100, 100, 100)],
    ["n dragged past the bottom flips", "n", 0, 150, R(100, 200, 200, 50)],
    ["nw beyond the display keeps its size and is moved back on", "nw", -500, -500, R(0, 0, 700, 600)],
  ])("%s", (_name, handle, dx, dy, expected) => {
    expect(resizeByHandle(base, handle, dx, dy, W, H)).toEqual(expected);
  });
});

describe("keyboard changes", () => {
  const sel = R(10, 10, 20, 20);
  it.each([
    ["up", R(10, 9, 20, 20)],
    ["down", R(10, 11, 20, 20)],
    ["left", R(9, 10, 20, 20)],
    ["right", R(11, 10, 20, 20)],
  ] as const)("nudge %s", (dir, expected) => {
    expect(nudgeRect(sel, dir, W, H)).toEqual(expected);
  });

  it("nudging stops at the display's edge", () => {
    expect(nudgeRect(R(0, 0, 20, 20), "left", W, H)).toEqual(R(0, 0, 20, 20));
    expect(nudgeRect(R(W - 20, 0, 20, 20), "right", W, H)).toEqual(R(W - 20, 0, 20, 20));
  });

  it.each([
    ["grow up", "up", 1, R(10, 9, 20, 21)],
    ["grow down", "down", 1, R(10, 10, 20, 21)],
    ["grow left", "left", 1, R(9, 10, 21, 20)],
    ["grow right", "right", 1, R(10, 10, 21, 20)],
    ["shrink right", "right", -1, R(10, 10, 19, 20)],
    ["shrink up", "up", -1, R(10, 11, 20, 19)],
  ] as const)("%s", (_name, dir, delta, expected) => {
    expect(growEdge(sel, dir, delta, W, H)).toEqual(expected);
  });

  it("shrinking a 1-pixel-wide selection reaches zero width, then flips", () => {
    const zero = growEdge(R(10, 10, 1, 5), "right", -1, W, H);
    expect(zero).toEqual(R(10, 10, 0, 5));
    expect(growEdge(zero, "right", -1, W, H)).toEqual(R(9, 10, 1, 5));
  });
});

describe("new selections", () => {
  it.each([
    ["1 × 50 vanishes", R(0, 0, 1, 50), false],
    ["50 × 1 vanishes", R(0, 0, 50, 1), false],
    ["exactly 2 × 2 stays", R(0, 0, 2, 2), true],
  ])("%s", (_name, rect, keeps) => {
    expect(keepsNewSelection(rect)).toBe(keeps);
  });

  it("a span is normalised whichever way it was dragged", () => {
    expect(spanRect({ x: 50, y: 60 }, { x: 10, y: 20 })).toEqual(R(10, 20, 40, 40));
  });
});

describe("cursorForHandle", () => {
  it.each<[Handle, string]>([
    ["new", "crosshair"],
    ["move", "move"],
    ["n", "ns-resize"],
    ["w", "ew-resize"],
    ["ne", "nesw-resize"],
    ["se", "nwse-resize"],
  ])("%s", (handle, cursor) => expect(cursorForHandle(handle)).toBe(cursor));
});

describe("computeScales", () => {
  it("maps CSS pixels to physical ones and physical to source pixels", () => {
    expect(computeScales(3840, 2160, 1920, 1080, 1920, 1080)).toEqual({ kx: 2, ky: 2, k: 2, sx: 2, sy: 2 });
  });
  it("takes the physical size when the image has none and guards a zero-sized window", () => {
    expect(computeScales(100, 50, 0, 0, 0, 0)).toEqual({ kx: 100, ky: 50, k: 75, sx: 1, sy: 1 });
  });
});

describe("badgeBox", () => {
  const k = 1;
  const text = 80;
  it("sits above the selection", () => {
    const box = badgeBox(R(100, 100, 50, 50), text, k, W);
    expect(box).toMatchObject({ x: 100, y: 100 - 18 - 4, width: 92, height: 18, textX: 106, textY: 81 });
  });
  it("goes below a selection touching the display's top", () => {
    expect(badgeBox(R(100, 0, 50, 50), text, k, W).y).toBe(54);
  });
  it("is shifted left to stay on the display at the right edge", () => {
    expect(badgeBox(R(W - 10, 100, 10, 10), text, k, W).x).toBe(W - 92);
  });
  it("scales with k", () => {
    expect(badgeBox(R(0, 500, 10, 10), text, 2, W)).toMatchObject({ width: 104, height: 36, fontSize: 24, radius: 6 });
  });

  it.each([
    ["above, clear of a toolbar far away", R(500, 100, 80, 40), 1080, 100 - 22],
    ["below when the toolbar sits above", R(0, 50, 1000, 40), 1080, 100 + 300 + 4],
    ["inside when the toolbar sits above and below is off the display", R(0, 50, 1000, 40), 420, 104],
  ])("moves off the toolbar: %s", (_name, toolbar, H, y) => {
    const box = badgeBox(R(100, 100, 400, 300), text, k, W, [toolbar], H);
    expect(box.y).toBe(y);
    expect(intersectRect(box, toolbar)).toBeNull();
  });

  it("stays clear of the toolbar and the key-hints panel at once", () => {
    // A selection low on the display: below is off it, the toolbar sits above, the hints panel covers the corner.
    const toolbar = R(0, 640, 600, 50);
    const hints = R(10, 700, 360, 130);
    const box = badgeBox(R(20, 700, 500, 370), text, k, W, [toolbar, hints], 1080);
    expect(intersectRect(box, toolbar)).toBeNull();
    expect(intersectRect(box, hints)).toBeNull();
    expect(box.y).toBeGreaterThanOrEqual(0);
  });
});

describe("rectangle algebra", () => {
  it("subtracting an inner rectangle leaves four bands that cover the rest exactly", () => {
    const parts = subtractRect(R(0, 0, 10, 10), R(2, 3, 4, 5));
    expect(parts.reduce((sum, r) => sum + r.width * r.height, 0)).toBe(100 - 20);
    expect(parts).toHaveLength(4);
  });
  it("subtracting a disjoint rectangle leaves the first whole", () => {
    expect(subtractRect(R(0, 0, 10, 10), R(20, 20, 5, 5))).toEqual([R(0, 0, 10, 10)]);
  });
  it("border bands cover an inset outline of width b", () => {
    const bands = borderBands(R(10, 10, 20, 10), 2);
    expect(bands.reduce((sum, r) => sum + r.width * r.height, 0)).toBe(200 - 16 * 6);
    expect(borderBands(R(0, 0, 3, 3), 2)).toEqual([R(0, 0, 3, 3)]);
  });
});
