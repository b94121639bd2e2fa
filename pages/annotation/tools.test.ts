import { describe, expect, it } from "vitest";
import { AnnotationHistory } from "./history";
import {
  eraserHit,
  isMeaningful,
  makeDragShape,
  normalizeOpacity,
  normalizeWidth,
  probePoint,
  rotationHandle,
  shapeBounds,
  textLines,
  toAnnotationPoint,
  type Shape,
  type TextShape,
} from "./shapes";
import { AnnotationTools } from "./tools";
import type { Point } from "../shared/geometry";

const style = { color: "#ff3b30", width: 4, opacity: 1 };
const rect = (id: string, x: number, y: number, w: number, h: number): Shape => ({
  id,
  kind: "rect",
  ...style,
  rect: { x, y, width: w, height: h },
});

function drag(tools: AnnotationTools, from: Point, ...to: Point[]): void {
  tools.press(from);
  for (const p of to) tools.move(p);
  tools.release();
}

describe("style bounds", () => {
  it.each([
    [0, 1],
    [40, 32],
    [4.4, 4],
    [4.6, 5],
    [-3, 1],
    [Number.NaN, 4],
    [Infinity, 4],
    ["7", 7],
    ["x", 4],
    [null, 4],
  ])("width %s becomes %s", (input, expected) => {
    expect(normalizeWidth(input)).toBe(expected);
  });

  it.each([
    [0, 0.1],
    [0.05, 0.1],
    [0.5, 0.5],
    [3, 1],
    [Number.NaN, 1],
  ])("opacity %s becomes %s", (input, expected) => {
    expect(normalizeOpacity(input)).toBe(expected);
  });
});

