import { describe, expect, it } from "vitest";
import { MAGNIFIER_OFF } from "../magnifier/magnifier_state";
import { hostPoint, hostStep, keyHint, layerEventDetail, pinHostState } from "./host_state";
import { SnapshotImages } from "./snapshot";

const pin = (id: string, z: number, clickThrough: boolean) => ({
  id,
  dataUrl: "",
  width: 10,
  height: 10,
  language: "en",
  bounds: { x: 0, y: 0, width: 10, height: 10 },
  zIndex: z,
  clickThrough,
  imageVersion: 1,
});

describe("pin host state", () => {
  it("lists the pins in z order, the click-through ones apart, with the magnifier and the host width", () => {
    const snapshot = new SnapshotImages().apply({
      hostBounds: { x: -5, y: 0, width: 1440, height: 900 },
      pins: [pin("pin-3", 2, true), pin("pin-1", 1, false)],
      language: "en",
    });
    const magnifier = { on: true, format: "rgb" as const, lastColorText: "3,4 rgb(1, 2, 3)" };
    expect(pinHostState(snapshot, magnifier)).toEqual({
      count: 2,
      ids: ["pin-1", "pin-3"],
      clickThroughIds: ["pin-3"],
      magnifier: true,
      colorFormat: "rgb",
      lastColorText: "3,4 rgb(1, 2, 3)",
      hostWidth: 1440,
    });
    expect(pinHostState(snapshot, MAGNIFIER_OFF).magnifier).toBe(false);
  });
});

describe("host points", () => {
  const host = { x: 100, y: -50, width: 800, height: 600 };
  it.each([
    ["one page pixel per unit", { rx: 1, ry: 1 }, { x: 30, y: 40 }, { x: 130, y: -10 }],
    ["two page pixels per unit", { rx: 2, ry: 2 }, { x: 30, y: 40 }, { x: 115, y: -30 }],
    ["a page of no size yet", { rx: 0, ry: 0 }, { x: 0, y: 0 }, { x: 100, y: -50 }],
  ])("%s", (_name, ratio, client, expected) => {
    expect(hostPoint(client, host, ratio)).toEqual(expected);
  });

  it("measures a drag's step in host units on each axis", () => {
    expect(hostStep({ x: 10, y: 10 }, { x: 16, y: 7 }, { rx: 2, ry: 0.5 })).toEqual({ x: 3, y: -6 });
  });
});

describe("layer event detail", () => {
  it.each([
    ["an object", { tool: "rect" }, { id: "pin-1", tool: "rect" }],
    ["no detail", undefined, { id: "pin-1" }],
    ["a number", 3, { id: "pin-1", detail: 3 }],
    ["null", null, { id: "pin-1", detail: null }],
  ])("%s", (_name, detail, expected) => {
    expect(layerEventDetail("pin-1", detail)).toEqual(expected);
  });
});

describe("key hints", () => {
  const rows = [
    { keys: "C", action: "copy colour" },
    { keys: "Shift", action: "switch format" },
  ];
  it("joins a row's keys and action, and gives nothing for a key without a row", () => {
    expect(keyHint(rows, "Shift")).toBe("Shift  switch format");
    expect(keyHint(rows, "Alt")).toBe("");
  });
});
