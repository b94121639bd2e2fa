// The overlay's annotation layer behind the stage's seam: the tools' gestures on the selection, the text
// editor, the drawing of shapes and effects on the stage and into the output, and the pixel probe.
import { applyPixelEffects, drawRotationHandle, drawShape, drawShapes, EffectCache } from "../../annotation/draw";
import {
  rotationHandle,
  shapeBounds,
  TEXT_LINE_HEIGHT,
  textFontSize,
  toAnnotationPoint,
  type Shape,
  type Tool,
} from "../../annotation/shapes";
import { AnnotationTools } from "../../annotation/tools";
import type { PixelProbe } from "../../shared/bridge_types";
import type { Strings } from "../../shared/i18n/catalogue";
import type { Point, Rect } from "../../shared/geometry";
import type { KeyAction } from "../keymap";
import type { OverlayTools, RgbPixel, StagePointer, ToolsE2eState } from "../seam";
import { buildPixelProbe } from "./output";
import { TextEditor } from "../../toolbar/text_editor";
import type { TextEditorBehaviour } from "../../toolbar/text_editor_rules";

/**
 * The overlay's text editor shows the text as the shape will draw it; it stays open until a commit key, a right
 * click, a press elsewhere or Escape pressed outside it (the window's key chain) ends it.
 */
const EDITOR_BEHAVIOUR: TextEditorBehaviour = {
  typedLines: true,
  shiftEnterCommits: true,
  escapeDrops: false,
  rightClickCommits: true,
  blurCommits: false,
  keepsEvents: true,
};

/** What the layer needs of the page's controller. */
export interface LayerHost {
  readonly strings: Strings;
  scales(): { kx: number; ky: number; k: number };
  selection(): Rect | null;
  /** Names the image under the effects; changes when another history image is shown. */
  imageTag(): string;
  debugEvent(name: string, detail?: unknown): void;
  redraw(): void;
  showToolbar(): void;
  hideToolbar(): void;
  setToolbarWidth(width: number): void;
}

/** Effect shapes cut to the selection's size, so a shrunken selection never blurs pixels outside it. */
export function clipEffects(shapes: readonly Shape[], width: number, height: number): Shape[] {
  return shapes.map((s) => {
    if (s.kind !== "mosaic" && s.kind !== "blur") return s;
    const x0 = Math.max(0, s.rect.x);
    const y0 = Math.max(0, s.rect.y);
    const x1 = Math.min(width, s.rect.x + s.rect.width);
    const y1 = Math.min(height, s.rect.y + s.rect.height);
    return { ...s, rect: { x: x0, y: y0, width: Math.max(0, x1 - x0), height: Math.max(0, y1 - y0) } };
  });
}

function union(a: Rect, b: Rect): Rect {
  const x = Math.min(a.x, b.x);
  const y = Math.min(a.y, b.y);
  return {
    x,
    y,
    width: Math.max(a.x + a.width, b.x + b.width) - x,
    height: Math.max(a.y + a.height, b.y + b.height) - y,
  };
}

function grow(b: Rect, by: number): Rect {
  return { x: b.x - by, y: b.y - by, width: b.width + 2 * by, height: b.height + 2 * by };
}

/** How far a shape's ink reaches beyond its geometry: half the line, the arrow head, antialiasing. */
function inkReach(shape: Shape): number {
  return shape.width / 2 + 2 + (shape.kind === "arrow" ? Math.max(8, 3 * shape.width) : 0);
}

/**
 * The area a draft's change touched, from its state before and after a pointer move: a stroke's newest
 * segment, a polyline's rubber band, or the old and new bounds of any other draft; an empty box when neither
 * is drawn (mosaic and blur drafts stay hidden).
 */