describe("drag gestures", () => {
  it.each([
    ["rect 1 px high is dropped", "rect", { x: 10, y: 10 }, { x: 50, y: 11 }, 0],
    ["rect 2 × 2 is kept", "rect", { x: 10, y: 10 }, { x: 12, y: 12 }, 1],
    ["ellipse kept", "ellipse", { x: 10, y: 10 }, { x: 40, y: 30 }, 1],
    ["arrow shorter than 2 dropped", "arrow", { x: 10, y: 10 }, { x: 11, y: 11 }, 0],
    ["line of 2 kept", "line", { x: 10, y: 10 }, { x: 12, y: 10 }, 1],
    ["mosaic 1 wide dropped", "mosaic", { x: 10, y: 10 }, { x: 11, y: 50 }, 0],
    ["blur kept", "blur", { x: 10, y: 10 }, { x: 60, y: 50 }, 1],
  ] as const)("%s", (_name, tool, a, b, count) => {
    const tools = new AnnotationTools();
    tools.setTool(tool);
    drag(tools, a, b);
    expect(tools.history.size).toBe(count);
  });

  it("a rectangle dragged up and left spans from the pointer to the anchor", () => {
    const tools = new AnnotationTools();
    tools.setTool("rect");
    drag(tools, { x: 50, y: 50 }, { x: 20, y: 30 });
    expect(tools.history.view[0]).toMatchObject({ kind: "rect", rect: { x: 20, y: 30, width: 30, height: 20 } });
  });

  it("Shift makes a circle even when the pointer moved only horizontally", () => {
    const tools = new AnnotationTools();
    tools.setTool("ellipse");
    tools.press({ x: 10, y: 10 });
    tools.move({ x: 40, y: 10 }, true);
    tools.release();
    expect(tools.history.view[0]).toMatchObject({ rect: { x: 10, y: 10, width: 30, height: 30 } });
  });

  it("Shift snaps an arrow to 45 degrees and keeps its length", () => {
    const shape = makeDragShape("arrow", "a", style, { x: 0, y: 0 }, { x: 10, y: 9 }, true);
    if (shape.kind !== "arrow") throw new Error("kind");
    expect(shape.end.x).toBeCloseTo(Math.hypot(10, 9) / Math.SQRT2);
    expect(shape.end.y).toBeCloseTo(shape.end.x);
  });

  it("pen strokes take points at least 1 px apart; a marker is wide and translucent", () => {
    const tools = new AnnotationTools();
    tools.setTool("pen");
    drag(tools, { x: 0, y: 0 }, { x: 0.5, y: 0 }, { x: 3, y: 0 }, { x: 3.2, y: 0.2 }, { x: 6, y: 4 });
    expect(tools.history.view[0]).toMatchObject({
      kind: "pen",
      points: [
        { x: 0, y: 0 },
        { x: 3, y: 0 },
        { x: 6, y: 4 },
      ],
    });
    tools.setTool("marker");
    tools.setWidth(2);
    drag(tools, { x: 0, y: 10 }, { x: 30, y: 10 });
    expect(tools.history.view[1]).toMatchObject({ kind: "marker", opacity: 0.35, width: 8 });
    tools.setWidth(5);
    drag(tools, { x: 0, y: 20 }, { x: 30, y: 20 });
    expect(tools.history.view[2]).toMatchObject({ width: 15 });
  });

  it("mosaic and blur drafts stay hidden until released; others show", () => {
    const tools = new AnnotationTools();
    tools.setTool("blur");
    tools.press({ x: 0, y: 0 });
    tools.move({ x: 30, y: 30 });
    expect(tools.visibleDraft).toBeUndefined();
    tools.release();
    tools.setTool("rect");
    tools.press({ x: 0, y: 0 });
    tools.move({ x: 30, y: 30 });
    expect(tools.visibleDraft?.kind).toBe("rect");
  });

  it("reports each release with the shape's kind, meaning and size", () => {
    const events: unknown[] = [];
    const tools = new AnnotationTools((name, detail) => events.push({ name, detail }));
    tools.setTool("rect");
    drag(tools, { x: 0, y: 0 }, { x: 5, y: 1 });
    expect(events).toEqual([{ name: "annotation-mouseup", detail: { tool: "rect", meaningful: false, w: 5, h: 1 } }]);
  });

  it("ids grow for every record made, drafts included", () => {
    const tools = new AnnotationTools();
    tools.setTool("rect");
    drag(tools, { x: 0, y: 0 }, { x: 1, y: 1 });
    drag(tools, { x: 0, y: 0 }, { x: 9, y: 9 });
    expect(tools.history.view.map((s) => s.id)).toEqual(["shape-2"]);
  });
});

describe("polyline", () => {
  it("clicks add vertices, the last follows the pointer, a drag-release finishes", () => {
    const tools = new AnnotationTools();
    tools.setTool("polyline");
    tools.press({ x: 0, y: 0 });
    tools.release();
    tools.move({ x: 10, y: 0 });
    tools.move({ x: 20, y: 0 }); // the rubber-band vertex follows the pointer
    tools.press({ x: 20, y: 0 }); // a click there fixes it
    tools.release();
    expect(tools.hasPolylineDraft).toBe(true);
    tools.move({ x: 20, y: 10 });
    tools.move({ x: 20, y: 20 });
    expect(tools.polylineDraft?.points).toEqual([
      { x: 0, y: 0 },
      { x: 20, y: 0 },
      { x: 20, y: 20 },
    ]);
    tools.release();
    expect(tools.hasPolylineDraft).toBe(false);
    expect(tools.history.view[0]).toMatchObject({
      kind: "polyline",
      points: [
        { x: 0, y: 0 },
        { x: 20, y: 0 },
        { x: 20, y: 20 },
      ],
    });
  });

  it("finishing drops points closer than 1 px to the one before", () => {
    const tools = new AnnotationTools();
    tools.setTool("polyline");
    tools.press({ x: 0, y: 0 });
    tools.press({ x: 0.5, y: 0 });
    tools.press({ x: 30, y: 0 });
    tools.finishPolylineDraft();
    expect(tools.history.view[0]).toMatchObject({
      points: [
        { x: 0, y: 0 },
        { x: 30, y: 0 },
      ],
    });
  });

  it("choosing a tool finishes the draft; Escape's discard drops it", () => {
    const tools = new AnnotationTools();
    tools.setTool("polyline");
    tools.press({ x: 0, y: 0 });
    tools.press({ x: 30, y: 0 });
    tools.setTool("rect");
    expect(tools.history.size).toBe(1);
    tools.setTool("polyline");
    tools.press({ x: 0, y: 0 });
    tools.press({ x: 30, y: 0 });
    tools.discardPolylineDraft();
    tools.setTool("rect");
    expect(tools.history.size).toBe(1);
  });
});

