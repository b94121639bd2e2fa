// The pin-host page: draws every pin of the last snapshot and turns the user's gestures into pin commands.
// It holds no pin data of its own beyond the views it draws. A pin's own gestures are in pin_gestures.ts, the
// magnifier in pin_magnifier.ts; here are the snapshot, the commands and the gestures of the whole window.
import type { PinHostSnapshot, PinId } from "../shared/bridge_types";
import type { PinHostApi } from "../shared/bridge_objects";
import { getStrings, type Strings } from "../shared/i18n/catalogue";
import { publishPinHostState } from "../shared/test_globals";
import type { Rect } from "../shared/geometry";
import { PinAnnotationLayer } from "./annotation_layer";
import type { PinCommand } from "./commands";
import { hostRatio, pinCss, pinImagePointRaw, type Ratio } from "./geometry";
import { hostPoint, hostStep, ignoreAnswer, layerEventDetail, pinHostState } from "./host_state";
import { listenPin, type PinDrag, type PinGestureHost } from "./pin_gestures";
import { PinMagnifier } from "./pin_magnifier";
import { PinMenu } from "./pin_menu";
import { createPinView, removePinView, updatePinView, type PinView } from "./pin_view";
import { EMPTY_SNAPSHOT, SnapshotImages, type AppliedSnapshot, type PinRecord } from "./snapshot";
import { hostRects, UiRectsReporter, visibleBoxes } from "./ui_rects";
import { UiWatch } from "./ui_watch";

export class PinHostPage implements PinGestureHost {
  readonly menu: PinMenu;
  readonly magnifier: PinMagnifier;
  private m_snapshot: AppliedSnapshot = EMPTY_SNAPSHOT;
  private readonly m_images = new SnapshotImages();
  private readonly m_views = new Map<string, PinView>();
  private m_current: string | undefined;
  private m_drag: PinDrag | undefined;
  private m_annotatingPointer: number | undefined;
  private m_lastPointerAt = "";
  private m_strings: Strings = getStrings("en");
  private readonly m_doc: Document;
  private readonly m_win: Window;
  private readonly m_uiRects: UiRectsReporter;
  private readonly m_uiWatch: UiWatch;

  constructor(
    private readonly m_root: HTMLElement,
    readonly api: PinHostApi,
  ) {
    this.m_doc = m_root.ownerDocument;
    this.m_win = this.m_doc.defaultView ?? window;
    this.menu = new PinMenu(this.m_doc);
    this.m_doc.body.appendChild(this.menu.root);
    this.magnifier = new PinMagnifier(m_root, {
      currentView: () => this.currentView(),
      strings: () => this.m_strings,
      colorCopied: (view, text) => {
        ignoreAnswer(this.api.copyColor(text));
        this.debug("shared-pin-color-copy", { id: view.pin.id, text });
      },
      redrawn: (moved) => {
        if (moved) this.m_uiWatch.queue();
        this.publishState();
      },
    });
    m_root.appendChild(this.magnifier.canvas);
    this.m_uiRects = new UiRectsReporter((rects) => this.api.menuRects(rects));
    this.m_uiWatch = new UiWatch(this.m_doc, this.m_win, () => this.sendUiRects());
    this.listen();
    this.publishState();
  }

  // ---- what the pins' gestures see of the page

  hostBounds(): Rect {
    return this.m_snapshot.hostBounds;
  }

  ratio(): Ratio {
    return hostRatio(this.m_root.clientWidth, this.m_root.clientHeight, this.m_snapshot.hostBounds);
  }

  strings(): Strings {
    return this.m_strings;
  }

  current(): string | undefined {
    return this.m_current;
  }

  setCurrent(id: PinId): void {
    this.m_current = id;
  }

  drag(): PinDrag | undefined {
    return this.m_drag;
  }

  setDrag(drag: PinDrag | undefined): void {
    this.m_drag = drag;
  }

  debug(name: string, detail?: unknown): void {
    ignoreAnswer(this.api.debugEvent(name, detail));
  }

  // ---- snapshots