export function draftChangeArea(before: Shape | undefined, after: Shape | undefined): Rect {
  const empty = { x: 0, y: 0, width: 0, height: 0 };
  if (after === undefined) return before === undefined ? empty : grow(shapeBounds(before), inkReach(before));
  if ((after.kind === "pen" || after.kind === "marker" || after.kind === "polyline") && before?.kind === after.kind) {
    const tail = after.points.slice(-2);
    const old = before.points.slice(-2);
    const pts = after.kind === "polyline" ? [...old, ...tail] : tail;
    const xs = pts.map((p) => p.x);
    const ys = pts.map((p) => p.y);
    const box = {
      x: Math.min(...xs),
      y: Math.min(...ys),
      width: Math.max(...xs) - Math.min(...xs),
      height: Math.max(...ys) - Math.min(...ys),
    };
    return grow(box, inkReach(after));
  }
  const now = grow(shapeBounds(after), inkReach(after));
  return before === undefined ? now : union(now, grow(shapeBounds(before), inkReach(before)));
}

export class AnnotationLayer implements OverlayTools {
  readonly tools: AnnotationTools;
  private m_editor: TextEditor | undefined;
  private readonly m_effects = new EffectCache();
  private m_version = 1;
  /** What changed since the stage last asked: a box, everything, or nothing. */
  private m_dirty: Rect | "all" | undefined;

  constructor(
    private readonly m_host: LayerHost,
    private readonly m_doc: Document = document,
  ) {
    this.tools = new AnnotationTools((name, detail) => m_host.debugEvent(name, detail));
  }

  /** Something the layer paints changed: within `area` (selection pixels) when given, else anywhere. */
  private changed(area?: Rect): void {
    this.m_version += 1;
    if (area === undefined || this.m_dirty === "all") this.m_dirty = "all";
    else this.m_dirty = this.m_dirty === undefined ? area : union(this.m_dirty, area);
  }

  dirtyArea(): Rect | null {
    const dirty = this.m_dirty;
    this.m_dirty = undefined;
    return dirty === undefined ? { x: 0, y: 0, width: 0, height: 0 } : dirty === "all" ? null : dirty;
  }

  private drawnDraft(): Shape | undefined {
    return this.tools.visibleDraft ?? this.tools.polylineDraft;
  }

  tool(): string {
    return this.tools.tool;
  }

  style(): { color: string; width: number; opacity: number } {
    return this.tools.style;
  }

  textEditorOpen(): boolean {
    return this.m_editor !== undefined;
  }

  gestureActive(): boolean {
    return this.tools.hasGesture;
  }

  polylineDraftOpen(): boolean {
    return this.tools.hasPolylineDraft;
  }

  shapeCount(): number {
    return this.tools.shapes.length;
  }

  canUndo(): boolean {
    return this.tools.history.canUndo;
  }

  canRedo(): boolean {
    return this.tools.history.canRedo;
  }

  // ---- toolbar operations

  chooseTool(tool: Tool): void {
    this.tools.setTool(tool);
    this.changed();
    this.m_host.debugEvent("annotation-tool", { tool });
  }

  setColor(value: string): void {
    this.tools.setColor(value);
  }

  setOpacity(value: string): void {
    this.tools.setOpacity(value);
  }

  /** Stores a normalised width and writes it back into the toolbar's field. */
  setWidth(value: unknown): void {
    this.m_host.setToolbarWidth(this.tools.setWidth(value));
  }

  undo(): void {
    if (this.tools.undo()) this.changed();
  }

  redo(): void {
    if (this.tools.redo()) this.changed();
  }

  clearAnnotations(): void {
    this.tools.clear();
    this.changed();
  }

  // ---- seam: drafts and history

  commitTextEditor(): void {
    const editor = this.m_editor;
    if (editor === undefined) return;
    this.m_editor = undefined;
    const size = editor.clientSize;
    const { kx, ky } = this.m_host.scales();
    // The text area's padding (4 CSS px a side) is not part of the text's box.
    if (this.tools.addText(editor.anchor, editor.text, (size.width - 8) * kx, (size.height - 8) * ky)) {
      this.m_host.debugEvent("annotation-text-commit", { length: editor.text.trim().length });
    }
    editor.remove();
    this.changed();
    if (this.m_host.selection() !== null) this.m_host.showToolbar();
  }

