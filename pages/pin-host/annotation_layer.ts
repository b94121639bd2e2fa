// The drawing layer every pin carries (`PinAnnotationLayer`): the overlay's tools and toolbar on a canvas the
// size of the pin image, a text editor, and the composed image that copy and save export.
import { applyPixelEffects, drawRotationHandle, drawShape, drawShapes, EffectCache } from "../annotation/draw";
import { rotationHandle, ShapeIds, type Shape, type Tool } from "../annotation/shapes";
import { AnnotationToolbar, type ToolbarTexts } from "../toolbar/toolbar";
import { TEXT_EDITOR_CLASS, TextEditor } from "../toolbar/text_editor";
import type { TextEditorBehaviour } from "../toolbar/text_editor_rules";
import { AnnotationTools } from "../annotation/tools";
import { containRect } from "./geometry";
import { PIN_RULES } from "./pin_rules";
import type { Point } from "../shared/geometry";
import type { SelectionPixels } from "../shared/bridge_types";

export type LayerDebug = (name: string, detail?: unknown) => void;

export interface LayerState {
  annotationCount: number;
  annotationKinds: string[];
  annotationActive: boolean;
}

export interface LayerOptions {
  texts: ToolbarTexts;
  toolbarId: string;
  textAria: string;
  textPlaceholder: string;
  /** A page point to canvas pixels, following the pin's transform. */
  toCanvas(client: Point): Point;
  /** The pin's bounds in the pin image's aspect (host units); the image is letterboxed into them. */
  bounds(): { width: number; height: number };
  /** The text editor had the keyboard and is gone (its commit or Escape): the pin's keys work again. */
  keysBack?(): void;
}

const BASE_TEXT_FONT = "24px system-ui, sans-serif";
/** A pin's text editor is a plain card over the pin: it commits when it loses the focus and Escape drops it. */
const EDITOR_BEHAVIOUR: TextEditorBehaviour = {
  typedLines: false,
  shiftEnterCommits: false,
  escapeDrops: true,
  rightClickCommits: false,
  blurCommits: true,
  keepsEvents: false,
};

function hasEffects(shapes: readonly Shape[]): boolean {
  return shapes.some((s) => s.kind === "mosaic" || s.kind === "blur");
}

/** Page thread only. */
export class PinAnnotationLayer {
  readonly tools: AnnotationTools;
  readonly toolbar: AnnotationToolbar;
  private m_active = false;
  private m_tool: Tool = "select";
  private m_frame = 0;
  private m_editor: TextEditor | undefined;
  private readonly m_cache = new EffectCache();
  private m_imageSerial = 0;
  private m_shiftHeld = false;
  private readonly m_listening = new AbortController();
  private readonly m_doc: Document;
  private readonly m_win: Window;

  constructor(
    readonly canvas: HTMLCanvasElement,
    private readonly m_image: HTMLImageElement,
    private readonly m_baseText: string | undefined,
    private readonly m_debug: LayerDebug,
    private readonly m_changed: () => void,
    private readonly m_options: LayerOptions,
  ) {
    this.m_doc = canvas.ownerDocument;
    this.m_win = this.m_doc.defaultView ?? window;
    this.tools = new AnnotationTools((name, detail) => m_debug(name, detail), new ShapeIds("pin-shape-"), PIN_RULES);
    this.toolbar = new AnnotationToolbar(
      m_options.texts,
      {
        tool: (tool) => this.setTool(tool),
        color: (value) => this.tools.setColor(value),
        width: (value) => {
          this.toolbar.setWidth(this.tools.setWidth(value));
        },
        opacity: (value) => this.tools.setOpacity(value),
        undo: () => {
          this.tools.undo();
          this.afterHistory();
        },
        redo: () => {
          this.tools.redo();
          this.afterHistory();
        },
        clear: () => {
          this.tools.clear();
          this.afterHistory();
        },
        action: () => undefined,
        commitText: () => this.commitEditor(),
      },
      { id: m_options.toolbarId, actions: [], onPlaced: (layout) => m_debug("pin-toolbar-layout", layout) },
      this.m_doc,
    );
    this.m_doc.body.appendChild(this.toolbar.root);
    const listening = { signal: this.m_listening.signal };
    this.m_win.addEventListener("keydown", (e) => this.shiftKey(e, true), listening);
    this.m_win.addEventListener("keyup", (e) => this.shiftKey(e, false), listening);
    // A key released while the window is not focused sends no key up.
    this.m_win.addEventListener("blur", () => this.setShiftHeld(false), listening);
    m_image.addEventListener("load", () => {
      this.m_imageSerial += 1;
      this.m_cache.clear();
      this.render();
    });
  }

  get isActive(): boolean {
    return this.m_active;
  }

  get editorOpen(): boolean {
    return this.m_editor !== undefined;
  }

  /** Shift is held, as the window's key events tell. */
  get shiftHeld(): boolean {
    return this.m_shiftHeld;
  }

