// The pin-host page: draws every pin of the last snapshot and turns the user's gestures into pin commands.
// It holds no pin data of its own beyond the views it draws.
import type { PinHostSnapshot, PinId } from "../shared/bridge_types";
import type { PinHostApi } from "../shared/bridge_objects";
import { getStrings, type Strings } from "../shared/i18n/catalogue";
import { publishPinHostState } from "../shared/test_globals";
import { drawMagnifier, layoutMagnifier, magnifierBounds } from "../magnifier/magnifier";
import { coordText, type Rgb } from "../magnifier/magnifier_layout";
import {
  copyColor,
  MAGNIFIER_OFF,
  resetMagnifier,
  switchColorFormat,
  toggleMagnifier,
  type MagnifierState,
} from "../magnifier/magnifier_state";
import { PinAnnotationLayer } from "./annotation_layer";
import { firstUriListLine, pinKeyCommand, wheelAction, type PinCommand } from "./commands";
import {
  edgeAt,
  edgeCursor,
  hostRatio,
  MAGNIFIER_HALF,
  pinCss,
  pinImagePoint,
  pinImagePointRaw,
  pinLocalPoint,
  pinMagnifierSample,
  type Edge,
  type MagnifierSample,
  type Ratio,
} from "./geometry";
import { PinMenu } from "./pin_menu";
import { EMPTY_SNAPSHOT, SnapshotImages, type AppliedSnapshot, type PinRecord } from "./snapshot";
import { ModifierTaps } from "./modifier_tap";
import { hostRects, UiRectsReporter, visibleBoxes, type ClientBox } from "./ui_rects";

interface PinView {
  pin: PinRecord;
  el: HTMLDivElement;
  img: HTMLImageElement;
  canvas: HTMLCanvasElement;
  layer: PinAnnotationLayer;
  dataUrl: string;
}

export class PinHostPage {
  private m_snapshot: AppliedSnapshot = EMPTY_SNAPSHOT;
  private readonly m_images = new SnapshotImages();
  private readonly m_views = new Map<string, PinView>();
  private m_current: string | undefined;
  private m_drag: { id: PinId; edge: Edge; x: number; y: number; pointerId: number } | undefined;
  private m_annotatingPointer: number | undefined;
  private m_magnifierState: MagnifierState = MAGNIFIER_OFF;
  private readonly m_taps = new ModifierTaps();
  private m_magnifierPoint = { x: -1, y: -1 };
  private m_lastClient = { x: -1, y: -1 };
  private m_lastPointerAt = "";
  private m_strings: Strings = getStrings("en");
  private readonly m_menu: PinMenu;
  private readonly m_magnifier: HTMLCanvasElement;
  private readonly m_doc: Document;
  private readonly m_win: Window;
  private readonly m_uiRects: UiRectsReporter;
  private m_magnifierBox: ClientBox | undefined;
  private m_uiRectsQueued = false;
  private readonly m_uiWatch: MutationObserver;
  private m_watchingUi = false;

  constructor(
    private readonly m_root: HTMLElement,
    private readonly m_api: PinHostApi,
  ) {
    this.m_doc = m_root.ownerDocument;
    this.m_win = this.m_doc.defaultView ?? window;
    this.m_menu = new PinMenu(this.m_doc);
    this.m_doc.body.appendChild(this.m_menu.root);
    this.m_magnifier = this.m_doc.createElement("canvas");
    this.m_magnifier.className = "magnifier-overlay";
    m_root.appendChild(this.m_magnifier);
    this.m_uiRects = new UiRectsReporter((rects) => this.m_api.menuRects(rects));
    // The toolbar, its More panel and the text editor open, close and move in code of their own: any change to
    // the page's elements may have moved one of them.
    this.m_uiWatch = new MutationObserver(() => this.queueUiRects());
    this.m_win.addEventListener("pagehide", () => this.watchUi(false), { once: true });
    this.listen();
    this.publishState();
  }

  // ---- snapshots

