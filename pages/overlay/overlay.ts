// `SnipOverlay`: the overlay page's one controller. It owns the selection and its drag (selection_drag.ts), the
// pointer and key handling, the history stepping, the magnifier's state (../magnifier/magnifier_state.ts) and the
// repaint scheduling; the annotation layer, detection and toolbar plug in through seam.ts.
import type { OverlaySnipApi } from "../shared/bridge_objects";
import { rejectionText } from "../shared/bridge";
import {
  FROZEN_CROP_REFUSED,
  type FrozenCrop,
  type OutputImage,
  type PixelProbe,
  type SelectionPixels,
} from "../shared/bridge_types";
import { layoutMagnifier, type MagnifierLayout } from "../magnifier/magnifier";
import type { ColorFormat } from "../magnifier/magnifier_layout";
import {
  copyColor,
  MAGNIFIER_OFF,
  switchColorFormat,
  toggleMagnifier,
  type MagnifierState,
} from "../magnifier/magnifier_state";
import { findFrame, DEFAULT_FRAME_ID } from "../frames";
import { getStrings, type Strings } from "../shared/i18n/catalogue";
import type { FrozenScreen } from "./frozen";
import {
  clampRectToScreen,
  computeScales,
  cursorForHandle,
  growEdge,
  hitTestSelection,
  nudgeRect,
  toClientRect,
  type Scales,
} from "./geometry";
import type { Point, Rect } from "../shared/geometry";
import {
  dispatchKey,
  escapeAction,
  keyLogDetail,
  magnifierVisible,
  stepHistoryIndex,
  TOOL_ACTIONS,
  type KeyAction,
  type KeyInput,
} from "./keymap";
import {
  decodePngDataUrl,
  freeCanvas,
  imageSize,
  isImageData,
  loadImage,
  releaseImage,
  type FrozenImage,
} from "./frozen_image";
import { canvasPixels } from "./canvas_pixels";
import { frozenCropRect, sendCropOrRendered } from "./frozen_crop";
import { cropSelection, maybeFrame, outputRect, renderOutput, type RenderedOutput } from "./output";
import { PerfSampler } from "./perf";
import {
  NULL_TOOLBAR,
  nullDetection,
  nullTools,
  type OverlayDetection,
  type OverlayToolbar,
  type OverlayTools,
  type RgbPixel,
  type StagePointer,
  type ToolbarState,
} from "./seam";
import {
  dragTo,
  dropPendingHighlight,
  endSpaceMove,
  releasedSelection,
  startDrag,
  startSpaceMove,
  type SelectionDrag,
} from "./selection_drag";
import { KeyGate } from "./key_gate";
import { StagePainter } from "./stage";

export interface OverlayE2eState {
  rect: Rect | null;
  magnifier: boolean;
  colorFormat: ColorFormat;
  lastColorText: string;
  windowDetection: boolean;
  detectionMode: string;
  detectedCount: number;
  detectedList: Rect[];
  annotationCount: number;
  annotationKinds: string[];
  annotationTool: string;
  annotationWidth: number;
  selectedTextRotation: number | null;
  historyIndex: number;
  historyCount: number;
  pointerVisible: boolean;
  pointer: Point | null;
  selectedTextHandle: Point | null;
  canUndo: boolean;
  canRedo: boolean;
  highlight: Rect | null;
  highlightedElement: { controlType: string; name?: string } | null;
  highlightClientCenter: Point | null;
}

declare global {
  interface Window {
    __e2eState?: OverlayE2eState;
  }
}

/** An output of the selection as it goes to the program, with the rectangle and the probe of its pixels. */
export interface SelectionOutput {
  image: OutputImage;
  rect: Rect;
  probe: PixelProbe | null;
}

export interface OverlayOptions {
  api: OverlaySnipApi;
  frozen: FrozenScreen;
  stage: HTMLCanvasElement;
  ctx: CanvasRenderingContext2D;
  /** The first image, already decoded. */
  image: FrozenImage;
  win?: Window;
}

function sameToolbarState(a: ToolbarState | null, b: ToolbarState): boolean {
  return (
    a !== null &&
    a.tool === b.tool &&
    a.color === b.color &&
    a.width === b.width &&
    a.opacity === b.opacity &&
    a.canUndo === b.canUndo &&
    a.canRedo === b.canRedo &&
    a.frameOn === b.frameOn
  );
}

