import { describe, expect, it } from "vitest";
import type { Shape } from "../../annotation/shapes";
import { clipEffects, draftChangeArea } from "./annotation_layer";

const style = { color: "#ff3b30", width: 4, opacity: 1 };

describe("draft change areas", () => {
  it.each<[string, Shape | undefined, Shape | undefined, { x: number; y: number; width: number; height: number }]>([
    [
      "a pen stroke's newest segment, grown by half the line and antialiasing",
      {
        id: "p",
        kind: "pen",
        ...style,
        points: [
          { x: 0, y: 0 },
          { x: 10, y: 10 },
        ],
      },
      {
        id: "p",
        kind: "pen",
        ...style,
        points: [
          { x: 0, y: 0 },
          { x: 10, y: 10 },
          { x: 20, y: 12 },
        ],
      },
      { x: 6, y: 6, width: 18, height: 10 },
    ],
    [
      "a rectangle's old and new bounds",
      { id: "r", kind: "rect", ...style, rect: { x: 10, y: 10, width: 20, height: 20 } },
      { id: "r", kind: "rect", ...style, rect: { x: 10, y: 10, width: 40, height: 10 } },
      { x: 6, y: 6, width: 48, height: 28 },
    ],
    [
      "an arrow's head reach",
      undefined,
      { id: "a", kind: "arrow", ...style, start: { x: 50, y: 50 }, end: { x: 60, y: 50 } },
      { x: 34, y: 34, width: 42, height: 32 },
    ],
    ["a hidden blur draft: nothing", undefined, undefined, { x: 0, y: 0, width: 0, height: 0 }],
  ])("%s", (_name, before, after, area) => {
    expect(draftChangeArea(before, after)).toEqual(area);
  });
});

describe("effects on a shrunken selection", () => {
  it("are cut to the selection", () => {
    const blur: Shape = { id: "b", kind: "blur", ...style, rect: { x: -10, y: 20, width: 100, height: 100 } };
    expect(clipEffects([blur], 50, 60)[0]).toMatchObject({ rect: { x: 0, y: 20, width: 50, height: 40 } });
  });
});