  cancelTextEditor(): void {
    const editor = this.m_editor;
    if (editor === undefined) return;
    this.m_editor = undefined;
    editor.remove();
    if (this.m_host.selection() !== null) this.m_host.showToolbar();
  }

  discardGesture(): void {
    this.tools.dropGesture();
    this.changed();
  }

  finishPolylineDraft(): void {
    this.tools.finishPolylineDraft();
    this.changed();
  }

  discardPolylineDraft(): void {
    this.tools.discardPolylineDraft();
    this.changed();
  }

  clearAll(): void {
    if (this.m_editor !== undefined) {
      this.m_editor.remove();
      this.m_editor = undefined;
    }
    this.tools.reset();
    this.m_effects.clear();
    this.changed();
  }

  // ---- seam: pointer

  pointerDown(p: StagePointer, selection: Rect): boolean {
    const ap = toAnnotationPoint(p.point, selection);
    const outcome = this.tools.press(ap, p.shift);
    if (outcome === "none") return false;
    if (outcome === "text-editor") this.openTextEditor(ap, selection);
    // A new draft paints only around its first point; anything else may change the whole layer.
    const draft = this.tools.draft ?? this.tools.polylineDraft;
    const fresh = outcome === "drawn" && draft !== undefined && this.tools.tool !== "polyline";
    this.changed(fresh ? draftChangeArea(undefined, this.tools.visibleDraft) : undefined);
    return true;
  }

  pointerMove(p: StagePointer, selection: Rect): boolean {
    if (!this.tools.hasGesture && !this.tools.hasPolylineDraft) return false;
    const rotating = this.tools.rotating;
    const before = this.drawnDraft();
    if (this.tools.move(toAnnotationPoint(p.point, selection), p.shift)) {
      this.changed(rotating ? undefined : draftChangeArea(before, this.drawnDraft()));
    }
    return true;
  }

  pointerUp(_p: StagePointer, _selection: Rect): boolean {
    // A released drag turns its draft into a shape (or drops it) where the draft was: only there can the
    // painting change. Mosaic and blur appear now over their whole area.
    const draft = this.tools.draft;
    if (!this.tools.release()) return false;
    this.changed(draft === undefined ? undefined : draftChangeArea(undefined, draft));
    return true;
  }

  wheel(deltaY: number, _selection: Rect): boolean {
    if (this.m_editor !== undefined || this.tools.tool === "select") return false;
    this.setWidth(this.tools.style.width + (deltaY < 0 ? 1 : -1));
    return true;
  }

  key(action: KeyAction): void {
    switch (action.kind) {
      case "undo":
        this.undo();
        return;
      case "redo":
        this.redo();
        return;
      case "clear-annotations":
        this.clearAnnotations();
        return;
      case "width":
        if (this.m_host.selection() !== null && this.m_editor === undefined)
          this.setWidth(this.tools.style.width + action.delta);
        return;
      case "commit-text":
        this.commitTextEditor();
        return;
      default:
        return;
    }
  }

  // ---- text editor

