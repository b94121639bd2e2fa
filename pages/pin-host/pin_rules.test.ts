import { describe, expect, it } from "vitest";
import type { Shape } from "../annotation/shapes";
import { AnnotationTools, OVERLAY_RULES, type ToolRules } from "../annotation/tools";
import type { Point } from "../shared/geometry";
import { PIN_RULES, pinOpacity, pinShapeMeaningful, pinWidth } from "./pin_rules";

const style = { color: "#ff3b30", width: 4, opacity: 1 };
const rect = (w: number, h: number): Shape => ({
  id: "r",
  kind: "rect",
  ...style,
  rect: { x: 5, y: 5, width: w, height: h },
});
const line = (dx: number, dy: number): Shape => ({
  id: "l",
  kind: "line",
  ...style,
  start: { x: 5, y: 5 },
  end: { x: 5 + dx, y: 5 + dy },
});
const pen = (...points: Point[]): Shape => ({ id: "p", kind: "pen", ...style, points });

describe("which pin shapes are kept", () => {
  it.each([
    ["a rectangle 5 wide and 1 high", rect(5, 1), true],
    ["a rectangle 2 wide and 0 high", rect(2, 0), true],
    ["a rectangle 1.9 × 1.9", rect(1.9, 1.9), false],
    ["a line 1.5 across and 1.5 down (longer than 2, but no side of 2)", line(1.5, 1.5), false],
    ["a line 2 across", line(2, 0), true],
    ["a pen of one point", pen({ x: 1, y: 1 }), false],
    ["a pen of two points 2 apart", pen({ x: 1, y: 1 }, { x: 1, y: 3 }), true],
    [
      "a blank text",
      {
        id: "t",
        kind: "text",
        ...style,
        rect: { x: 0, y: 0, width: 80, height: 32 },
        text: " ",
        fontSize: 16,
      } as Shape,
      false,
    ],
  ])("%s: %s", (_name, shape, kept) => {
    expect(pinShapeMeaningful(shape)).toBe(kept);
  });
});

describe("the toolbar's width and opacity on a pin", () => {
  it.each([
    [0, 4],
    ["0", 4],
    ["", 4],
    [0.4, 4],
    [Number.NaN, 4],
    ["x", 4],
    [1, 1],
    [5.6, 6],
    [-3, 1],
    [40, 32],
  ])("width %s becomes %s", (input, expected) => {
    expect(pinWidth(input)).toBe(expected);
  });

  it.each([
    [0, 1],
    ["0", 1],
    [Number.NaN, 1],
    [0.05, 0.1],
    [0.5, 0.5],
    [2, 1],
  ])("opacity %s becomes %s", (input, expected) => {
    expect(pinOpacity(input)).toBe(expected);
  });
});

function tools(rules: Readonly<ToolRules>): AnnotationTools {
  return new AnnotationTools(undefined, undefined, rules);
}

function drag(t: AnnotationTools, from: Point, to: Point, shift = false): void {
  t.setTool("rect");
  t.press(from, shift);
  t.move(to, shift);
  t.release();
}

// Each rule side by side: the pin's answer, then the overlay's, which stays as it was.
describe("pin rules against the overlay's", () => {
  it.each([
    [
      "a rectangle dragged 40 wide and 1 high",
      (t: AnnotationTools) => {
        drag(t, { x: 10, y: 10 }, { x: 50, y: 11 });
        return t.history.size;
      },
      1,
      0,
    ],
    [
      "Shift while dragging a rectangle",
      (t: AnnotationTools) => {
        drag(t, { x: 10, y: 10 }, { x: 50, y: 20 }, true);
        return t.history.view[0]?.kind === "rect" ? t.history.view[0].rect : null;
      },
      { x: 10, y: 10, width: 40, height: 10 },
      { x: 10, y: 10, width: 40, height: 40 },
    ],
    [
      "the eraser 8 px beside a shape drawn with width 10",
      (t: AnnotationTools) => {
        drag(t, { x: 10, y: 10 }, { x: 20, y: 20 });
        t.setWidth(10);
        t.setTool("eraser");
        t.press({ x: 28.5, y: 15 });
        const farther = t.history.size;
        t.press({ x: 28, y: 15 });
        return [farther, t.history.size];
      },
      [1, 0],
      [0, 0],
    ],
    [
      "a committed text narrower and lower than the smallest box",
      (t: AnnotationTools) => {
        t.addText({ x: 0, y: 0 }, "hi", 10, 10);
        const shape = t.history.view[0];
        return shape?.kind === "text" ? [shape.rect.width, shape.rect.height] : null;
      },
      [80, 32],
      [100, 24],
    ],
    [
      "a select press on empty space after selecting a text",
      (t: AnnotationTools) => {
        t.addText({ x: 0, y: 0 }, "hi", 100, 40);
        t.press({ x: 50, y: 20 });
        const selected = t.selectedTextId !== undefined;
        t.press({ x: 300, y: 300 });
        return [selected, t.selectedTextId !== undefined];
      },
      [true, false],
      [true, true],
    ],
    [
      "width 0 and opacity 0 from the toolbar",
      (t: AnnotationTools) => {
        t.setWidth(0);
        t.setOpacity(0);
        return [t.style.width, t.style.opacity];
      },
      [4, 1],
      [1, 0.1],
    ],
  ])("%s", (_name, run, pin, overlay) => {
    expect(run(tools(PIN_RULES))).toEqual(pin);
    expect(run(tools(OVERLAY_RULES))).toEqual(overlay);
  });
});

describe("a pin shape's history", () => {
  it("enters on the first meaningful move as one undo step and follows the pointer until release", () => {
    const t = tools(PIN_RULES);
    t.setTool("rect");
    t.press({ x: 50, y: 50 });
    t.move({ x: 51, y: 51 });
    expect(t.history.size).toBe(0);
    expect(t.visibleDraft).toBeDefined();
    t.move({ x: 30, y: 40 });
    expect(t.history.view).toMatchObject([{ kind: "rect", rect: { x: 30, y: 40, width: 20, height: 10 } }]);
    expect(t.draftCommitted).toBe(true);
    // Drawn from the history only, never twice.
    expect(t.visibleDraft).toBeUndefined();
    t.move({ x: 20, y: 30 });
    t.release();
    expect(t.history.view).toMatchObject([{ kind: "rect", rect: { x: 20, y: 30, width: 30, height: 20 } }]);
    expect(t.undo()).toBe(true);
    expect(t.history.size).toBe(0);
    expect(t.history.canUndo).toBe(false);
  });

  it("the overlay's shape enters only on release", () => {
    const t = tools(OVERLAY_RULES);
    t.setTool("rect");
    t.press({ x: 50, y: 50 });
    t.move({ x: 20, y: 30 });
    expect(t.history.size).toBe(0);
    expect(t.visibleDraft).toBeDefined();
    t.release();
    expect(t.history.size).toBe(1);
  });
});
