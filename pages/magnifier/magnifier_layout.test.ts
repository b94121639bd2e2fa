import { describe, expect, it } from "vitest";
import {
  colorRowText,
  coordText,
  formatColor,
  magnifierBox,
  nextColorFormat,
  panelWidth,
  sourcePixelAt,
  zoomSource,
} from "./magnifier_layout";

describe("colour texts", () => {
  it.each([
    ["pure red in hex", [255, 0, 0], "hex", "#FF0000"],
    ["pure red in rgb", [255, 0, 0], "rgb", "rgb(255, 0, 0)"],
    ["small components are padded", [1, 10, 171], "hex", "#010AAB"],
  ] as const)("%s", (_name, [r, g, b], format, text) => {
    expect(formatColor(r, g, b, format)).toBe(text);
  });

  it("the magnifier's row writes rgb as r , g , b and - without a pixel", () => {
    expect(colorRowText({ r: 255, g: 0, b: 0 }, "rgb")).toBe("255 , 0 , 0");
    expect(colorRowText({ r: 255, g: 0, b: 0 }, "hex")).toBe("#FF0000");
    expect(colorRowText(null, "rgb")).toBe("-");
  });

  it("writes coordinates and switches formats", () => {
    expect(coordText(12, 345)).toBe("( 12 , 345 )");
    expect(nextColorFormat("hex")).toBe("rgb");
    expect(nextColorFormat("rgb")).toBe("hex");
  });
});

describe("panelWidth", () => {
  it.each([
    ["short texts keep the zoom box's width", 30, 30, [40], 88],
    ["coordinates + 24", 100.2, 30, [], 125],
    ["colour text + 40", 30, 70, [], 110],
    ["a long hint + 20", 30, 30, [10, 150.5], 171],
  ])("%s", (_name, coord, color, hints, width) => {
    expect(panelWidth(coord, color, hints)).toBe(width);
  });
});

describe("magnifierBox", () => {
  const W = 1920;
  const H = 1080;
  it.each([
    ["right of and below the pointer", 100, 100, 88, { left: 114, top: 114 }],
    ["flips left near the right edge", 1900, 100, 88, { left: 1900 - 14 - 88, top: 114 }],
    ["flips above near the bottom", 100, 1000, 88, { left: 114, top: 1000 - 14 - 172 }],
    ["flips by its real width when the panel is wider", 1800, 100, 150, { left: 1800 - 14 - 150, top: 114 }],
    ["a wide panel that still fits stays right", 1700, 100, 150, { left: 1714, top: 114 }],
    ["in a corner of a small stage it is clamped onto it", 50, 50, 88, { left: 0, top: 0 }],
  ])("%s", (_name, px, py, width, expected) => {
    const stageW = px === 50 ? 120 : W;
    const stageH = px === 50 ? 180 : H;
    expect(magnifierBox(px, py, stageW, stageH, width)).toMatchObject(expected);
  });
});

describe("zoom source", () => {
  it.each([
    ["a stage the source's size, at the origin", [0, 0, 1, 1], { x: -5, y: -5 }],
    ["a stage the source's size, inside", [40, 7, 1, 1], { x: 35, y: 2 }],
    ["a source half the stage's size", [41, 20, 2, 2], { x: 16, y: 5 }],
    ["a source a third wider than the stage", [30, 30, 0.75, 1], { x: 35, y: 25 }],
  ] as const)("%s", (_name, [x, y, sx, sy], topLeft) => {
    expect(zoomSource(sourcePixelAt(x, y, sx, sy))).toEqual({ ...topLeft, width: 11, height: 11 });
  });
});