  private shiftKey(e: KeyboardEvent, down: boolean): void {
    if (e.key === "Shift" && !e.repeat) this.setShiftHeld(down);
  }

  private setShiftHeld(down: boolean): void {
    if (down === this.m_shiftHeld) return;
    this.m_shiftHeld = down;
    this.m_debug("pin-shift", { down });
  }

  toggle(): boolean {
    this.m_active = !this.m_active;
    if (this.m_active) {
      const box = this.canvas.getBoundingClientRect();
      this.toolbar.show({ x: box.left, y: box.top, width: box.width, height: box.height });
    } else {
      this.commitEditor();
      this.tools.dropGesture();
      this.tools.finishPolylineDraft();
      this.toolbar.hide();
    }
    this.render();
    return this.m_active;
  }

  setActive(value: boolean): void {
    if (value !== this.m_active) this.toggle();
  }

  state(): LayerState {
    const shapes = this.tools.history.view;
    return {
      annotationCount: shapes.length,
      annotationKinds: shapes.map((s) => s.kind),
      annotationActive: this.m_active,
    };
  }

  /** The pin image changed: the canvas takes the new pixel size (the shapes stay where they are). */
  resize(width: number, height: number): void {
    this.canvas.width = width;
    this.canvas.height = height;
    this.m_cache.clear();
  }

  scheduleRender(): void {
    if (this.m_frame !== 0) return;
    this.m_frame = this.m_win.requestAnimationFrame(() => {
      this.m_frame = 0;
      this.render();
    });
  }

  render(): void {
    if (this.m_frame !== 0) {
      this.m_win.cancelAnimationFrame(this.m_frame);
      this.m_frame = 0;
    }
    const ctx = this.canvas.getContext("2d");
    if (ctx === null) return;
    this.paint(ctx, hasEffects(this.tools.shapes), this.tools.shapes);
    const selected = this.tools.selectedText;
    if (this.m_active && selected !== undefined) drawRotationHandle(ctx, selected);
    const draft = this.tools.visibleDraft ?? this.tools.polylineDraft;
    if (draft !== undefined) drawShape(ctx, draft);
    const state = this.tools.state;
    this.toolbar.update({
      tool: this.m_tool,
      color: state.style.color,
      width: state.style.width,
      opacity: state.style.opacity,
      canUndo: state.canUndo,
      canRedo: state.canRedo,
      frameOn: false,
    });
  }

  /**
   * Mosaic and blur must hide what lies under them, and on a pin that is mostly the image: whenever the
   * shapes hold one, the layer paints the pin as seen (white ground, the image letterboxed) and the effects
   * read that composite.
   */
  private paint(ctx: CanvasRenderingContext2D, withImage: boolean, shapes: readonly Shape[]): void {
    const { width, height } = this.canvas;
    ctx.setTransform(1, 0, 0, 1, 0, 0);
    ctx.clearRect(0, 0, width, height);
    if (withImage) this.paintImage(ctx);
    if (this.m_baseText !== undefined && this.m_baseText !== "") {
      ctx.save();
      ctx.fillStyle = "#111";
      ctx.font = BASE_TEXT_FONT;
      ctx.textBaseline = "top";
      ctx.fillText(this.m_baseText, 22, 22, Math.max(1, width - 44));
      ctx.restore();
    }
    applyPixelEffects(ctx, shapes, 0, 0, this.m_cache, `img${this.m_imageSerial}:${withImage ? 1 : 0}`);
    drawShapes(ctx, shapes);
  }

  private paintImage(ctx: CanvasRenderingContext2D): void {
    const { width, height } = this.canvas;
    ctx.fillStyle = "#ffffff";
    ctx.fillRect(0, 0, width, height);
    if (!this.m_image.complete || this.m_image.naturalWidth === 0) return;
    const r = containRect(width, height, this.m_options.bounds());
    ctx.drawImage(this.m_image, r.x, r.y, r.width, r.height);
  }

  /**
   * The pin image with the annotations of its history over it, at the image's pixel size, as RGBA pixels for the
   * program to encode (the canvas's own PNG encoder runs on the page's one thread): no rotation handle, no shape
   * still being drawn. Undefined when no canvas can be drawn on.
   */
  output(): SelectionPixels | undefined {
    this.commitEditor();
    this.render();
    const out = this.m_doc.createElement("canvas");
    out.width = this.canvas.width;
    out.height = this.canvas.height;
    // Read back once: a canvas kept in memory rather than on the GPU.
    const ctx = out.getContext("2d", { willReadFrequently: true });
    if (ctx === null) return undefined;
    this.paint(ctx, true, this.tools.history.view);
    const image = ctx.getImageData(0, 0, out.width, out.height);
    return { width: image.width, height: image.height, rgba: image.data };
  }

  // ---- gestures (the page routes window events here while the layer is active)

