// @vitest-environment jsdom
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { getStrings } from "../shared/i18n/catalogue";
import { PinAnnotationLayer } from "./annotation_layer";

function makeLayer(keysBack: () => void = () => {}) {
  const canvas = document.createElement("canvas");
  canvas.width = 200;
  canvas.height = 100;
  document.body.appendChild(canvas);
  canvas.getBoundingClientRect = () => ({
    left: 0,
    top: 0,
    right: 200,
    bottom: 100,
    width: 200,
    height: 100,
    x: 0,
    y: 0,
    toJSON: () => ({}),
  });
  const texts = getStrings("en").toolbar;
  const events: [string, unknown][] = [];
  const changes = { count: 0 };
  const layer = new PinAnnotationLayer(
    canvas,
    document.createElement("img"),
    undefined,
    (name, detail) => events.push([name, detail]),
    () => {
      changes.count += 1;
    },
    {
      texts,
      toolbarId: "annotation-toolbar-pin-1",
      textAria: texts.textAria,
      textPlaceholder: texts.textPlaceholder,
      toCanvas: (p) => p,
      bounds: () => ({ width: 200, height: 100 }),
      keysBack,
    },
  );
  return { layer, canvas, events, changes };
}

const move = (x: number, y: number, shiftKey = false) =>
  new MouseEvent("pointermove", { clientX: x, clientY: y, shiftKey }) as PointerEvent;
const key = (type: "keydown" | "keyup", k: string, repeat = false) =>
  window.dispatchEvent(new KeyboardEvent(type, { key: k, repeat }));

const press = (target: Element, x: number, y: number) => {
  const event = new MouseEvent("pointerdown", { button: 0, clientX: x, clientY: y, bubbles: true, cancelable: true });
  Object.defineProperty(event, "target", { value: target });
  return event as PointerEvent;
};