  applySnapshot(raw: PinHostSnapshot): void {
    const focused = this.m_doc.activeElement;
    const focusedId =
      focused instanceof HTMLElement && this.m_root.contains(focused)
        ? focused.closest<HTMLElement>(".logical-pin")?.dataset.pinId
        : undefined;
    const snapshot = this.m_images.apply(raw);
    if (snapshot.pins.length === 0) this.m_uiWatch.watch(false);
    this.m_snapshot = snapshot;
    this.m_strings = getStrings(snapshot.language);
    const live = new Set(snapshot.pins.map((p) => p.id));
    for (const [id, view] of this.m_views) {
      if (live.has(id as PinId)) continue;
      removePinView(view);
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
    order.push(this.magnifier.canvas);
    // Reorder without detaching a node that is already in place, so focus and pointer capture survive.
    order.forEach((el, i) => {
      if (this.m_root.children[i] !== el) this.m_root.insertBefore(el, this.m_root.children[i] ?? null);
    });
    if (focusedId !== undefined) {
      const view = this.m_views.get(focusedId);
      if (view !== undefined && this.m_doc.activeElement !== view.el) view.el.focus({ preventScroll: true });
    }
    if (snapshot.pins.length > 0) this.m_uiWatch.watch(true);
    this.publishState();
    this.m_uiWatch.queue();
  }

  /** Reports where the menu, the toolbars, the text editor and the magnifier lie, in host coordinates. */
  private sendUiRects(): void {
    const elements: Element[] = [];
    if (this.menu.isOpen) elements.push(this.menu.root);
    elements.push(
      ...this.m_doc.querySelectorAll(
        ".annotation-toolbar, .annotation-toolbar .toolbar-more.is-open, .annotation-text-editor",
      ),
    );
    const boxes = visibleBoxes(elements);
    const magnifier = this.magnifier.box;
    if (magnifier !== undefined) boxes.push(magnifier);
    this.m_uiRects.report(hostRects(boxes, this.m_snapshot.hostBounds, this.ratio()));
  }

  private createView(pin: PinRecord, index: number): PinView {
    const id = pin.id;
    const view = createPinView(this.m_doc, pin, this.m_strings.pin.aria(index + 1), (canvas, img) => {
      const layer: PinAnnotationLayer = new PinAnnotationLayer(
        canvas,
        img,
        pin.text,
        (name, detail) => this.debug(name, layerEventDetail(id, detail)),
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
          keysBack: () => this.m_views.get(id)?.el.focus({ preventScroll: true }),
        },
      );
      return layer;
    });
    listenPin(view, this);
    return view;
  }

  private updateView(view: PinView, pin: PinRecord, index: number, ratio: Ratio): void {
    const css = pinCss(pin, this.m_snapshot.hostBounds, ratio);
    const newImage = updatePinView(view, pin, this.m_strings.pin.aria(index + 1), css);
    if (newImage && this.m_current === pin.id) this.magnifier.reset();
  }

  private publishState(): void {
    publishPinHostState(pinHostState(this.m_snapshot, this.magnifier.state), this.m_win);
  }

  // ---- commands

  run(id: PinId, command: PinCommand): void {
    const api = this.api;
    switch (command.kind) {
      case "transform":
        ignoreAnswer(api.transform(id, command.action));
        return;
      case "thumbnail":
        ignoreAnswer(api.toggleThumbnail(id));
        return;
      case "replace":
        ignoreAnswer(api.replaceFromClipboard(id));
        return;
      case "export": {
        const image = this.m_views.get(id)?.layer.output();
        if (image !== undefined) ignoreAnswer(api.exportImage(id, image, command.mode));
        return;
      }
      case "close":
        ignoreAnswer(command.destroy ? api.destroy(id) : api.close(id));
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

  private currentView(): PinView | undefined {
    return this.m_current === undefined ? undefined : this.m_views.get(this.m_current);
  }

  // ---- window gestures

  private listen(): void {
    const win = this.m_win;
    // The active annotation layer takes every press outside its toolbar and editor, before the pins see it.
    win.addEventListener(
      "pointerdown",
      (e) => {
        if (this.menu.isOpen && !(e.target instanceof Node && this.menu.root.contains(e.target))) this.menu.close();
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
        if (e.key === "Escape" && this.menu.isOpen) {
          e.preventDefault();
          e.stopImmediatePropagation();
          this.menu.close();
          this.debug("pin-menu-close", { reason: "escape" });
        }
      },
      true,
    );
    win.addEventListener("keydown", (e) => this.magnifier.keyDown(e));
    win.addEventListener("keyup", (e) => this.magnifier.keyUp(e));
    // The taps are not cleared here: a blur reaches the page ahead of key events that came before it (see
    // ModifierTaps).
    win.addEventListener("blur", () => this.menu.close());
    win.addEventListener("resize", () => {
      const ratio = this.ratio();
      this.m_snapshot.pins.forEach((pin, i) => {
        const view = this.m_views.get(pin.id);
        if (view !== undefined) this.updateView(view, pin, i, ratio);
      });
      this.magnifier.redraw();
      this.m_uiWatch.queue();
    });
  }

  private windowMove(e: PointerEvent): void {
    const annotating = this.activeLayer();
    if (annotating !== undefined && this.m_annotatingPointer === e.pointerId) annotating.layer.move(e);
    // The menu and the annotation toolbar lie outside the pins. They are part of the shown region, but a pointer
    // report hit-tests the pins alone and would let the mouse pass through them; while either is in use the
    // window keeps the mouse (an annotating pin takes every press).
    if (this.menu.isOpen || annotating !== undefined) return;
    const ratio = this.ratio();
    const client = { x: e.clientX, y: e.clientY };
    const at = hostPoint(client, this.m_snapshot.hostBounds, ratio);
    const key = `${at.x},${at.y}`;
    if (key !== this.m_lastPointerAt) {
      this.m_lastPointerAt = key;
      ignoreAnswer(this.api.pointerAt(at.x, at.y));
    }
    const drag = this.m_drag;
    if (drag === undefined) return;
    const step = hostStep(drag, client, ratio);
    if (step.x === 0 && step.y === 0) return;
    if (drag.edge !== "") ignoreAnswer(this.api.resizeBy(drag.id, drag.edge, step.x, step.y));
    else ignoreAnswer(this.api.moveBy(drag.id, step.x, step.y, e.shiftKey));
    drag.x = e.clientX;
    drag.y = e.clientY;
  }
}