  private openTextEditor(anchor: Point, selection: Rect): void {
    if (this.m_editor !== undefined) {
      this.m_editor.remove();
      this.m_editor = undefined;
    }
    const { kx, ky, k } = this.m_host.scales();
    const texts = this.m_host.strings.toolbar;
    const style = this.tools.style;
    const left = (selection.x + anchor.x) / kx;
    const top = (selection.y + anchor.y) / ky;
    const width = Math.max(100, (selection.x + selection.width) / kx - left);
    // The text area's border and padding (5 CSS px) sit outside the press point, so the first glyph starts
    // where the committed text is drawn.
    this.m_editor = new TextEditor(
      {
        anchor,
        placement: { left: left - 5, top: top - 5, width },
        color: style.color,
        fontSize: textFontSize(style.width) / k,
        look: { opacity: String(style.opacity), lineHeight: String(TEXT_LINE_HEIGHT) },
        behaviour: EDITOR_BEHAVIOUR,
        placeholder: texts.textPlaceholder,
        label: texts.textAria,
        commit: () => {
          this.commitTextEditor();
          this.m_host.redraw();
        },
        drop: () => this.cancelTextEditor(),
      },
      this.m_doc,
    );
    this.m_host.debugEvent("annotation-text-open", { x: anchor.x, y: anchor.y });
    this.m_host.hideToolbar();
  }

  // ---- seam: painting

  contentVersion(): number {
    return this.m_version;
  }

  paintsNothing(): boolean {
    // The output paints the committed shapes only (paintShapes off the stage, paintEffects): none, nothing.
    return this.tools.shapes.length === 0;
  }

  effectAreas(): Rect[] {
    return this.tools.shapes.flatMap((s) => (s.kind === "mosaic" || s.kind === "blur" ? [{ ...s.rect }] : []));
  }

  paintEffects(ctx: CanvasRenderingContext2D, ox: number, oy: number): void {
    const shapes = this.tools.shapes;
    if (!shapes.some((s) => s.kind === "mosaic" || s.kind === "blur")) return;
    const selection = this.m_host.selection();
    const clipped = selection === null ? shapes : clipEffects(shapes, selection.width, selection.height);
    // Tiles are keyed by the image, the offset and every effect up to them, so the stage and the output
    // never share a tile that was computed from other pixels.
    applyPixelEffects(
      ctx,
      clipped,
      ox,
      oy,
      this.m_effects,
      `${this.m_host.imageTag()}/${ctx.canvas.width}x${ctx.canvas.height}`,
    );
  }

  paintShapes(ctx: CanvasRenderingContext2D, _selection: Rect, k: number, onStage: boolean): void {
    drawShapes(ctx, this.tools.shapes);
    if (!onStage) return;
    const draft = this.tools.visibleDraft;
    if (draft !== undefined) drawShape(ctx, draft);
    const poly = this.tools.polylineDraft;
    if (poly !== undefined) drawShape(ctx, poly);
    const text = this.tools.selectedText;
    if (text !== undefined) drawRotationHandle(ctx, text, k);
  }

  pixelProbe(
    output: CanvasRenderingContext2D,
    selection: Rect,
    readPixel: (x: number, y: number) => RgbPixel | null,
  ): PixelProbe | null {
    try {
      return buildPixelProbe(
        (x, y) => {
          const d = output.getImageData(x, y, 1, 1).data;
          return [d[0] ?? 0, d[1] ?? 0, d[2] ?? 0, d[3] ?? 0];
        },
        (x, y) => {
          const p = readPixel(x, y);
          return p === null ? null : [p.r, p.g, p.b];
        },
        selection,
        this.tools.shapes,
      );
    } catch {
      return null;
    }
  }

  e2eState(): ToolsE2eState {
    const shapes = this.tools.shapes;
    const text = this.tools.selectedText;
    const selection = this.m_host.selection();
    let handle: Point | null = null;
    if (text !== undefined && selection !== null) {
      const h = rotationHandle(text);
      const { kx, ky } = this.m_host.scales();
      handle = { x: (selection.x + h.x) / kx, y: (selection.y + h.y) / ky };
    }
    return {
      annotationCount: shapes.length,
      annotationKinds: shapes.map((s) => s.kind),
      annotationTool: this.tools.tool,
      annotationWidth: this.tools.style.width,
      selectedTextRotation: text === undefined ? null : (text.rotation ?? 0),
      selectedTextHandle: handle,
      canUndo: this.tools.history.canUndo,
      canRedo: this.tools.history.canRedo,
    };
  }
}
