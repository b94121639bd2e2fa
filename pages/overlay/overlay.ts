// `SnipOverlay`: the overlay page's one controller. Its state is one value (overlay_state.ts) changed by the
// actions it dispatches; it carries out what they cause outside the value: the toolbar, the detection, the
// repaint (overlay_paint.ts), the history images (frozen_source.ts) and the outputs (selection_output.ts). Pointer
// and key events reach it through overlay_input.ts; the annotation layer, detection and toolbar plug in through
// seam.ts.
import type { OverlaySnipApi } from "../shared/bridge_objects";
import { findFrame, DEFAULT_FRAME_ID } from "../frames";
import type { MagnifierState } from "../magnifier/magnifier_state";
import { getStrings, type Strings } from "../shared/i18n/catalogue";
import type { Point, Rect } from "../shared/geometry";
import type { FrozenScreen } from "./frozen";
import { decodePngDataUrl, freeCanvas, imageSize, loadImage, type FrozenImage } from "./frozen_image";
import { FrozenSource } from "./frozen_source";
import { computeScales, toClientRect, type Scales } from "./geometry";
import { KeyGate } from "./key_gate";
import { escapeAction, magnifierVisible, stepHistoryIndex, TOOL_ACTIONS, type KeyAction } from "./keymap";
import { listenToInput } from "./overlay_input";
import { OverlayRepaint } from "./overlay_paint";
import { initialOverlayState, overlayReducer, type OverlayAction, type OverlayState } from "./overlay_state";
import { PerfSampler } from "./perf";
import {
  NULL_TOOLBAR,
  nullDetection,
  nullTools,
  type OverlayDetection,
  type OverlayToolbar,
  type OverlayTools,
  type RgbPixel,
} from "./seam";
import type { SelectionDrag } from "./selection_drag";
import { OverlayOutput } from "./selection_output";

export type { OverlayE2eState } from "./test_record";
export type { SelectionOutput } from "./selection_output";

export interface OverlayOptions {
  api: OverlaySnipApi;
  frozen: FrozenScreen;
  stage: HTMLCanvasElement;
  ctx: CanvasRenderingContext2D;
  /** The first image, already decoded. */
  image: FrozenImage;
  win?: Window;
}

export class SnipOverlay {
  readonly api: OverlaySnipApi;
  readonly frozen: FrozenScreen;
  readonly W: number;
  readonly H: number;
  readonly stage: HTMLCanvasElement;
  readonly strings: Strings;
  readonly perf = new PerfSampler();
  readonly frameId: string;
  readonly source: FrozenSource;
  readonly output = new OverlayOutput(this);
  /** Output keys pressed mid-drag, carried out at its release. */
  readonly keyGate = new KeyGate();
  scales: Scales;

  /** Tells the user that a copy or save wrote nothing (the session stays open). */
  outputFailed: (kind: "copy" | "save", mode?: "quick" | "dialog") => void = () => undefined;
  tools: OverlayTools = nullTools();
  detection: OverlayDetection = nullDetection();
  private m_toolbar: OverlayToolbar = NULL_TOOLBAR;

  get toolbar(): OverlayToolbar {
    return this.m_toolbar;
  }

  /** A new toolbar gets the whole state at the next repaint. */
  set toolbar(toolbar: OverlayToolbar) {
    this.m_toolbar = toolbar;
    this.m_repaint.forgetToolbar();
  }

  private m_state: OverlayState;
  private readonly m_win: Window;
  private readonly m_repaint: OverlayRepaint;
  private m_heartbeat: ReturnType<typeof setInterval> | null = null;
  private m_historyLoading = false;

  constructor(options: OverlayOptions) {
    this.api = options.api;
    this.frozen = options.frozen;
    this.W = options.frozen.physical.width;
    this.H = options.frozen.physical.height;
    this.stage = options.stage;
    this.m_win = options.win ?? window;
    this.strings = getStrings(options.frozen.language);
    this.frameId = findFrame(options.frozen.frameShotFrame)?.id ?? DEFAULT_FRAME_ID;
    this.m_state = initialOverlayState({
      width: this.W,
      height: this.H,
      lastRegion: options.frozen.lastRegion,
      historyCount: options.frozen.historyImages.length,
      frameOn: options.frozen.frameShot,
    });
    const natural = imageSize(options.image);
    this.scales = computeScales(
      this.W,
      this.H,
      this.m_win.innerWidth,
      this.m_win.innerHeight,
      natural.width,
      natural.height,
    );
    this.source = new FrozenSource(options.image, natural, { width: this.W, height: this.H });
    this.stage.width = this.W;
    this.stage.height = this.H;
    this.m_repaint = new OverlayRepaint(this, options.ctx, this.m_win);
  }

  // ----- state

  get state(): OverlayState {
    return this.m_state;
  }

  get rect(): Rect | null {
    return this.m_state.rect;
  }