  applySnapshot(raw: PinHostSnapshot): void {
    const focused = this.m_doc.activeElement;
    const focusedId =
      focused instanceof HTMLElement && this.m_root.contains(focused)
        ? focused.closest<HTMLElement>(".logical-pin")?.dataset.pinId
        : undefined;
    const snapshot = this.m_images.apply(raw);
    if (snapshot.pins.length === 0) this.watchUi(false);
    this.m_snapshot = snapshot;
    this.m_strings = getStrings(snapshot.language);
    const live = new Set(snapshot.pins.map((p) => p.id));
    for (const [id, view] of this.m_views) {
      if (live.has(id as PinId)) continue;
      view.layer.destroy();
      view.el.remove();
      // Its pixels go now rather than when the engine next collects the view: a 4K pin's canvas is 33 MB.
      view.canvas.width = 0;
      view.canvas.height = 0;
      view.img.removeAttribute("src");
      this.m_views.delete(id);
      if (this.m_current === id) this.m_current = undefined;
      if (this.m_drag?.id === id) this.m_drag = undefined;
    }
    const ratio = this.ratio();
    const order: HTMLElement[] = [];
    snapshot.pins.forEach((pin, index) => {
      let view = this.m_views.get(pin.id);
      if (view === undefined) {
        view = this.createView(pin, index);
        this.m_views.set(pin.id, view);
      }
      this.updateView(view, pin, index, ratio);
      order.push(view.el);
    });
    order.push(this.m_magnifier);
    // Reorder without detaching a node that is already in place, so focus and pointer capture survive.
    order.forEach((el, i) => {
      if (this.m_root.children[i] !== el) this.m_root.insertBefore(el, this.m_root.children[i] ?? null);
    });
    if (focusedId !== undefined) {
      const view = this.m_views.get(focusedId);
      if (view !== undefined && this.m_doc.activeElement !== view.el) view.el.focus({ preventScroll: true });
    }
    if (snapshot.pins.length > 0) this.watchUi(true);
    this.publishState();
    this.queueUiRects();
  }

  /**
   * The page's elements are watched only while it shows pins. A page closed with its observer still connected
   * stays alive in the web process that all pages share (about 0.75 MiB for each pin host ever closed); the last
   * pin's close sends an empty snapshot first, which disconnects it.
   */
  private watchUi(on: boolean): void {
    if (on === this.m_watchingUi) return;
    this.m_watchingUi = on;
    if (!on) {
      this.m_uiWatch.disconnect();
      return;
    }
    this.m_uiWatch.observe(this.m_doc.body, {
      subtree: true,
      childList: true,
      attributes: true,
      attributeFilter: ["style", "hidden", "class"],
    });
  }

  // ---- the open UI outside the pins

  private queueUiRects(): void {
    if (this.m_uiRectsQueued) return;
    this.m_uiRectsQueued = true;
    // After layout, once per frame however many changes came in.
    const run = (): void => {
      this.m_uiRectsQueued = false;
      this.sendUiRects();
    };
    if (typeof this.m_win.requestAnimationFrame === "function") this.m_win.requestAnimationFrame(run);
    else this.m_win.setTimeout(run, 0);
  }

  private sendUiRects(): void {
    const elements: Element[] = [];
    if (this.m_menu.isOpen) elements.push(this.m_menu.root);
    elements.push(
      ...this.m_doc.querySelectorAll(
        ".annotation-toolbar, .annotation-toolbar .toolbar-more.is-open, .annotation-text-editor",
      ),
    );
    const boxes = visibleBoxes(elements);
    if (this.m_magnifierBox !== undefined) boxes.push(this.m_magnifierBox);
    this.m_uiRects.report(hostRects(boxes, this.m_snapshot.hostBounds, this.ratio()));
  }

  private createView(pin: PinRecord, index: number): PinView {
    const doc = this.m_doc;
    const el = doc.createElement("div");
    el.className = "logical-pin";
    el.dataset.pinId = pin.id;
    el.tabIndex = 0;
    const label = this.m_strings.pin.aria(index + 1);
    el.setAttribute("aria-label", label);
    const img = doc.createElement("img");
    img.alt = label;
    img.draggable = false;
    const canvas = doc.createElement("canvas");
    canvas.className = "logical-pin-canvas";
    canvas.width = pin.width;
    canvas.height = pin.height;
    el.append(img, canvas);
    const id = pin.id;
    const layer = new PinAnnotationLayer(
      canvas,
      img,
      pin.text,
      (name, detail) =>
        this.debug(name, {
          id,
          ...(typeof detail === "object" && detail !== null ? detail : detail === undefined ? {} : { detail }),
        }),
      () => this.debug("shared-pin-annotation-changed", { id, ...layer.state() }),
      {
        texts: this.m_strings.toolbar,
        toolbarId: `annotation-toolbar-${id}`,
        textAria: this.m_strings.toolbar.textAria,
        textPlaceholder: this.m_strings.toolbar.textPlaceholder,
        toCanvas: (client) => {
          const current = this.m_views.get(id)?.pin ?? pin;
          return pinImagePointRaw(current, this.m_snapshot.hostBounds, this.ratio(), client);
        },
        bounds: () => (this.m_views.get(id)?.pin ?? pin).bounds,
      },
    );
    const view: PinView = { pin, el, img, canvas, layer, dataUrl: "" };
    this.listenPin(view);
    return view;
  }

