// @vitest-environment jsdom
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { getStrings } from "../shared/i18n/catalogue";
import { PinAnnotationLayer } from "./annotation_layer";

function makeLayer() {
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
  const layer = new PinAnnotationLayer(
    canvas,
    document.createElement("img"),
    undefined,
    (name, detail) => events.push([name, detail]),
    () => undefined,
    {
      texts,
      toolbarId: "annotation-toolbar-pin-1",
      textAria: texts.textAria,
      textPlaceholder: texts.textPlaceholder,
      toCanvas: (p) => p,
      bounds: () => ({ width: 200, height: 100 }),
    },
  );
  return { layer, canvas, events };
}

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
});