  get drag(): SelectionDrag | null {
    return this.m_state.drag;
  }

  get lastMouse(): Point {
    return this.m_state.lastMouse;
  }

  get mouseInside(): boolean {
    return this.m_state.mouseInside;
  }

  get magnifier(): MagnifierState {
    return this.m_state.magnifier;
  }

  get historyIndex(): number {
    return this.m_state.historyIndex;
  }

  get pointerVisible(): boolean {
    return this.m_state.pointerVisible;
  }

  get frameOn(): boolean {
    return this.m_state.frameOn;
  }

  /** Hands an action to the reducer; true when the state changed. */
  dispatch(action: OverlayAction): boolean {
    const next = overlayReducer(this.m_state, action);
    if (next === this.m_state) return false;
    this.m_state = next;
    return true;
  }

  // ----- geometry helpers shared with the plug-ins

  /**
   * Takes the window's current size into the CSS-to-physical scales. The window may get its final size only
   * after the page booted (it is built hidden), so the scales follow every resize.
   */
  updateScales(): boolean {
    const { innerWidth, innerHeight } = this.m_win;
    const { width, height } = this.source.canvas;
    const next = computeScales(this.W, this.H, innerWidth, innerHeight, width, height);
    if (next.kx === this.scales.kx && next.ky === this.scales.ky) return false;
    this.scales = next;
    this.m_repaint.setScale(next.k, next.kx + next.ky);
    return true;
  }

  /** A pointer event's point in physical pixels. */
  toPhysical(event: { clientX: number; clientY: number }): Point {
    return { x: event.clientX * this.scales.kx, y: event.clientY * this.scales.ky };
  }

  /** The hit-test tolerance in physical pixels. */
  tol(): number {
    return 6 * this.scales.k;
  }

  /** The current image's colour at a physical point, or null (no pixel data, or outside the image). */
  readPixel(x: number, y: number): RgbPixel | null {
    return this.source.pixelAt(Math.round(x / this.scales.sx), Math.round(y / this.scales.sy));
  }

  /** The selection in CSS pixels of the window; a zero rectangle at the stage's corner without one. */
  selectionClientRect(): Rect {
    const stage = this.stage.getBoundingClientRect();
    if (this.rect === null) return { x: stage.left, y: stage.top, width: 0, height: 0 };
    const r = toClientRect(this.rect, this.scales);
    return { x: stage.left + r.x, y: stage.top + r.y, width: r.width, height: r.height };
  }

  /** The captured pointer's tip while it is drawn (on the stage and into the output), else null. */
  capturedPointer(): Point | null {
    const cursor = this.frozen.cursor;
    return this.pointerVisible && cursor !== null ? cursor : null;
  }

  // ----- lifecycle

  /** Listeners, the heartbeat timer and the first paint. */
  start(): void {
    listenToInput(this, this.m_win);
    this.m_heartbeat = setInterval(() => this.tick(), 1000);
    // The window goes with the session; its canvases and image would otherwise wait for a garbage collection
    // that a web process at rest may not run for minutes.
    this.m_win.addEventListener("pagehide", () => this.release(), { once: true });
    this.redraw();
  }

  /** Gives back the session's pixel memory (canvases, the decoded image, the read pixels); the page is over. */
  release(): void {
    if (this.m_heartbeat !== null) clearInterval(this.m_heartbeat);
    this.m_heartbeat = null;
    freeCanvas(this.stage);
    this.source.release();
  }

  /** Reads the pixels of the current image now rather than at the first colour lookup. */
  warmPixels(): void {
    this.source.warm();
  }

  /**
   * A heartbeat for long work on the page's thread, at most twice a second: the heartbeat timer does not fire
   * while an output is encoded, and a session whose heartbeat stops is ended (with the capture).
   */
  alive(): () => void {
    let last = performance.now();
    return () => {
      const now = performance.now();
      if (now - last < 500) return;
      last = now;
      this.api.heartbeat().catch(() => undefined);
    };
  }

  private tick(): void {
    this.api.heartbeat().catch(() => undefined);
    if (this.perf.empty) return;
    const counters = this.perf.flush();
    this.debugEvent("perf", {
      ...counters,
      mode: this.detection.mode(),
      windows: this.frozen.windowRects.length,
      trees: this.detection.e2eState().trees,
    });
  }

  debugEvent(name: string, detail: unknown = null): void {
    this.api.debugEvent(name, detail).catch(() => undefined);
  }

  // ----- painting

  magnifierVisible(): boolean {
    return magnifierVisible({
      sticky: this.magnifier.on,
      newDrag: this.drag !== null && this.drag.handle === "new",
      hasSelection: this.rect !== null,
      mouseInside: this.mouseInside,
    });
  }

  /** Repaints now (clicks and keys). */
  redraw(): void {
    this.m_repaint.redraw();
  }