  private updateView(view: PinView, pin: PinRecord, index: number, ratio: Ratio): void {
    view.pin = pin;
    const css = pinCss(pin, this.m_snapshot.hostBounds, ratio);
    Object.assign(view.el.style, css);
    view.el.classList.toggle("is-thumbnail", pin.thumbnail);
    const label = this.m_strings.pin.aria(index + 1);
    view.el.setAttribute("aria-label", label);
    view.img.alt = label;
    if (pin.dataUrl !== view.dataUrl) {
      view.dataUrl = pin.dataUrl;
      view.layer.resize(pin.width, pin.height);
      if (pin.dataUrl === "") view.img.removeAttribute("src");
      else view.img.src = pin.dataUrl;
      view.layer.render();
      if (this.m_current === pin.id) {
        this.m_magnifierState = resetMagnifier(this.m_magnifierState);
        this.redrawMagnifier();
      }
    }
  }

  private ratio(): Ratio {
    return hostRatio(this.m_root.clientWidth, this.m_root.clientHeight, this.m_snapshot.hostBounds);
  }

  private publishState(): void {
    const pins = this.m_snapshot.pins;
    publishPinHostState(
      {
        count: pins.length,
        ids: pins.map((p) => p.id),
        clickThroughIds: pins.filter((p) => p.clickThrough).map((p) => p.id),
        magnifier: this.m_magnifierState.on,
        colorFormat: this.m_magnifierState.format,
        lastColorText: this.m_magnifierState.lastColorText,
        hostWidth: this.m_snapshot.hostBounds.width,
      },
      this.m_win,
    );
  }

  private debug(name: string, detail?: unknown): void {
    void this.m_api.debugEvent(name, detail).catch(() => undefined);
  }

  private quiet(promise: Promise<unknown>): void {
    void promise.catch(() => undefined);
  }

  // ---- commands

  run(id: PinId, command: PinCommand): void {
    const api = this.m_api;
    switch (command.kind) {
      case "transform":
        this.quiet(api.transform(id, command.action));
        return;
      case "thumbnail":
        this.quiet(api.toggleThumbnail(id));
        return;
      case "replace":
        this.quiet(api.replaceFromClipboard(id));
        return;
      case "export": {
        const image = this.m_views.get(id)?.layer.output();
        if (image !== undefined) this.quiet(api.exportImage(id, image, command.mode));
        return;
      }
      case "close":
        this.quiet(command.destroy ? api.destroy(id) : api.close(id));
        return;
      case "toggle-annotation": {
        const view = this.m_views.get(id);
        if (view === undefined) return;
        const active = !view.layer.isActive;
        for (const other of this.m_views.values()) if (other !== view) other.layer.setActive(false);
        view.layer.setActive(active);
        this.debug("shared-pin-annotation-toggle", { id, active });
        return;
      }
    }
  }

  private activeLayer(): PinView | undefined {
    for (const view of this.m_views.values()) if (view.layer.isActive) return view;
    return undefined;
  }

  // ---- pin gestures

