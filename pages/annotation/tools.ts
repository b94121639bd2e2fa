// The annotation tools' gestures as a state machine over annotation points (pixels relative to the annotated
// image), without the DOM: the overlay and the pins feed it pointer points and draw what it holds.
import { AnnotationHistory } from "./history";
import {
  angleAround,
  cloneShape,
  DEFAULT_STYLE,
  eraserHit,
  eraserReach,
  extendDraft,
  finishPolyline,
  isDragTool,
  isMeaningful,
  makeDragShape,
  normalizeColor,
  normalizeOpacity,
  normalizeRotation,
  normalizeWidth,
  onRotationHandle,
  shapeBounds,
  ShapeIds,
  textCenter,
  textFontSize,
  textHit,
  type DragTool,
  type PathShape,
  type Shape,
  type Style,
  type TextShape,
  type Tool,
} from "./shapes";
import type { Point } from "../shared/geometry";

export type DebugSink = (name: string, detail?: unknown) => void;

interface DragGesture {
  tool: DragTool;
  anchor: Point;
  shape: Shape;
}

interface RotationGesture {
  original: TextShape;
  draft: TextShape;
  center: Point;
  startAngle: number;
  moved: boolean;
}

/** What a press did, so the page knows whether the press was taken and whether to open the text editor. */
export type PressOutcome = "none" | "drawn" | "text-editor" | "rotation" | "text-selected";

export interface ToolsState {
  tool: Tool;
  style: Style;
  canUndo: boolean;
  canRedo: boolean;
}

export class AnnotationTools {
  readonly history = new AnnotationHistory();
  private m_tool: Tool = "select";
  private m_style: Style = { ...DEFAULT_STYLE };
  private m_drag: DragGesture | undefined;
  private m_polyline: PathShape | undefined;
  private m_polylineMoved = false;
  private m_rotation: RotationGesture | undefined;
  private m_selectedTextId: string | undefined;

  constructor(
    private readonly m_debug: DebugSink = () => undefined,
    private readonly m_ids: ShapeIds = new ShapeIds(),
  ) {}

  get tool(): Tool {
    return this.m_tool;
  }

  get style(): Style {
    return { ...this.m_style };
  }

  get selectedTextId(): string | undefined {
    return this.m_selectedTextId;
  }

  get state(): ToolsState {
    return { tool: this.m_tool, style: this.style, canUndo: this.history.canUndo, canRedo: this.history.canRedo };
  }

  /** A gesture (drag or text rotation) is under way. */
  get hasGesture(): boolean {
    return this.m_drag !== undefined || this.m_rotation !== undefined;
  }

  /** The shape being dragged, shown or not (mosaic and blur drafts are not shown). */
  get draft(): Shape | undefined {
    return this.m_drag?.shape;
  }

  /** A text rotation is under way. */
  get rotating(): boolean {
    return this.m_rotation !== undefined;
  }

  get hasPolylineDraft(): boolean {
    return this.m_polyline !== undefined;
  }

  /** Shapes to draw on the stage: the committed ones (with a rotating text in its draft state). */
  get shapes(): readonly Shape[] {
    const rotation = this.m_rotation;
    if (rotation === undefined || !rotation.moved) return this.history.view;
    return this.history.view.map((s) => (s.id === rotation.draft.id ? rotation.draft : s));
  }

  /** The draft shown over the shapes (mosaic and blur drafts stay hidden until released). */
  get visibleDraft(): Shape | undefined {
    const draft = this.m_drag?.shape;
    if (draft === undefined || draft.kind === "mosaic" || draft.kind === "blur") return undefined;
    return draft;
  }

  get polylineDraft(): PathShape | undefined {
    return this.m_polyline;
  }

  /** The selected text shape whose rotation handle is shown. */
  get selectedText(): TextShape | undefined {
    if (this.m_selectedTextId === undefined) return undefined;
    const rotation = this.m_rotation;
    if (rotation !== undefined && rotation.draft.id === this.m_selectedTextId) return rotation.draft;
    const shape = this.history.view.find((s) => s.id === this.m_selectedTextId);
    return shape?.kind === "text" ? shape : undefined;
  }

  setTool(tool: Tool): void {
    this.finishPolylineDraft();
    this.m_tool = tool;
    this.dropGesture();
  }

  setColor(value: unknown): void {
    this.m_style.color = normalizeColor(value, this.m_style.color);
  }

  setOpacity(value: unknown): void {
    this.m_style.opacity = normalizeOpacity(value);
  }

  /** Stores a normalised width and answers it. */
  setWidth(value: unknown): number {
    this.m_style.width = normalizeWidth(value);
    return this.m_style.width;
  }

  undo(): boolean {
    return this.history.undo();
  }

  redo(): boolean {
    return this.history.redo();
  }

  clear(): void {
    this.history.clear();
    this.m_selectedTextId = undefined;
  }

  /** Forgets everything: shapes, history, drafts and the selected text. */
  reset(): void {
    this.clear();
    this.m_drag = undefined;
    this.m_rotation = undefined;
    this.m_polyline = undefined;
    this.m_polylineMoved = false;
  }