describe("eraser and hit tests", () => {
  const shapes = [rect("a", 10, 10, 20, 20), rect("b", 15, 15, 20, 20)];

  it.each([
    ["topmost of two overlapping", { x: 20, y: 20 }, 6, "b"],
    ["inside the grown margin of one", { x: 5, y: 5 }, 6, "a"],
    ["beyond every margin", { x: 60, y: 60 }, 6, undefined],
    ["just outside without growth", { x: 9, y: 9 }, 0, undefined],
  ])("%s", (_name, p, grow, id) => {
    expect(eraserHit(shapes, p, grow)?.id).toBe(id);
  });

  it("one press erases one shape, the topmost; a miss does nothing", () => {
    const tools = new AnnotationTools();
    tools.setTool("rect");
    drag(tools, { x: 10, y: 10 }, { x: 30, y: 30 });
    drag(tools, { x: 15, y: 15 }, { x: 35, y: 35 });
    tools.setTool("eraser");
    tools.press({ x: 20, y: 20 });
    tools.move({ x: 12, y: 12 });
    tools.release();
    expect(tools.history.view.map((s) => shapeBounds(s))).toEqual([{ x: 10, y: 10, width: 20, height: 20 }]);
    tools.press({ x: 200, y: 200 });
    expect(tools.history.size).toBe(1);
  });

  it("annotation points are relative to the selection and clamped into it", () => {
    const sel = { x: 100, y: 50, width: 40, height: 30 };
    expect(toAnnotationPoint({ x: 90, y: 200 }, sel)).toEqual({ x: 0, y: 30 });
    expect(toAnnotationPoint({ x: 120, y: 60 }, sel)).toEqual({ x: 20, y: 10 });
  });
});

describe("undo and redo", () => {
  it("steps back and forth; a new commit empties the future", () => {
    const h = new AnnotationHistory();
    h.add(rect("a", 0, 0, 5, 5));
    h.add(rect("b", 0, 0, 5, 5));
    h.undo();
    expect(h.shapes.map((s) => s.id)).toEqual(["a"]);
    expect(h.canRedo).toBe(true);
    h.redo();
    expect(h.shapes.map((s) => s.id)).toEqual(["a", "b"]);
    h.undo();
    h.add(rect("c", 0, 0, 5, 5));
    expect(h.canRedo).toBe(false);
    expect(h.shapes.map((s) => s.id)).toEqual(["a", "c"]);
  });

  it("Clear cannot be undone; undo with nothing to do does nothing", () => {
    const h = new AnnotationHistory();
    h.add(rect("a", 0, 0, 5, 5));
    h.clear();
    expect(h.undo()).toBe(false);
    expect(h.shapes).toEqual([]);
  });

  it("hands out copies: changing an answered shape does not change the history", () => {
    const h = new AnnotationHistory();
    const mine = rect("a", 0, 0, 5, 5);
    h.add(mine);
    if (mine.kind === "rect") mine.rect.x = 99;
    const out = h.shapes[0];
    if (out?.kind === "rect") out.rect.y = 99;
    expect(h.view[0]).toMatchObject({ rect: { x: 0, y: 0 } });
  });

  it("replace and remove are one step each; replaceTransient is none", () => {
    const h = new AnnotationHistory();
    h.add(rect("a", 0, 0, 5, 5));
    expect(h.replace(rect("zz", 1, 1, 5, 5))).toBe(false);
    h.replace(rect("a", 1, 1, 5, 5));
    h.replaceTransient(rect("a", 2, 2, 5, 5));
    h.undo();
    expect(h.view[0]).toMatchObject({ rect: { x: 0 } });
    h.redo();
    expect(h.remove("a")).toBe(true);
    expect(h.remove("a")).toBe(false);
    h.undo();
    expect(h.view[0]).toMatchObject({ rect: { x: 2 } });
  });
});