  private listenPin(view: PinView): void {
    const el = view.el;
    const id = view.pin.id;
    el.addEventListener("pointermove", (e) => {
      if (this.m_drag === undefined) {
        const r = el.getBoundingClientRect();
        el.style.cursor = edgeCursor(edgeAt(r, e.clientX, e.clientY));
      }
      if (this.m_current === id) {
        this.m_magnifierPoint = pinImagePoint(view.pin, this.m_snapshot.hostBounds, this.ratio(), {
          x: e.clientX,
          y: e.clientY,
        });
        this.m_lastClient = { x: e.clientX, y: e.clientY };
        if (this.m_magnifierState.on) this.redrawMagnifier();
      }
    });
    el.addEventListener("pointerdown", (e) => {
      if (e.button === 1) {
        e.preventDefault();
        return;
      }
      if (e.button !== 0 || view.layer.isActive) return;
      e.preventDefault();
      el.focus({ preventScroll: true });
      this.m_current = id;
      // The magnifier reads where the pin was pressed until the pointer moves: an Alt tap right after the click
      // has a point to show.
      this.m_magnifierPoint = pinImagePoint(view.pin, this.m_snapshot.hostBounds, this.ratio(), {
        x: e.clientX,
        y: e.clientY,
      });
      this.m_lastClient = { x: e.clientX, y: e.clientY };
      const edge = edgeAt(el.getBoundingClientRect(), e.clientX, e.clientY);
      this.m_drag = { id, edge, x: e.clientX, y: e.clientY, pointerId: e.pointerId };
      // Captured, so a release outside the web view still ends the drag.
      try {
        el.setPointerCapture(e.pointerId);
      } catch {
        // A pointer that is already gone cannot be captured; the release handlers still end the drag.
      }
      this.quiet(this.m_api.activate(id));
    });
    el.addEventListener("lostpointercapture", (e) => {
      if (this.m_drag?.pointerId === e.pointerId) this.m_drag = undefined;
    });
    el.addEventListener("auxclick", (e) => {
      if (e.button !== 1) return;
      e.preventDefault();
      this.quiet(this.m_api.transform(id, { kind: "reset" }));
    });
    el.addEventListener("dblclick", (e) => {
      e.preventDefault();
      if (view.layer.isActive) return;
      if (e.shiftKey) this.quiet(this.m_api.toggleThumbnail(id));
      else this.quiet(this.m_api.close(id));
    });
    el.addEventListener("contextmenu", (e) => {
      e.preventDefault();
      if (view.layer.isActive) return;
      this.m_current = id;
      this.quiet(this.m_api.activate(id));
      this.m_menu.open(e.clientX, e.clientY, this.m_strings, (command) => this.run(id, command));
      this.debug("pin-menu-open", { id, items: this.m_menu.layout() });
    });
    el.addEventListener(
      "wheel",
      (e) => {
        e.preventDefault();
        if (e.deltaY === 0) return;
        const origin = pinLocalPoint(view.pin, this.m_snapshot.hostBounds, this.ratio(), {
          x: e.clientX,
          y: e.clientY,
        });
        this.quiet(this.m_api.transform(id, wheelAction(e.deltaY, e.ctrlKey, origin)));
      },
      { passive: false },
    );
    el.addEventListener("focus", () => {
      this.m_current = id;
    });
    el.addEventListener("keydown", (e) => {
      const command = pinKeyCommand(e, view.layer.isActive);
      if (command === undefined) return;
      e.preventDefault();
      this.run(id, command);
    });
    el.addEventListener("dragover", (e) => {
      e.preventDefault();
      if (e.dataTransfer !== null) e.dataTransfer.dropEffect = "copy";
    });
    el.addEventListener("drop", (e) => {
      e.preventDefault();
      void this.drop(id, e.dataTransfer);
    });
  }

  private async drop(id: PinId, data: DataTransfer | null): Promise<void> {
    const file = data?.files?.[0];
    if (file !== undefined) {
      const path = this.m_api.pathForFile(file);
      if (path !== "") {
        const ok = await this.m_api.replaceFromPath(id, path).then(
          (r) => r === true,
          () => false,
        );
        this.debug("pin-drop", { id, source: "path", ok });
        return;
      }
    }
    const url = firstUriListLine(data?.getData("text/uri-list") ?? "");
    if (url !== undefined) {
      const ok = await this.m_api.replaceFromUrl(id, url).then(
        (r) => r,
        () => false,
      );
      this.debug("pin-drop", { id, source: "url", ok });
      return;
    }
    this.debug("pin-drop", { id, source: "unsupported", ok: false });
  }

  // ---- window gestures