export class SnipOverlay {
  readonly api: OverlaySnipApi;
  readonly frozen: FrozenScreen;
  readonly W: number;
  readonly H: number;
  readonly stage: HTMLCanvasElement;
  readonly strings: Strings;
  readonly perf = new PerfSampler();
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
    this.m_toolbarState = null;
  }

  rect: Rect | null = null;
  drag: SelectionDrag | null = null;
  lastMouse: Point = { x: -1, y: -1 };
  mouseInside = false;
  magnifier: MagnifierState = MAGNIFIER_OFF;
  historyIndex: number;
  pointerVisible = true;
  frameOn: boolean;
  frameId: string;

  private readonly m_win: Window;
  /** The key-hints panel's box in CSS pixels once it shows; null when there is none. */
  private m_hintsBox: Rect | null | undefined = undefined;
  private readonly m_ctx: CanvasRenderingContext2D;
  private readonly m_painter: StagePainter;
  private readonly m_source: HTMLCanvasElement;
  private readonly m_sourceCtx: CanvasRenderingContext2D;
  /** The image shown now, read once for its pixels. */
  private m_image: FrozenImage;
  /** The session's own image when it came as pixels. */
  private m_frozenPixels: ImageData | null = null;
  private m_pixels: Uint8ClampedArray | null = null;
  private m_pixelsVersion = -1;
  private m_imageVersion = 0;
  private m_frameRequest: number | null = null;
  private m_lastFrameAt: number | null = null;
  private m_heartbeat: ReturnType<typeof setInterval> | null = null;
  private m_historyLoading = false;
  private m_finishing = false;
  // Output keys pressed mid-drag, carried out at its release.
  private readonly m_keyGate = new KeyGate();
  private readonly m_magnifierHints: readonly [string, string];
  private m_toolbarState: ToolbarState | null = null;

  constructor(options: OverlayOptions) {
    this.api = options.api;
    this.frozen = options.frozen;
    this.W = options.frozen.physical.width;
    this.H = options.frozen.physical.height;
    this.stage = options.stage;
    this.m_ctx = options.ctx;
    this.m_win = options.win ?? window;
    this.strings = getStrings(options.frozen.language);
    this.historyIndex = options.frozen.historyImages.length;
    this.frameOn = options.frozen.frameShot;
    this.frameId = findFrame(options.frozen.frameShotFrame)?.id ?? DEFAULT_FRAME_ID;
    const image = options.image;
    const natural = imageSize(image);
    this.scales = computeScales(
      this.W,
      this.H,
      this.m_win.innerWidth,
      this.m_win.innerHeight,
      natural.width,
      natural.height,
    );

    // The source canvas keeps the first image's natural size for the whole session.
    this.m_source = document.createElement("canvas");
    this.m_source.width = natural.width > 0 ? natural.width : this.W;
    this.m_source.height = natural.height > 0 ? natural.height : this.H;
    // The source stays a plain canvas: it is drawn from on every repaint, and where the page's canvases are
    // accelerated a canvas hinted for reads would be uploaded anew for each draw. Pixels are read from a
    // canvas of their own, once per image.
    const sourceCtx = this.m_source.getContext("2d");
    if (sourceCtx === null) throw new Error("canvas 2d context unavailable");
    this.m_sourceCtx = sourceCtx;
    this.putImage(image);
    this.m_image = image;
    // Pixels that came as they are stay for stepping back to them from the history (no PNG of them here).
    if (isImageData(image)) this.m_frozenPixels = image;

    this.stage.width = this.W;
    this.stage.height = this.H;
    const hints = this.strings.hints.rows;
    const hint = (keys: string): string => {
      const row = hints.find((r) => r.keys === keys);
      return row === undefined ? keys : `${row.keys}: ${row.action}`;
    };
    this.m_magnifierHints = [hint("C"), hint("Shift")];
    this.m_painter = new StagePainter(
      this.m_ctx,
      this.W,
      this.H,
      this.scales.k,
      this.scales.kx + this.scales.ky,
      () => this.tools,
    );
  }

  // ----- geometry helpers shared with the plug-ins

  /**
   * Takes the window's current size into the CSS-to-physical scales. The window may get its final size only
   * after the page booted (it is built hidden), so the scales follow every resize.
   */
  updateScales(): boolean {
    const { innerWidth, innerHeight } = this.m_win;
    const next = computeScales(this.W, this.H, innerWidth, innerHeight, this.m_source.width, this.m_source.height);
    if (next.kx === this.scales.kx && next.ky === this.scales.ky) return false;
    this.scales = next;
    this.m_painter.setScale(next.k, next.kx + next.ky);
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
    const pixels = this.pixels();
    if (pixels === null) return null;
    const px = Math.round(x / this.scales.sx);
    const py = Math.round(y / this.scales.sy);
    const w = this.m_source.width;
    if (px < 0 || py < 0 || px >= w || py >= this.m_source.height) return null;
    const i = (py * w + px) * 4;
    return { r: pixels[i] ?? 0, g: pixels[i + 1] ?? 0, b: pixels[i + 2] ?? 0 };
  }

  /** The selection in CSS pixels of the window; a zero rectangle at the stage's corner without one. */
  selectionClientRect(): Rect {
    const stage = this.stage.getBoundingClientRect();
    if (this.rect === null) return { x: stage.left, y: stage.top, width: 0, height: 0 };
    const r = toClientRect(this.rect, this.scales);
    return { x: stage.left + r.x, y: stage.top + r.y, width: r.width, height: r.height };
  }

  /** The current image at its natural size (for the tools' effects and the output). */
  sourceCanvas(): HTMLCanvasElement {
    return this.m_source;
  }

  // ----- lifecycle

  /** Listeners, the heartbeat timer and the first paint. */
  start(): void {
    const stage = this.stage;
    stage.addEventListener("mousedown", (e) => {
      this.updateScales();
      this.onMouseDown(e);
    });
    stage.addEventListener("mousemove", (e) => {
      if (this.updateScales()) this.scheduleRedraw();
      if (this.drag === null) this.onMouseMove(e);
    });
    // A drag follows the pointer and ends at the release wherever they happen: over the toolbar or a toast as
    // well as over the stage (the window keeps the pointer while its button is held).
    this.m_win.addEventListener("mousemove", (e) => {
      if (this.drag !== null) this.onMouseMove(e);
    });
    this.m_win.addEventListener("mouseup", (e) => this.onMouseUp(e));
    stage.addEventListener("mouseleave", () => this.onMouseLeave());
    stage.addEventListener("dblclick", (e) => this.onDoubleClick(e));
    stage.addEventListener("contextmenu", (e) => this.onContextMenu(e));
    this.m_win.addEventListener("keydown", (e) => this.onKeyDown(e));
    this.m_win.addEventListener("keyup", (e) => this.onKeyUp(e));
    this.m_win.addEventListener("wheel", (e) => this.onWheel(e), { passive: false });
    this.m_win.addEventListener("resize", () => {
      if (this.updateScales()) this.redraw();
    });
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
    freeCanvas(this.m_source);
    this.m_pixels = null;
    this.m_pixelsVersion = this.m_imageVersion; // nothing left to read them from
    releaseImage(this.m_image);
    this.m_frozenPixels = null;
  }

  /** Puts an image on the source canvas at the canvas's size. */
  private putImage(image: FrozenImage): void {
    if (isImageData(image) && image.width === this.m_source.width && image.height === this.m_source.height) {
      this.m_sourceCtx.putImageData(image, 0, 0);
      return;
    }
    let drawable: CanvasImageSource;
    if (isImageData(image)) {
      const canvas = document.createElement("canvas");
      canvas.width = image.width;
      canvas.height = image.height;
      canvas.getContext("2d")?.putImageData(image, 0, 0);
      drawable = canvas;
    } else {
      drawable = image;
    }
    this.m_sourceCtx.drawImage(drawable, 0, 0, this.m_source.width, this.m_source.height);
  }

  /** Reads the pixels of the current image now rather than at the first colour lookup. */
  warmPixels(): void {
    this.pixels();
  }

  private pixels(): Uint8ClampedArray | null {
    if (this.m_pixelsVersion === this.m_imageVersion) return this.m_pixels;
    this.m_pixelsVersion = this.m_imageVersion;
    const image = this.m_image;
    if (isImageData(image) && image.width === this.m_source.width && image.height === this.m_source.height) {
      this.m_pixels = image.data;
      return this.m_pixels;
    }
    try {
      const reader = document.createElement("canvas");
      reader.width = this.m_source.width;
      reader.height = this.m_source.height;
      const readerCtx = reader.getContext("2d", { willReadFrequently: true });
      if (readerCtx === null) throw new Error("canvas 2d context unavailable");
      if (isImageData(image)) readerCtx.putImageData(image, 0, 0);
      else readerCtx.drawImage(image, 0, 0, reader.width, reader.height);
      this.m_pixels = readerCtx.getImageData(0, 0, reader.width, reader.height).data;
      freeCanvas(reader);
    } catch {
      this.m_pixels = null;
    }
    return this.m_pixels;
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

  private magnifierLayout(): MagnifierLayout | null {
    if (!this.magnifierVisible() || this.lastMouse.x < 0) return null;
    return layoutMagnifier(this.m_ctx, {
      x: this.lastMouse.x,
      y: this.lastMouse.y,
      stageWidth: this.W,
      stageHeight: this.H,
      format: this.magnifier.format,
      pixel: this.readPixel(this.lastMouse.x, this.lastMouse.y),
      hints: this.m_magnifierHints,
    });
  }

  /** Repaints now (clicks and keys). */
  redraw(): void {
    const done = this.perf.start("redraw-ms");
    const style = this.tools.style();
    const toolbarState: ToolbarState = {
      tool: this.tools.tool(),
      color: style.color,
      width: style.width,
      opacity: style.opacity,
      canUndo: this.tools.canUndo(),
      canRedo: this.tools.canRedo(),
      frameOn: this.frameOn,
    };
    // A pointer move rarely changes the toolbar: push only what differs from the last push.
    if (!sameToolbarState(this.m_toolbarState, toolbarState)) {
      this.m_toolbarState = toolbarState;
      this.toolbar.update(toolbarState);
    }
    const cursor = this.frozen.cursor;
    this.m_painter.paint(
      {
        imageVersion: this.m_imageVersion,
        selection: this.rect,
        highlight: this.rect === null ? this.detection.highlight() : null,
        pointer: this.pointerVisible && cursor !== null ? cursor : null,
        magnifier: this.magnifierLayout(),
        avoid: this.badgeObstacles(),
      },
      { canvas: this.m_source, sx: this.scales.sx, sy: this.scales.sy },
    );
    this.publishState();
    done();
  }

  /**
   * What the size badge must not hide under, in physical pixels (the stage's corner is the window's): the toolbar
   * while it shows, and the key-hints panel, fixed in its corner for the session once shown.
   */
  private badgeObstacles(): Rect[] {
    const { kx, ky } = this.scales;
    const onStage = (box: Rect): Rect => ({
      x: box.x * kx,
      y: box.y * ky,
      width: box.width * kx,
      height: box.height * ky,
    });
    const obstacles: Rect[] = [];
    const toolbar = this.toolbar.box?.() ?? null;
    if (toolbar !== null) obstacles.push(onStage(toolbar));
    if (this.m_hintsBox === undefined) {
      const panel = this.m_win.document.getElementById("key-hints");
      // Not yet shown (the boot fills it after the first paint): asked again at the next paint.
      if (panel !== null && !panel.hidden) {
        const r = panel.getBoundingClientRect();
        this.m_hintsBox = r.width > 0 && r.height > 0 ? { x: r.x, y: r.y, width: r.width, height: r.height } : null;
      }
    }
    if (this.m_hintsBox) obstacles.push(onStage(this.m_hintsBox));
    return obstacles;
  }

  /** Asks for one coalesced repaint on the next animation frame (pointer moves). */
  scheduleRedraw(): void {
    this.perf.count("redraw-scheduled");
    if (this.m_frameRequest !== null) return;
    const run = (): void => {
      this.m_frameRequest = null;
      const now = performance.now();
      if (this.m_lastFrameAt !== null) this.perf.record("frame-gap-ms", now - this.m_lastFrameAt);
      this.m_lastFrameAt = now;
      this.redraw();
    };
    if (typeof this.m_win.requestAnimationFrame === "function") {
      this.m_frameRequest = this.m_win.requestAnimationFrame(run);
    } else {
      this.m_frameRequest = this.m_win.setTimeout(run, 16);
    }
  }

  /** Repaints the whole stage on the next repaint (the tools changed something outside their version). */
  invalidate(): void {
    this.m_painter.invalidate();
  }

  private publishState(): void {
    const tools = this.tools.e2eState();
    const detection = this.detection.e2eState();
    const highlight = this.rect === null ? this.detection.highlight() : null;
    const { kx, ky } = this.scales;
    this.m_win.__e2eState = {
      rect: this.rect === null ? null : { ...this.rect },
      magnifier: this.magnifierVisible(),
      colorFormat: this.magnifier.format,
      lastColorText: this.magnifier.lastColorText,
      windowDetection: this.detection.mode() !== "off",
      detectionMode: this.detection.mode(),
      detectedCount: this.frozen.windowRects.length,
      detectedList: this.frozen.windowRects.map((r) => ({ ...r })),
      annotationCount: tools.annotationCount,
      annotationKinds: [...tools.annotationKinds],
      annotationTool: tools.annotationTool,
      annotationWidth: tools.annotationWidth,
      selectedTextRotation: tools.selectedTextRotation,
      historyIndex: this.historyIndex,
      historyCount: this.frozen.historyImages.length,
      pointerVisible: this.pointerVisible,
      pointer: this.frozen.cursor === null ? null : { ...this.frozen.cursor },
      selectedTextHandle: tools.selectedTextHandle,
      canUndo: tools.canUndo,
      canRedo: tools.canRedo,
      highlight: highlight === null ? null : { ...highlight },
      highlightedElement: detection.highlightedElement,
      highlightClientCenter:
        highlight === null
          ? null
          : { x: (highlight.x + highlight.width / 2) / kx, y: (highlight.y + highlight.height / 2) / ky },
    };
  }

  // ----- selection

  /** Makes r (clamped) the selection and shows the toolbar next to it; null clears it and hides the toolbar. */
  setSelection(r: Rect | null): void {
    if (r === null) {
      this.rect = null;
      this.toolbar.hide();
      return;
    }
    this.rect = clampRectToScreen(r, this.W, this.H);
    this.detection.clear();
    this.toolbar.show(this.selectionClientRect());
  }

  selectAll(): void {
    this.setSelection({ x: 0, y: 0, width: this.W, height: this.H });
    this.redraw();
  }

  selectLastRegion(): void {
    if (this.frozen.lastRegion === null) return;
    this.setSelection(this.frozen.lastRegion);
    this.redraw();
  }

  private pointerOf(event: MouseEvent): StagePointer {
    return {
      point: this.toPhysical(event),
      button: event.button,
      shift: event.shiftKey,
      ctrl: event.ctrlKey,
      alt: event.altKey,
      event,
    };
  }

  private onMouseDown(event: MouseEvent): void {
    this.debugEvent("mousedown", { x: event.clientX, y: event.clientY, button: event.button });
    if (event.button !== 0) return;
    if (this.tools.textEditorOpen()) this.tools.commitTextEditor();
    const pointer = this.pointerOf(event);
    const p = pointer.point;
    this.debugEvent("annotation-mousedown", { tool: this.tools.tool(), hasRect: this.rect !== null, x: p.x, y: p.y });
    let pending = false;
    if (this.rect === null && this.detection.mode() !== "off") pending = this.detection.pointerDown(pointer);
    if (this.rect !== null && this.tools.pointerDown(pointer, this.rect)) {
      this.redraw();
      return;
    }
    if (this.rect === null && pending) {
      this.drag = startDrag("new", p, null, true);
      return;
    }
    this.drag = startDrag(hitTestSelection(this.rect, p, this.tol()), p, this.rect);
  }

  private onMouseMove(event: MouseEvent): void {
    if (this.drag !== null && (event.buttons & 1) === 0) {
      // The release went where the stage did not hear it: a move without the button ends the drag there.
      this.onMouseUp(event, true);
      return;
    }
    const pointer = this.pointerOf(event);
    const p = pointer.point;
    this.lastMouse = p;
    this.mouseInside = true;
    this.perf.count("mousemove");
    if (this.rect !== null && this.tools.pointerMove(pointer, this.rect)) {
      this.scheduleRedraw();
      return;
    }
    let drag = this.drag;
    if (drag === null) {
      if (this.rect === null) this.detection.pointerMove(pointer);
      this.stage.style.cursor = cursorForHandle(hitTestSelection(this.rect, p, this.tol()));
      this.scheduleRedraw();
      return;
    }
    if (drag.pendingHighlight) {
      // A press on a highlight stays a click within 8k pixels; past that the highlight is dropped for good and
      // the drag spans a free rectangle from the press point, wherever the release comes.
      if (this.detection.pendingMove(pointer)) {
        this.scheduleRedraw();
        return;
      }
      drag = dropPendingHighlight(drag);
    }
    const next = dragTo(drag, p, this.W, this.H);
    this.drag = next.drag;
    this.rect = next.rect;
    this.detection.clearHighlight();
    this.scheduleRedraw();
  }

  private onMouseUp(event: MouseEvent, buttonsUp = false): void {
    if (!buttonsUp && event.button !== 0) return;
    const pointer = this.pointerOf(event);
    if (this.rect !== null && this.tools.pointerUp(pointer, this.rect)) {
      this.redraw();
      return;
    }
    const drag = this.drag;
    if (drag === null) return;
    if (drag.pendingHighlight) {
      const chosen = this.detection.pointerUp(pointer, drag.moved ? this.rect : null);
      if (chosen !== null) this.rect = chosen;
    }
    this.rect = releasedSelection(drag, this.rect);
    this.drag = null;
    if (this.rect !== null) this.setSelection(this.rect);
    this.redraw();
    for (const action of this.m_keyGate.release()) this.perform(action);
  }

  private onMouseLeave(): void {
    this.mouseInside = false;
    this.scheduleRedraw();
  }

  private onDoubleClick(event: MouseEvent): void {
    this.debugEvent("dblclick", { x: event.clientX, y: event.clientY });
    // A double click would end the session: not while a polyline or a text is being made.
    if (event.button !== 0 || this.rect === null) return;
    if (this.tools.tool() !== "select" || this.tools.polylineDraftOpen() || this.tools.textEditorOpen()) return;
    void this.copyAndFinish();
  }

  private onContextMenu(event: MouseEvent): void {
    event.preventDefault();
    this.debugEvent("contextmenu", { x: event.clientX, y: event.clientY, button: event.button });
    if (this.tools.textEditorOpen() || this.tools.gestureActive()) {
      this.tools.commitTextEditor();
      this.tools.discardGesture();
    } else if (this.tools.polylineDraftOpen()) {
      this.tools.finishPolylineDraft();
    } else if (this.rect !== null) {
      this.setSelection(null);
    } else {
      this.cancelSession();
      return;
    }
    this.redraw();
  }

  private onWheel(event: WheelEvent): void {
    if (this.rect === null || this.tools.textEditorOpen() || this.tools.tool() === "select") return;
    if (this.tools.wheel(event.deltaY, this.rect)) {
      event.preventDefault();
      this.redraw();
    }
  }

  // ----- keys

  private onKeyDown(event: KeyboardEvent): void {
    const input: KeyInput = {
      key: event.key,
      code: event.code,
      ctrl: event.ctrlKey,
      shift: event.shiftKey,
      alt: event.altKey,
      meta: event.metaKey,
      repeat: event.repeat,
    };
    this.debugEvent("keydown", keyLogDetail(input));
    const decision = dispatchKey(input, {
      hasSelection: this.rect !== null,
      textEditorOpen: this.tools.textEditorOpen(),
      dragging: this.drag !== null,
      spaceMoving: this.drag?.space != null,
      magnifierVisible: this.magnifierVisible(),
      hasLastRegion: this.frozen.lastRegion !== null,
    });
    if (decision.preventDefault) event.preventDefault();
    if (decision.stopPropagation) event.stopPropagation();
    if (this.m_keyGate.hold(decision.action, this.drag !== null)) return;
    this.perform(decision.action);
  }

  private onKeyUp(event: KeyboardEvent): void {
    if (event.key !== " " && event.code !== "Space") return;
    if (this.drag === null || this.drag.space === null) return;
    this.drag = endSpaceMove(this.drag, this.rect, this.lastMouse);
  }

  /** Carries out one key action. */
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
        void this.saveAndFinish(action.mode);
        return;
      case "print":
        void this.printSelection();
        return;
      case "copy":
        void this.copyAndFinish();
        return;
      case "toggle-pointer":
        this.pointerVisible = !this.pointerVisible;
        this.redraw();
        return;
      case "history":
        void this.changeHistory(action.step);
        return;
      case "toggle-magnifier":
        this.magnifier = toggleMagnifier(this.magnifier);
        this.redraw();
        return;
      case "color-format":
        this.magnifier = switchColorFormat(this.magnifier);
        this.redraw();
        return;
      case "space-move":
        if (this.drag !== null) this.drag = startSpaceMove(this.drag, this.rect, this.lastMouse);
        return;
      case "select-all":
        this.selectAll();
        return;
      case "last-region":
        this.selectLastRegion();
        return;
      case "copy-color":
        this.copyColor();
        return;
      case "arrow":
        if (this.rect === null) return;
        this.rect =
          action.mode === "nudge"
            ? nudgeRect(this.rect, action.dir, this.W, this.H)
            : growEdge(this.rect, action.dir, action.mode === "grow" ? 1 : -1, this.W, this.H);
        this.redraw();
        return;
      case "move-cursor":
        this.api.moveCursor(action.dx, action.dy).catch(() => undefined);
        return;
      default:
        return;
    }
  }

  /** Escape steps down the chain: text editor, gesture, polyline draft, selection, then the session. */
  applyEscape(): void {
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
  copyColor(): void {
    const pixel = this.readPixel(this.lastMouse.x, this.lastMouse.y);
    if (pixel === null) return;
    const copied = copyColor(this.magnifier, pixel);
    this.magnifier = copied.state;
    this.api.copyColor(copied.text).catch(() => undefined);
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
    if (url === undefined || (own && url === "" && this.m_frozenPixels === null)) return;
    this.m_historyLoading = true;
    let image: FrozenImage;
    try {
      // The current image is the session's pixels or its data URL again; earlier ones are URLs of the program's
      // scheme.
      if (own && this.m_frozenPixels !== null) image = this.m_frozenPixels;
      else if (own) image = await decodePngDataUrl(url, "history image failed to load");
      else image = await loadImage(url, "history image failed to load");
    } catch (error) {
      console.warn("[overlay]", error instanceof Error ? error.message : error);
      return;
    } finally {
      this.m_historyLoading = false;
    }
    this.historyIndex = index;
    this.setSelection(null);
    this.drag = null;
    this.m_keyGate.release(); // the drag they waited for is gone with its image
    this.detection.clear();
    this.tools.clearAll();
    this.m_sourceCtx.clearRect(0, 0, this.m_source.width, this.m_source.height);
    this.putImage(image);
    // A step back to this image decodes it again, so its pixels need not wait here for a garbage collection.
    if (this.m_image !== this.m_frozenPixels) releaseImage(this.m_image);
    this.m_image = image;
    this.m_imageVersion += 1;
    this.debugEvent("history-changed", { index, count: images.length, historical: index < images.length });
    this.redraw();
  }

  // ----- output

  private outputInput(): Parameters<typeof renderOutput>[0] {
    const cursor = this.frozen.cursor;
    return {
      source: this.m_source,
      sx: this.scales.sx,
      sy: this.scales.sy,
      kSum: this.scales.kx + this.scales.ky,
      tools: this.tools,
      pointer: this.pointerVisible && cursor !== null ? cursor : null,
    };
  }

  /** The output of the selection at physical size, unframed. */
  renderOutput(selection: Rect): RenderedOutput {
    return renderOutput(this.outputInput(), selection);
  }

  /** The selection's frozen pixels only; null without a selection. */
  cropSelectionPixels(): SelectionPixels | null {
    if (this.rect === null) return null;
    const canvas = cropSelection(this.outputInput(), this.rect);
    const pixels = canvasPixels(canvas);
    freeCanvas(canvas);
    return pixels;
  }

  /** The rendered output inside the device frame when the frame is on. */
  frame(canvas: HTMLCanvasElement): Promise<HTMLCanvasElement> {
    return maybeFrame(
      canvas,
      { on: this.frameOn, id: this.frameId, language: this.frozen.language },
      (frame, message) => this.debugEvent("frame-compose-failed", { frame, message }),
    );
  }

  /**
   * The framed output of the selection as pixels, with the probe of the unframed output. The program encodes
   * them, in parallel, for every output.
   */
  async outputPixels(): Promise<{ pixels: SelectionPixels; rect: Rect; probe: PixelProbe | null } | null> {
    if (this.rect === null) return null;
    if (this.tools.textEditorOpen()) this.tools.commitTextEditor();
    const alive = this.alive();
    const rect = outputRect(this.rect);
    const out = this.renderOutput(rect);
    const probe = this.tools.pixelProbe(out.ctx, rect, (x, y) => this.readPixel(x, y));
    alive();
    const framed = await this.frame(out.canvas);
    const pixels = canvasPixels(framed);
    alive();
    freeCanvas(out.canvas);
    freeCanvas(framed);
    return { pixels, rect, probe };
  }

  /** The frozen screen's crop under the selection when an output would be exactly those pixels, else null. */
  frozenCrop(): FrozenCrop | null {
    if (this.rect === null) return null;
    const cursor = this.frozen.cursor;
    const rect = frozenCropRect(
      {
        frozenImage: this.m_frozenPixels !== null && this.m_image === this.m_frozenPixels,
        sx: this.scales.sx,
        sy: this.scales.sy,
        frameOn: this.frameOn,
        paintsNothing: this.tools.paintsNothing(),
        pointer: this.pointerVisible && cursor !== null ? cursor : null,
      },
      outputRect(this.rect),
    );
    return rect === null ? null : { frozenCrop: { displayId: this.frozen.displayId, rect } };
  }

  /**
   * Hands the selection's output to `send`: the frozen screen's crop when the output would be exactly that (the
   * program crops its own copy), else the rendered pixels with their probe. A crop the program refuses is sent
   * again as rendered pixels, so no output is lost. undefined without a selection.
   */
  async sendOutput<T>(kind: string, send: (output: SelectionOutput) => Promise<T>): Promise<T | undefined> {
    if (this.rect === null) return undefined;
    if (this.tools.textEditorOpen()) this.tools.commitTextEditor();
    const crop = this.frozenCrop();
    return sendCropOrRendered<SelectionOutput, T>(
      crop === null ? null : { image: crop, rect: crop.frozenCrop.rect, probe: null },
      async () => {
        const output = await this.outputPixels();
        return output === null ? null : { image: output.pixels, rect: output.rect, probe: output.probe };
      },
      (output) => {
        this.debugEvent("output-image", { kind, road: "frozenCrop" in output.image ? "frozen" : "page" });
        return send(output);
      },
      (error) => {
        const message = rejectionText(error);
        if (!message.startsWith(FROZEN_CROP_REFUSED)) return false;
        this.debugEvent("frozen-crop-refused", { kind, message });
        return true;
      },
    );
  }

  toggleFrame(): void {
    this.frameOn = !this.frameOn;
    this.redraw();
  }

  async copyAndFinish(): Promise<void> {
    if (this.rect === null || this.m_finishing) return;
    this.m_finishing = true;
    this.detection.cancelQuery();
    try {
      await this.sendOutput("copy", (output) =>
        this.api.finishCopy(output.image, output.rect, this.frozen.displayId, output.probe),
      );
    } catch (error) {
      this.debugEvent("copy-error", { message: String(error) });
      this.outputFailed("copy");
    } finally {
      this.m_finishing = false;
    }
  }

  async saveAndFinish(mode: "quick" | "dialog"): Promise<void> {
    // One output at a time: a second save key while the first is under way would only be refused.
    if (this.rect === null || this.m_finishing) return;
    this.m_finishing = true;
    this.detection.cancelQuery();
    try {
      const sent = await this.sendOutput("save", (output) =>
        this.api.saveImage(output.image, { rect: output.rect, displayId: this.frozen.displayId, mode }),
      );
      if (sent === undefined) return;
      const answer = sent as { saved?: unknown; format?: unknown } | null;
      this.debugEvent("save-result", { mode, saved: answer?.saved ?? null, format: answer?.format ?? null });
      // A dialog save answers "not saved" also when the user cancelled; a quick save that wrote nothing failed.
      if (mode === "quick" && answer?.saved !== true) this.outputFailed("save", mode);
    } catch (error) {
      this.debugEvent("save-error", { mode, message: String(error) });
      this.outputFailed("save", mode);
    } finally {
      this.m_finishing = false;
    }
  }

  async printSelection(): Promise<void> {
    try {
      const sent = await this.sendOutput("print", (output) => this.api.printImage(output.image));
      if (sent === undefined) return;
      const answer = sent as { printed?: unknown; error?: unknown } | null;
      this.debugEvent("print-result", { printed: answer?.printed ?? null, error: answer?.error ?? null });
    } catch (error) {
      this.debugEvent("print-error", { message: String(error) });
    }
  }
}
