// One pin's elements in the page (`PinView`): the pin's box, its image and its annotation canvas with the layer
// that draws on it, made, brought up to date from the pin's record and taken down.
import type { PinAnnotationLayer } from "./annotation_layer";
import type { PinCss } from "./geometry";
import type { PinRecord } from "./snapshot";

export interface PinView {
  pin: PinRecord;
  el: HTMLDivElement;
  img: HTMLImageElement;
  canvas: HTMLCanvasElement;
  layer: PinAnnotationLayer;
  /** The image URL the img element shows. */
  dataUrl: string;
}

/** The view of a new pin; `makeLayer` builds the annotation layer over its image. */
export function createPinView(
  doc: Document,
  pin: PinRecord,
  label: string,
  makeLayer: (canvas: HTMLCanvasElement, img: HTMLImageElement) => PinAnnotationLayer,
): PinView {
  const el = doc.createElement("div");
  el.className = "logical-pin";
  el.dataset.pinId = pin.id;
  el.tabIndex = 0;
  el.setAttribute("aria-label", label);
  const img = doc.createElement("img");
  img.alt = label;
  img.draggable = false;
  const canvas = doc.createElement("canvas");
  canvas.className = "logical-pin-canvas";
  canvas.width = pin.width;
  canvas.height = pin.height;
  el.append(img, canvas);
  return { pin, el, img, canvas, layer: makeLayer(canvas, img), dataUrl: "" };
}

/** Places the view as its record says; true when the record brought another image, which it now loads. */
export function updatePinView(view: PinView, pin: PinRecord, label: string, css: PinCss): boolean {
  view.pin = pin;
  Object.assign(view.el.style, css);
  view.el.classList.toggle("is-thumbnail", pin.thumbnail);
  view.el.setAttribute("aria-label", label);
  view.img.alt = label;
  if (pin.dataUrl === view.dataUrl) return false;
  view.dataUrl = pin.dataUrl;
  view.layer.resize(pin.width, pin.height);
  if (pin.dataUrl === "") view.img.removeAttribute("src");
  else view.img.src = pin.dataUrl;
  view.layer.render();
  return true;
}

/** Takes the view out of the page. */
export function removePinView(view: PinView): void {
  view.layer.destroy();
  view.el.remove();
  // Its pixels go now rather than when the engine next collects the view: a 4K pin's canvas is 33 MB.
  view.canvas.width = 0;
  view.canvas.height = 0;
  view.img.removeAttribute("src");
}