  private listen(): void {
    const win = this.m_win;
    // The active annotation layer takes every press outside its toolbar and editor, before the pins see it.
    win.addEventListener(
      "pointerdown",
      (e) => {
        if (this.m_menu.isOpen && !(e.target instanceof Node && this.m_menu.root.contains(e.target)))
          this.m_menu.close();
        const view = this.activeLayer();
        if (view === undefined) return;
        if (view.layer.press(e)) {
          this.m_annotatingPointer = e.pointerId;
          // Keep the pin's keys (Space, copy, save) working after a tool was picked on the toolbar.
          if (!view.layer.editorOpen) view.el.focus({ preventScroll: true });
          try {
            view.canvas.setPointerCapture(e.pointerId);
          } catch {
            // Without capture the window's release handler still ends the stroke.
          }
        }
      },
      true,
    );
    win.addEventListener("pointermove", (e) => this.windowMove(e));
    const release = (e: PointerEvent): void => {
      if (e.button === 0 || e.type === "pointercancel") this.m_drag = undefined;
      if (this.m_annotatingPointer === e.pointerId) {
        this.m_annotatingPointer = undefined;
        this.activeLayer()?.layer.release();
      }
    };
    win.addEventListener("pointerup", release);
    win.addEventListener("pointercancel", release);
    win.addEventListener(
      "contextmenu",
      (e) => {
        if (this.activeLayer() !== undefined) {
          e.preventDefault();
          e.stopPropagation();
        }
      },
      true,
    );
    win.addEventListener(
      "keydown",
      (e) => {
        if (e.key === "Escape" && this.m_menu.isOpen) {
          e.preventDefault();
          e.stopImmediatePropagation();
          this.m_menu.close();
          this.debug("pin-menu-close", { reason: "escape" });
        }
      },
      true,
    );
    win.addEventListener("keydown", (e) => this.magnifierKey(e));
    win.addEventListener("keyup", (e) => this.magnifierKeyUp(e));
    // The taps are not cleared here: a blur reaches the page ahead of key events that came before it (see
    // ModifierTaps).
    win.addEventListener("blur", () => this.m_menu.close());
    win.addEventListener("resize", () => {
      const ratio = this.ratio();
      this.m_snapshot.pins.forEach((pin, i) => {
        const view = this.m_views.get(pin.id);
        if (view !== undefined) this.updateView(view, pin, i, ratio);
      });
      this.redrawMagnifier();
      this.queueUiRects();
    });
  }

  private windowMove(e: PointerEvent): void {
    const annotating = this.activeLayer();
    if (annotating !== undefined && this.m_annotatingPointer === e.pointerId) annotating.layer.move(e);
    // The menu and the annotation toolbar lie outside the pins. They are part of the shown region, but a pointer
    // report hit-tests the pins alone and would let the mouse pass through them; while either is in use the
    // window keeps the mouse (an annotating pin takes every press).
    if (this.m_menu.isOpen || annotating !== undefined) return;
    const host = this.m_snapshot.hostBounds;
    const { rx, ry } = this.ratio();
    const sx = Math.max(0.0001, rx);
    const sy = Math.max(0.0001, ry);
    const hx = host.x + e.clientX / sx;
    const hy = host.y + e.clientY / sy;
    const key = `${hx},${hy}`;
    if (key !== this.m_lastPointerAt) {
      this.m_lastPointerAt = key;
      this.quiet(this.m_api.pointerAt(hx, hy));
    }
    const drag = this.m_drag;
    if (drag === undefined) return;
    const dx = (e.clientX - drag.x) / sx;
    const dy = (e.clientY - drag.y) / sy;
    if (dx === 0 && dy === 0) return;
    if (drag.edge !== "") this.quiet(this.m_api.resizeBy(drag.id, drag.edge, dx, dy));
    else this.quiet(this.m_api.moveBy(drag.id, dx, dy, e.shiftKey));
    drag.x = e.clientX;
    drag.y = e.clientY;
  }

  // ---- magnifier

  private currentView(): PinView | undefined {
    return this.m_current === undefined ? undefined : this.m_views.get(this.m_current);
  }

  private magnifierKey(e: KeyboardEvent): void {
    this.m_taps.down(e.key, e.repeat, (modifier) => e.getModifierState(modifier));
    const view = this.currentView();
    if (view === undefined || e.defaultPrevented) return;
    if (e.key === "Alt" || (e.key === "Shift" && this.m_magnifierState.on)) {
      // Acts on the release of a lone tap (magnifierKeyUp): held for a chord it does nothing.
      e.preventDefault();
      return;
    }
    if (!this.m_magnifierState.on) return;
    if ((e.key === "c" || e.key === "C") && !e.ctrlKey && !e.metaKey) {
      e.preventDefault();
      const pixel = this.readPixel(view);
      if (pixel === null) return;
      const { state, text } = copyColor(this.m_magnifierState, pixel, this.m_magnifierPoint);
      this.m_magnifierState = state;
      this.quiet(this.m_api.copyColor(text));
      this.debug("shared-pin-color-copy", { id: view.pin.id, text });
      this.redrawMagnifier();
    }
  }