describe("pin annotation layer", () => {
  beforeEach(() => {
    vi.useFakeTimers();
    vi.spyOn(HTMLCanvasElement.prototype, "getContext").mockReturnValue(null);
    document.body.replaceChildren();
  });
  afterEach(() => {
    vi.useRealTimers();
    vi.restoreAllMocks();
  });

  it("removes an empty text editor that loses the focus and commits one with text", () => {
    const { layer, canvas } = makeLayer();
    layer.setActive(true);
    layer.toolbar.toolButton("text").click();
    expect(layer.press(press(canvas, 30, 40))).toBe(true);
    const editor = () => document.querySelector<HTMLTextAreaElement>(".annotation-text-editor");
    expect(editor()?.getAttribute("aria-label")).toBe("Annotation text");
    editor()!.dispatchEvent(new FocusEvent("blur"));
    vi.runAllTimers();
    expect(editor()).toBeNull();
    expect(layer.state().annotationCount).toBe(0);

    layer.press(press(canvas, 30, 40));
    editor()!.value = "<b>hi</b>";
    editor()!.dispatchEvent(new FocusEvent("blur"));
    vi.runAllTimers();
    expect(editor()).toBeNull();
    expect(layer.state()).toEqual({ annotationCount: 1, annotationKinds: ["text"], annotationActive: true });
    expect(layer.tools.history.view[0]).toMatchObject({ kind: "text", text: "<b>hi</b>", rect: { x: 30, y: 40 } });
  });

  it("hands the keys back to the pin when its editor goes with them, not when the focus left it first", () => {
    const keysBack = vi.fn();
    const { layer, canvas } = makeLayer(keysBack);
    layer.setActive(true);
    layer.toolbar.toolButton("text").click();
    const editor = () => document.querySelector<HTMLTextAreaElement>(".annotation-text-editor")!;
    const typed = (k: string, ctrlKey = false) =>
      editor().dispatchEvent(new KeyboardEvent("keydown", { key: k, ctrlKey, bubbles: true, cancelable: true }));
    layer.press(press(canvas, 30, 40));
    editor().value = "hi";
    typed("Enter", true);
    expect(layer.state().annotationCount).toBe(1);
    expect(keysBack).toHaveBeenCalledTimes(1);
    layer.press(press(canvas, 30, 70));
    typed("Escape");
    expect(keysBack).toHaveBeenCalledTimes(2);
    // The focus went elsewhere (another pin, the toolbar): the editor commits and leaves it there.
    layer.press(press(canvas, 30, 70));
    vi.runAllTimers();
    editor().value = "there";
    editor().blur();
    vi.runAllTimers();
    expect(layer.state().annotationCount).toBe(2);
    expect(keysBack).toHaveBeenCalledTimes(2);
  });

  it("draws free strokes with the polyline tool and leaves presses on its toolbar alone", () => {
    const { layer, canvas, events } = makeLayer();
    layer.setActive(true);
    layer.toolbar.toolButton("polyline").click();
    expect(layer.press(press(layer.toolbar.root, 5, 5))).toBe(false);
    layer.press(press(canvas, 10, 10));
    layer.move(new MouseEvent("pointermove", { clientX: 40, clientY: 30 }) as PointerEvent);
    layer.move(new MouseEvent("pointermove", { clientX: 60, clientY: 50 }) as PointerEvent);
    layer.release();
    expect(layer.state().annotationKinds).toEqual(["pen"]);
    expect(events.find(([n]) => n === "pin-annotation-commit")?.[1]).toEqual({ kind: "pen", count: 1 });
    // A drag under 2 pixels leaves nothing.
    layer.toolbar.toolButton("rect").click();
    layer.press(press(canvas, 10, 10));
    layer.move(new MouseEvent("pointermove", { clientX: 11, clientY: 11 }) as PointerEvent);
    layer.release();
    expect(layer.state().annotationCount).toBe(1);
  });

  it("tracks Shift from the window's keys, and a held Shift turns a rotated text back to 0", () => {
    const { layer, canvas, events } = makeLayer();
    layer.setActive(true);
    layer.tools.addText({ x: 40, y: 40 }, "hello", 80, 32);
    const names = () => events.map(([n]) => n);
    // Select the text: the event carries its rotation handle, 24 above its centre (80, 56).
    layer.press(press(canvas, 60, 50));
    expect(events.at(-1)).toEqual(["pin-text-selected", { handle: { x: 80, y: 32 } }]);
    // Turn it a quarter clockwise by its handle.
    layer.press(press(canvas, 80, 33));
    expect(events.at(-1)).toEqual(["pin-text-rotation-start", { point: { x: 80, y: 33 }, handle: { x: 80, y: 32 } }]);
    layer.move(move(120, 56));
    layer.release();
    expect(layer.tools.history.view[0]).toMatchObject({ kind: "text", rotation: expect.closeTo(90, 0) });

    key("keydown", "Shift");
    key("keydown", "Shift", true);
    expect(layer.shiftHeld).toBe(true);
    expect(events.filter(([n]) => n === "pin-shift")).toEqual([["pin-shift", { down: true }]]);
    // The handle now sits right of the centre; with Shift held (not on the pointer event) the text goes back to 0.
    layer.press(press(canvas, 104, 56));
    expect(names().at(-1)).toBe("pin-text-rotation-start");
    layer.move(move(110, 80));
    layer.release();
    expect(layer.tools.history.view[0]).toMatchObject({ rotation: 0 });
    key("keyup", "Shift");
    expect(layer.shiftHeld).toBe(false);
    expect(events.filter(([n]) => n === "pin-shift").at(-1)).toEqual(["pin-shift", { down: false }]);

    // A press on empty space misses the handle (reported with it) and deselects the text.
    layer.press(press(canvas, 190, 90));
    expect(events.at(-1)).toEqual(["pin-text-rotation-miss", { point: { x: 190, y: 90 }, handle: { x: 80, y: 32 } }]);
    expect(layer.tools.selectedText).toBeUndefined();
    layer.destroy();
    key("keydown", "Shift");
    expect(layer.shiftHeld).toBe(false);
  });

  it("reports a change when a shape enters the history on its first meaningful move, before the release", () => {
    const { layer, canvas, changes } = makeLayer();
    layer.setActive(true);
    layer.toolbar.toolButton("rect").click();
    layer.press(press(canvas, 10, 10));
    layer.move(move(11, 11));
    expect([layer.state().annotationCount, changes.count]).toEqual([0, 0]);
    layer.move(move(60, 11, true));
    expect(layer.state().annotationCount).toBe(1);
    expect(changes.count).toBe(1);
    // Shift does not square a pin's rectangle.
    expect(layer.tools.history.view[0]).toMatchObject({ rect: { x: 10, y: 10, width: 50, height: 1 } });
    layer.release();
    expect(layer.state().annotationCount).toBe(1);
  });
});
