// What a pin does with the pointer, the wheel, the keys and drops on it: the press that starts a drag or a
// resize, the clicks, the context menu, scaling and fading by wheel, its keys, and the replacement of its image by
// a dropped link.
import type { PinId } from "../shared/bridge_types";
import type { PinHostApi } from "../shared/bridge_objects";
import type { Point, Rect } from "../shared/geometry";
import type { Strings } from "../shared/i18n/catalogue";
import { firstUriListLine, pinKeyCommand, wheelAction, type PinCommand } from "./commands";
import { edgeAt, edgeCursor, pinImagePoint, pinLocalPoint, type Edge, type Ratio } from "./geometry";
import { ignoreAnswer } from "./host_state";
import type { PinMagnifier } from "./pin_magnifier";
import type { PinMenu } from "./pin_menu";
import type { PinView } from "./pin_view";

/** A left-button drag of a pin: its edge ("" moves it) and the client point of the last move it sent. */
export interface PinDrag {
  id: PinId;
  edge: Edge;
  x: number;
  y: number;
  pointerId: number;
}

/** The page as a pin's gestures see it. */
export interface PinGestureHost {
  readonly api: PinHostApi;
  readonly menu: PinMenu;
  readonly magnifier: PinMagnifier;
  hostBounds(): Rect;
  ratio(): Ratio;
  strings(): Strings;
  current(): string | undefined;
  setCurrent(id: PinId): void;
  drag(): PinDrag | undefined;
  setDrag(drag: PinDrag | undefined): void;
  run(id: PinId, command: PinCommand): void;
  debug(name: string, detail?: unknown): void;
}

export function listenPin(view: PinView, host: PinGestureHost): void {
  const el = view.el;
  const id = view.pin.id;
  const api = host.api;
  const client = (e: MouseEvent): Point => ({ x: e.clientX, y: e.clientY });
  const imagePoint = (e: MouseEvent): Point => pinImagePoint(view.pin, host.hostBounds(), host.ratio(), client(e));
  el.addEventListener("pointermove", (e) => {
    if (host.drag() === undefined) {
      const r = el.getBoundingClientRect();
      el.style.cursor = edgeCursor(edgeAt(r, e.clientX, e.clientY));
    }
    if (host.current() === id) host.magnifier.track(imagePoint(e), client(e));
  });
  el.addEventListener("pointerdown", (e) => {
    if (e.button === 1) {
      e.preventDefault();
      return;
    }
    if (e.button !== 0 || view.layer.isActive) return;
    e.preventDefault();
    el.focus({ preventScroll: true });
    host.setCurrent(id);
    // The magnifier reads where the pin was pressed until the pointer moves: an Alt tap right after the click has
    // a point to show.
    host.magnifier.place(imagePoint(e), client(e));
    const edge = edgeAt(el.getBoundingClientRect(), e.clientX, e.clientY);
    host.setDrag({ id, edge, x: e.clientX, y: e.clientY, pointerId: e.pointerId });
    // Captured, so a release outside the web view still ends the drag.
    try {
      el.setPointerCapture(e.pointerId);
    } catch {
      // A pointer that is already gone cannot be captured; the release handlers still end the drag.
    }
    ignoreAnswer(api.activate(id));
  });
  el.addEventListener("lostpointercapture", (e) => {
    if (host.drag()?.pointerId === e.pointerId) host.setDrag(undefined);
  });
  el.addEventListener("auxclick", (e) => {
    if (e.button !== 1) return;
    e.preventDefault();
    ignoreAnswer(api.transform(id, { kind: "reset" }));
  });
  el.addEventListener("dblclick", (e) => {
    e.preventDefault();
    if (view.layer.isActive) return;
    if (e.shiftKey) ignoreAnswer(api.toggleThumbnail(id));
    else ignoreAnswer(api.close(id));
  });
  el.addEventListener("contextmenu", (e) => {
    e.preventDefault();
    if (view.layer.isActive) return;
    host.setCurrent(id);
    ignoreAnswer(api.activate(id));
    host.menu.open(e.clientX, e.clientY, host.strings(), (command) => host.run(id, command));
    host.debug("pin-menu-open", { id, items: host.menu.layout() });
  });
  el.addEventListener(
    "wheel",
    (e) => {
      e.preventDefault();
      if (e.deltaY === 0) return;
      const origin = pinLocalPoint(view.pin, host.hostBounds(), host.ratio(), client(e));
      ignoreAnswer(api.transform(id, wheelAction(e.deltaY, e.ctrlKey, origin)));
    },
    { passive: false },
  );
  el.addEventListener("focus", () => host.setCurrent(id));
  el.addEventListener("keydown", (e) => {
    const command = pinKeyCommand(e, view.layer.isActive);
    if (command === undefined) return;
    e.preventDefault();
    host.run(id, command);
  });
  el.addEventListener("dragover", (e) => {
    e.preventDefault();
    if (e.dataTransfer !== null) e.dataTransfer.dropEffect = "copy";
  });
  el.addEventListener("drop", (e) => {
    e.preventDefault();
    void dropOnPin(host, id, e.dataTransfer);
  });
}

/** A drop on a pin: a file whose path the page learns, else the first link of the list, replaces its image. */
async function dropOnPin(host: PinGestureHost, id: PinId, data: DataTransfer | null): Promise<void> {
  const api = host.api;
  const file = data?.files?.[0];
  if (file !== undefined) {
    const path = api.pathForFile(file);
    if (path !== "") {
      const ok = await api.replaceFromPath(id, path).then(
        (r) => r === true,
        () => false,
      );
      host.debug("pin-drop", { id, source: "path", ok });
      return;
    }
  }
  const url = firstUriListLine(data?.getData("text/uri-list") ?? "");
  if (url !== undefined) {
    const ok = await api.replaceFromUrl(id, url).then(
      (r) => r,
      () => false,
    );
    host.debug("pin-drop", { id, source: "url", ok });
    return;
  }
  host.debug("pin-drop", { id, source: "unsupported", ok: false });
}