describe("text", () => {
  function withText(): { tools: AnnotationTools; text: TextShape } {
    const tools = new AnnotationTools();
    tools.setTool("text");
    expect(tools.press({ x: 10, y: 10 })).toBe("text-editor");
    tools.addText({ x: 10, y: 10 }, "  two\nlines ", 120, 60);
    const text = tools.history.view[0] as TextShape;
    tools.setTool("select");
    return { tools, text };
  }

  it("keeps inner line breaks and trims the ends; a blank text is not added", () => {
    const { tools, text } = withText();
    expect(text).toMatchObject({
      kind: "text",
      text: "two\nlines",
      fontSize: 16,
      rect: { x: 10, y: 10, width: 120, height: 60 },
    });
    expect(textLines("a\r\nb\rc\nd")).toEqual(["a", "b", "c", "d"]);
    expect(tools.addText({ x: 0, y: 0 }, " \n ", 10, 10)).toBe(false);
  });

  it("a press selects the topmost text; a drag on its handle rotates it as one undo step", () => {
    const { tools, text } = withText();
    expect(tools.press({ x: 50, y: 30 })).toBe("text-selected");
    tools.release();
    const handle = rotationHandle(text);
    expect(tools.press(handle)).toBe("rotation");
    const c = { x: 70, y: 40 };
    tools.move({ x: c.x + 24, y: c.y });
    tools.move({ x: c.x, y: c.y + 24 });
    tools.release();
    expect((tools.history.view[0] as TextShape).rotation).toBeCloseTo(180);
    tools.undo();
    expect((tools.history.view[0] as TextShape).rotation).toBeUndefined();
  });

  it("Shift while rotating sets 0; a click on the handle adds an invisible undo step", () => {
    const { tools, text } = withText();
    tools.press({ x: 50, y: 30 });
    tools.release();
    tools.press(rotationHandle(text));
    tools.move({ x: 100, y: 40 }, true);
    tools.release();
    expect((tools.history.view[0] as TextShape).rotation).toBe(0);
    const before = tools.history.canRedo;
    tools.press(rotationHandle(tools.history.view[0] as TextShape));
    tools.release();
    expect(tools.history.canUndo).toBe(true);
    tools.undo();
    expect(tools.history.view[0]).toMatchObject({ rotation: 0 });
    expect(before).toBe(false);
  });
});

describe("probe points and meaning", () => {
  it.each([
    ["rect: top edge middle", rect("r", 10, 20, 40, 10), { x: 30, y: 20 }],
    [
      "ellipse: rightmost",
      { id: "e", kind: "ellipse", ...style, rect: { x: 0, y: 0, width: 10, height: 20 } } as Shape,
      { x: 10, y: 10 },
    ],
    [
      "arrow: midpoint",
      { id: "a", kind: "arrow", ...style, start: { x: 0, y: 0 }, end: { x: 10, y: 4 } } as Shape,
      { x: 5, y: 2 },
    ],
    [
      "pen: last point",
      {
        id: "p",
        kind: "pen",
        ...style,
        points: [
          { x: 1, y: 1 },
          { x: 7, y: 8 },
        ],
      } as Shape,
      { x: 7, y: 8 },
    ],
    ["empty pen: origin", { id: "p", kind: "pen", ...style, points: [] } as Shape, { x: 0, y: 0 }],
  ])("%s", (_name, shape, expected) => {
    expect(probePoint(shape)).toEqual(expected);
  });

  it("a single-point stroke is not meaningful", () => {
    expect(isMeaningful({ id: "p", kind: "pen", ...style, points: [{ x: 1, y: 1 }] })).toBe(false);
  });
});
