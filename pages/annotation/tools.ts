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

/** The rules that differ between the places that annotate (the overlay's selection, a pin). */
export interface ToolRules {
  /** Whether a drag's shape is worth keeping. */
  meaningful(shape: Shape): boolean;
  /** Shift squares boxes and snaps lines to 45 degrees while they are dragged. */
  shiftConstrains: boolean;
  /** A drag's shape enters the history on its first meaningful move (one undo step) instead of on release. */
  commitOnMove: boolean;
  /** A "select" press that hits no text clears the selected text. */
  selectMissDeselects: boolean;
  /** How far the eraser reaches beyond a shape's bounds for a style width. */
  eraserReach(styleWidth: number): number;
  normalizeWidth(value: unknown): number;
  normalizeOpacity(value: unknown): number;
  /** The smallest box a committed text gets. */
  textMinWidth: number;
  textMinHeight: number;
}

/** The overlay's rules. */
export const OVERLAY_RULES: Readonly<ToolRules> = {
  meaningful: isMeaningful,
  shiftConstrains: true,
  commitOnMove: false,
  selectMissDeselects: false,
  eraserReach,
  normalizeWidth,
  normalizeOpacity,
  textMinWidth: 100,
  textMinHeight: 24,
};

interface DragGesture {
  tool: DragTool;
  anchor: Point;
  shape: Shape;
  /** The shape already stands in the history (commitOnMove). */
  committed: boolean;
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
    private readonly m_rules: Readonly<ToolRules> = OVERLAY_RULES,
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

  /**
   * The draft shown over the shapes: mosaic and blur drafts stay hidden until released, and a draft that
   * already stands in the history is drawn there.
   */
  get visibleDraft(): Shape | undefined {
    const drag = this.m_drag;
    if (drag === undefined || drag.committed || drag.shape.kind === "mosaic" || drag.shape.kind === "blur")
      return undefined;
    return drag.shape;
  }

  /** The drag's shape already stands in the history. */
  get draftCommitted(): boolean {
    return this.m_drag?.committed ?? false;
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
    this.m_style.opacity = this.m_rules.normalizeOpacity(value);
  }

  /** Stores a normalised width and answers it. */
  setWidth(value: unknown): number {
    this.m_style.width = this.m_rules.normalizeWidth(value);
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
    if (this.m_rules.meaningful(done)) this.history.add(done);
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
      const shape = makeDragShape(tool, this.m_ids.next(), this.m_style, p, p);
      this.m_drag = { tool, anchor: { ...p }, shape, committed: false };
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
      const hit = eraserHit(this.history.view, p, this.m_rules.eraserReach(this.m_style.width));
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
    if (this.m_rules.selectMissDeselects) this.m_selectedTextId = undefined;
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
      drag.shape = extendDraft(drag.shape, drag.tool, drag.anchor, p, shift && this.m_rules.shiftConstrains);
      if (drag.committed) {
        this.history.replaceTransient(drag.shape);
      } else if (this.m_rules.commitOnMove && this.m_rules.meaningful(drag.shape)) {
        this.history.add(drag.shape);
        drag.committed = true;
      }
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
      const meaningful = drag.committed || this.m_rules.meaningful(drag.shape);
      const bounds = shapeBounds(drag.shape);
      this.m_debug("annotation-mouseup", { tool: drag.shape.kind, meaningful, w: bounds.width, h: bounds.height });
      if (meaningful && !drag.committed) this.history.add(drag.shape);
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
      rect: {
        x: anchor.x,
        y: anchor.y,
        width: Math.max(this.m_rules.textMinWidth, width),
        height: Math.max(this.m_rules.textMinHeight, height),
      },
      text: trimmed,
      fontSize: textFontSize(this.m_style.width),
    };
    this.history.add(shape);
    return true;
  }
}