  private magnifierKeyUp(e: KeyboardEvent): void {
    const tapped = this.m_taps.up(e.key);
    if (!tapped || this.currentView() === undefined) return;
    if (e.key === "Alt") {
      e.preventDefault();
      this.m_magnifierState = toggleMagnifier(this.m_magnifierState);
      this.redrawMagnifier();
    } else if (e.key === "Shift" && this.m_magnifierState.on) {
      e.preventDefault();
      this.m_magnifierState = switchColorFormat(this.m_magnifierState);
      this.redrawMagnifier();
    }
  }

  /** The 11 × 11 pixels of the pin (image, then annotations) around the magnifier point. */
  private sample(
    view: PinView,
  ): { canvas: HTMLCanvasElement; ctx: CanvasRenderingContext2D; at: MagnifierSample } | null {
    const canvas = this.m_doc.createElement("canvas");
    canvas.width = 2 * MAGNIFIER_HALF + 1;
    canvas.height = 2 * MAGNIFIER_HALF + 1;
    const ctx = canvas.getContext("2d", { willReadFrequently: true });
    if (ctx === null) return null;
    const at = pinMagnifierSample(this.m_magnifierPoint);
    try {
      if (view.img.complete && view.img.naturalWidth > 0) {
        ctx.drawImage(
          view.img,
          0,
          0,
          view.img.naturalWidth,
          view.img.naturalHeight,
          -at.origin.x,
          -at.origin.y,
          view.pin.width,
          view.pin.height,
        );
      }
      ctx.drawImage(view.canvas, -at.origin.x, -at.origin.y);
    } catch {
      return null;
    }
    return { canvas, ctx, at };
  }

  private readPixel(view: PinView): Rgb | null {
    const { x: cx, y: cy } = pinMagnifierSample(this.m_magnifierPoint).centre;
    if (cx < 0 || cy < 0 || cx >= view.pin.width || cy >= view.pin.height) return null;
    const s = this.sample(view);
    if (s === null) return null;
    try {
      const d = s.ctx.getImageData(MAGNIFIER_HALF, MAGNIFIER_HALF, 1, 1).data;
      return { r: d[0] ?? 0, g: d[1] ?? 0, b: d[2] ?? 0 };
    } catch {
      return null;
    }
  }

  private redrawMagnifier(): void {
    const canvas = this.m_magnifier;
    const w = this.m_root.clientWidth;
    const h = this.m_root.clientHeight;
    if (canvas.width !== w) canvas.width = w;
    if (canvas.height !== h) canvas.height = h;
    const ctx = canvas.getContext("2d");
    if (ctx === null) return;
    ctx.clearRect(0, 0, canvas.width, canvas.height);
    const shownBefore = this.m_magnifierBox;
    this.m_magnifierBox = undefined;
    const view = this.currentView();
    if (view !== undefined && this.m_magnifierState.on && this.m_magnifierPoint.x >= 0) {
      const s = this.sample(view);
      if (s !== null) {
        const rows = this.m_strings.hints.rows;
        const hint = (keys: string): string => {
          const row = rows.find((r) => r.keys === keys);
          return row === undefined ? "" : `${row.keys}  ${row.action}`;
        };
        const layout = layoutMagnifier(ctx, {
          x: this.m_lastClient.x,
          y: this.m_lastClient.y,
          stageWidth: w,
          stageHeight: h,
          format: this.m_magnifierState.format,
          pixel: this.readPixel(view),
          hints: [hint("C"), hint("Shift")],
        });
        const shown = { ...layout, coord: coordText(s.at.centre.x, s.at.centre.y) };
        drawMagnifier(ctx, s.canvas, shown, s.at.zoom);
        const b = magnifierBounds(layout);
        this.m_magnifierBox = { left: b.x, top: b.y, width: b.width, height: b.height };
      }
    }
    if (this.m_magnifierBox !== undefined || shownBefore !== undefined) this.queueUiRects();
    this.publishState();
  }
}