  /** Asks for one coalesced repaint on the next animation frame (pointer moves). */
  scheduleRedraw(): void {
    this.m_repaint.schedule();
  }

  // ----- selection

  /** Makes r (clamped) the selection and shows the toolbar next to it; null clears it and hides the toolbar. */
  setSelection(r: Rect | null): void {
    this.dispatch({ kind: "select", rect: r });
    this.selectionShown();
  }

  /** The toolbar and the detection follow a selection set anew. */
  private selectionShown(): void {
    if (this.rect === null) {
      this.toolbar.hide();
      return;
    }
    this.detection.clear();
    this.toolbar.show(this.selectionClientRect());
  }

  // ----- actions

  /** Carries out one key action: the state's own through the reducer, the others here. */
  perform(action: KeyAction): void {
    if (TOOL_ACTIONS.has(action.kind)) {
      if (action.kind === "detection-mode") this.detection.cycleMode(action.backwards);
      else this.tools.key(action);
      this.redraw();
      return;
    }
    switch (action.kind) {
      case "none":
        return;
      case "escape":
        this.applyEscape();
        return;
      case "save":
        void this.output.saveAndFinish(action.mode);
        return;
      case "print":
        void this.output.printSelection();
        return;
      case "copy":
        void this.output.copyAndFinish();
        return;
      case "history":
        void this.changeHistory(action.step);
        return;
      case "copy-color":
        this.copyColor();
        return;
      case "move-cursor":
        this.api.moveCursor(action.dx, action.dy).catch(() => undefined);
        return;
      case "space-move":
        this.dispatch(action);
        return;
      case "select-all":
      case "last-region":
        if (!this.dispatch(action)) return;
        this.selectionShown();
        this.redraw();
        return;
      case "toggle-pointer":
      case "toggle-magnifier":
      case "color-format":
      case "arrow":
        if (this.dispatch(action)) this.redraw();
        return;
      default:
        return;
    }
  }

  /** Escape steps down the chain: text editor, gesture, polyline draft, selection, then the session. */
  private applyEscape(): void {
    const step = escapeAction({
      textEditorOpen: this.tools.textEditorOpen(),
      annotationDrag: this.tools.gestureActive(),
      polylineDraft: this.tools.polylineDraftOpen(),
      hasSelection: this.rect !== null,
    });
    switch (step) {
      case "close-text-editor":
        this.tools.cancelTextEditor();
        break;
      case "discard-annotation-drag":
        this.tools.discardGesture();
        break;
      case "discard-polyline-draft":
        this.tools.discardPolylineDraft();
        break;
      case "clear-selection":
        this.setSelection(null);
        break;
      case "cancel-session":
        this.cancelSession();
        return;
    }
    this.redraw();
  }

  cancelSession(): void {
    this.detection.cancelQuery();
    this.api.finishCancel().catch(() => undefined);
  }

  /** C: the colour under the pointer, in the current format, to the clipboard. */
  private copyColor(): void {
    const pixel = this.readPixel(this.lastMouse.x, this.lastMouse.y);
    if (pixel === null) return;
    this.dispatch({ kind: "color-copied", pixel });
    // Recorded without a point, the magnifier's text is the copied text itself.
    this.api.copyColor(this.magnifier.lastColorText).catch(() => undefined);
    this.redraw();
  }

  toggleFrame(): void {
    this.dispatch({ kind: "toggle-frame" });
    this.redraw();
  }

  // ----- history

  /** Steps to an earlier (−1) or later (+1) frozen image of this display. */
  async changeHistory(step: number): Promise<void> {
    const images = this.frozen.historyImages;
    const index = stepHistoryIndex(this.historyIndex, step, images.length);
    if (index === null || this.m_historyLoading) return;
    const own = index === images.length;
    const url = own ? this.frozen.pngDataUrl : images[index];
    const frozenPixels = this.source.frozenPixels;
    if (url === undefined || (own && url === "" && frozenPixels === null)) return;
    this.m_historyLoading = true;
    let image: FrozenImage;
    try {
      // The current image is the session's pixels or its data URL again; earlier ones are URLs of the program's
      // scheme.
      if (own && frozenPixels !== null) image = frozenPixels;
      else if (own) image = await decodePngDataUrl(url, "history image failed to load");
      else image = await loadImage(url, "history image failed to load");
    } catch (error) {
      console.warn("[overlay]", error instanceof Error ? error.message : error);
      return;
    } finally {
      this.m_historyLoading = false;
    }
    this.dispatch({ kind: "history-shown", index });
    this.selectionShown();
    this.keyGate.release(); // the drag they waited for is gone with its image
    this.detection.clear();
    this.tools.clearAll();
    this.source.show(image);
    this.debugEvent("history-changed", { index, count: images.length, historical: index < images.length });
    this.redraw();
  }
}