  /** A primary press; false when it is not the layer's (toolbar, editor, inactive). */
  press(event: PointerEvent): boolean {
    if (!this.m_active || event.button !== 0) return false;
    const target = event.target;
    if (target instanceof Element && target.closest(`.annotation-toolbar, .${TEXT_EDITOR_CLASS}`) !== null)
      return false;
    event.preventDefault();
    event.stopPropagation();
    const p = this.m_options.toCanvas({ x: event.clientX, y: event.clientY });
    this.m_debug("pin-annotation-down", { tool: this.m_tool });
    if (this.m_tool === "text") {
      this.openEditor(p, event.clientX, event.clientY);
      return true;
    }
    const selectedBefore = this.tools.selectedText;
    const outcome = this.tools.press(p, event.shiftKey || this.m_shiftHeld);
    if (outcome === "rotation" && selectedBefore !== undefined) {
      this.m_debug("pin-text-rotation-start", { point: p, handle: rotationHandle(selectedBefore) });
    } else if (this.m_tool === "select") {
      if (selectedBefore !== undefined)
        this.m_debug("pin-text-rotation-miss", { point: p, handle: rotationHandle(selectedBefore) });
      const selected = this.tools.selectedText;
      if (outcome === "text-selected" && selected !== undefined)
        this.m_debug("pin-text-selected", { handle: rotationHandle(selected) });
    }
    if (this.m_tool === "eraser") this.m_changed();
    this.render();
    return true;
  }

  move(event: PointerEvent): void {
    if (!this.m_active || !this.tools.hasGesture) return;
    event.stopPropagation();
    const p = this.m_options.toCanvas({ x: event.clientX, y: event.clientY });
    if (this.tools.move(p, event.shiftKey || this.m_shiftHeld)) {
      this.scheduleRender();
      if (this.tools.rotating) {
        this.m_changed();
        this.m_debug("pin-text-rotated", { rotation: this.tools.selectedText?.rotation ?? 0 });
      } else if (this.tools.draftCommitted) {
        this.m_changed();
      }
    }
  }

  release(): void {
    if (!this.m_active) return;
    const kind = this.tools.draft?.kind;
    if (!this.tools.release()) return;
    this.render();
    this.m_changed();
    if (kind !== undefined) this.m_debug("pin-annotation-commit", { kind, count: this.tools.history.size });
  }

  private setTool(tool: Tool): void {
    this.commitEditor();
    this.m_tool = tool;
    // Pins draw the polyline tool as a free stroke.
    this.tools.setTool(tool === "polyline" ? "pen" : tool);
    this.m_debug("pin-annotation-tool", { tool });
    this.render();
  }

  private afterHistory(): void {
    this.render();
    this.m_changed();
  }

  // ---- text editor

  private openEditor(anchor: Point, clientX: number, clientY: number): void {
    this.commitEditor();
    const box = this.canvas.getBoundingClientRect();
    const style = this.tools.style;
    const fontSize = Math.max(16, 4 * style.width);
    this.m_editor = new TextEditor(
      {
        anchor,
        placement: { left: clientX, top: clientY, width: box.right - clientX - 8 },
        color: style.color,
        fontSize,
        look: {
          position: "fixed",
          background: "rgba(255,255,255,0.85)",
          border: `1px dashed ${style.color}`,
          outline: "none",
          resize: "none",
          padding: "2px",
          font: `${fontSize}px system-ui, sans-serif`,
        },
        behaviour: EDITOR_BEHAVIOUR,
        placeholder: this.m_options.textPlaceholder,
        label: this.m_options.textAria,
        commit: () => this.commitEditor(),
        drop: () => this.dropEditor(),
      },
      this.m_doc,
    );
    this.m_debug("pin-text-editor-open");
  }

  private commitEditor(): void {
    const editor = this.m_editor;
    if (editor === undefined) return;
    this.m_editor = undefined;
    const box = this.canvas.getBoundingClientRect();
    const kx = this.canvas.width / Math.max(1, box.width);
    const ky = this.canvas.height / Math.max(1, box.height);
    const hasText = editor.text.trim() !== "";
    const size = editor.offsetSize;
    // The tools give the box its smallest size (the pin's rules).
    if (hasText) this.tools.addText(editor.anchor, editor.text, size.width * kx, size.height * ky);
    this.removeEditor(editor);
    this.render();
    this.m_debug("pin-text-editor-commit", { hasText });
    this.m_changed();
  }

  private dropEditor(): void {
    const editor = this.m_editor;
    if (editor === undefined) return;
    this.m_editor = undefined;
    this.removeEditor(editor);
  }

  // Gone with the keyboard, the editor would leave it on the page's body, where no pin hears its keys.
  private removeEditor(editor: TextEditor): void {
    const hadKeys = this.m_doc.activeElement === editor.element;
    editor.remove();
    if (hadKeys) this.m_options.keysBack?.();
  }

  destroy(): void {
    this.m_listening.abort();
    this.dropEditor();
    if (this.m_frame !== 0) this.m_win.cancelAnimationFrame(this.m_frame);
    this.toolbar.destroy();
    this.toolbar.root.remove();
  }
}