  dropGesture(): void {
    this.m_drag = undefined;
    this.m_rotation = undefined;
  }

  discardPolylineDraft(): void {
    this.m_polyline = undefined;
    this.m_polylineMoved = false;
  }

  /** Ends an open polyline: near-duplicate points dropped, kept when meaningful. */
  finishPolylineDraft(): void {
    const draft = this.m_polyline;
    this.discardPolylineDraft();
    if (draft === undefined) return;
    const done = finishPolyline(draft);
    if (isMeaningful(done)) this.history.add(done);
  }

  /**
   * A primary press on the selection at annotation point p. With "select" only texts and the rotation handle
   * take the press ("none" lets the page start a selection gesture); every other tool takes it.
   */
  press(p: Point, shift = false): PressOutcome {
    void shift;
    const tool = this.m_tool;
    if (tool === "select") return this.pressSelect(p);
    if (isDragTool(tool)) {
      this.m_drag = { tool, anchor: { ...p }, shape: makeDragShape(tool, this.m_ids.next(), this.m_style, p, p) };
      return "drawn";
    }
    if (tool === "polyline") {
      if (this.m_polyline === undefined) {
        this.m_polyline = { id: this.m_ids.next(), kind: "polyline", ...this.m_style, points: [{ ...p }] };
      } else {
        this.m_polyline = { ...this.m_polyline, points: [...this.m_polyline.points, { ...p }] };
      }
      this.m_polylineMoved = false;
      return "drawn";
    }
    if (tool === "eraser") {
      const hit = eraserHit(this.history.view, p, eraserReach(this.m_style.width));
      if (hit !== undefined) {
        this.history.remove(hit.id);
        if (hit.id === this.m_selectedTextId) this.m_selectedTextId = undefined;
      }
      return "drawn";
    }
    return "text-editor";
  }

  private pressSelect(p: Point): PressOutcome {
    const selected = this.selectedText;
    if (selected !== undefined && onRotationHandle(selected, p)) {
      const center = textCenter(selected);
      this.m_rotation = {
        original: cloneShape(selected),
        draft: cloneShape(selected),
        center,
        startAngle: angleAround(center, p),
        moved: false,
      };
      return "rotation";
    }
    const hit = textHit(this.history.view, p);
    if (hit !== undefined) {
      this.m_selectedTextId = hit.id;
      return "text-selected";
    }
    return "none";
  }

  /** A pointer move at annotation point p; true when something changed that needs a redraw. */
  move(p: Point, shift = false): boolean {
    const rotation = this.m_rotation;
    if (rotation !== undefined) {
      const turned = shift
        ? 0
        : normalizeRotation((rotation.original.rotation ?? 0) + angleAround(rotation.center, p) - rotation.startAngle);
      rotation.draft = { ...rotation.draft, rotation: turned };
      if (!rotation.moved) {
        rotation.moved = true;
        this.history.replace(rotation.draft);
      } else {
        this.history.replaceTransient(rotation.draft);
      }
      return true;
    }
    const drag = this.m_drag;
    if (drag !== undefined) {
      drag.shape = extendDraft(drag.shape, drag.tool, drag.anchor, p, shift);
      return true;
    }
    const poly = this.m_polyline;
    if (poly !== undefined) {
      const last = poly.points[poly.points.length - 1];
      if (last === undefined || Math.hypot(p.x - last.x, p.y - last.y) < 1) return false;
      const points = poly.points.length === 1 ? [...poly.points, { ...p }] : [...poly.points.slice(0, -1), { ...p }];
      this.m_polyline = { ...poly, points };
      this.m_polylineMoved = true;
      return true;
    }
    return false;
  }

  /** Release of the primary button; true when it ended something of the tools. */
  release(): boolean {
    const rotation = this.m_rotation;
    if (rotation !== undefined) {
      // A click on the handle without a move still records one (invisible) undo step.
      if (!rotation.moved) this.history.replace(rotation.draft);
      this.m_rotation = undefined;
      return true;
    }
    const drag = this.m_drag;
    if (drag !== undefined) {
      this.m_drag = undefined;
      const meaningful = isMeaningful(drag.shape);
      const bounds = shapeBounds(drag.shape);
      this.m_debug("annotation-mouseup", { tool: drag.shape.kind, meaningful, w: bounds.width, h: bounds.height });
      if (meaningful) this.history.add(drag.shape);
      return true;
    }
    if (this.m_polyline !== undefined) {
      if (this.m_polylineMoved) this.finishPolylineDraft();
      return true;
    }
    return false;
  }

  /** Adds a committed text; false when it is blank. */
  addText(anchor: Point, text: string, width: number, height: number): boolean {
    const trimmed = text.trim();
    if (trimmed === "") return false;
    // Inner line breaks stay: the text is drawn line by line as typed.
    const shape: TextShape = {
      id: this.m_ids.next(),
      kind: "text",
      ...this.m_style,
      rect: { x: anchor.x, y: anchor.y, width: Math.max(100, width), height: Math.max(24, height) },
      text: trimmed,
      fontSize: textFontSize(this.m_style.width),
    };
    this.history.add(shape);
    return true;
  }
}
