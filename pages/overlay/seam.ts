// The seam between the overlay's stage and what plugs into it: the annotation layer with its tools
// (OverlayTools), the window/element detection (OverlayDetection) and the floating toolbar (OverlayToolbar).
//
// The overlay calls these at fixed points and never looks inside:
// - pointer presses, moves and releases go first to detection (no selection) or to the tools (with a
//   selection); a hook that answers true has taken the event and the stage's own gesture does not run;
// - the stage asks the tools to paint their pixel effects on the undimmed image, then their shapes inside
//   the selection; the output rendering asks for the same at offset 0;
// - the key rows that belong to tools and toolbar (undo, redo, clear, width, detection mode, text commit)
//   arrive through `key`.
// Every default below does nothing, so the stage works on its own with only the select tool.
import type { PixelProbe } from "../shared/bridge_types";
import type { Point, Rect } from "../shared/geometry";
import type { KeyAction } from "./keymap";

/** A pointer event as the hooks see it: the physical point plus the modifier state. */
export interface StagePointer {
  point: Point;
  button: number;
  shift: boolean;
  ctrl: boolean;
  alt: boolean;
  /** The original DOM event, for hooks that need more. */
  event: MouseEvent;
}

export interface ToolbarState {
  tool: string;
  color: string;
  width: number;
  opacity: number;
  canUndo: boolean;
  canRedo: boolean;
  frameOn: boolean;
}

/** The floating toolbar next to the selection. */
export interface OverlayToolbar {
  /** Shows the toolbar next to a rectangle given in CSS pixels of the window. */
  show(clientRect: Rect): void;
  hide(): void;
  /** Called on every stage repaint; must be cheap when nothing changed. */
  update(state: ToolbarState): void;
  setWidth(value: number): void;
  /** Where the toolbar shows, in CSS pixels of the window; null while hidden. */
  box?(): Rect | null;
}

export interface ToolsE2eState {
  annotationCount: number;
  annotationKinds: string[];
  annotationTool: string;
  annotationWidth: number;
  selectedTextRotation: number | null;
  /** The selected text's rotation handle in CSS pixels of the window, or null. */
  selectedTextHandle: Point | null;
  canUndo: boolean;
  canRedo: boolean;
}

/** The annotation layer: shapes, drafts, style and undo, drawn relative to the selection's corner. */
export interface OverlayTools {
  /** The current tool; "select" leaves presses to the stage's selection gestures. */
  tool(): string;
  style(): { color: string; width: number; opacity: number };
  textEditorOpen(): boolean;
  /** A drawing gesture or a text rotation is in progress. */
  gestureActive(): boolean;
  polylineDraftOpen(): boolean;
  /** How many shapes the layer holds (drafts aside). */
  shapeCount(): number;
  canUndo(): boolean;
  canRedo(): boolean;

  commitTextEditor(): void;
  cancelTextEditor(): void;
  discardGesture(): void;
  finishPolylineDraft(): void;
  discardPolylineDraft(): void;
  /** Drops every shape, draft and the undo history (stepping to another history image). */
  clearAll(): void;

  /** Primary press with a selection (after the text editor was committed); true when a tool took it. */
  pointerDown(p: StagePointer, selection: Rect): boolean;
  pointerMove(p: StagePointer, selection: Rect): boolean;
  pointerUp(p: StagePointer, selection: Rect): boolean;
  /** A wheel turn with a selection; true when it changed the stroke width (default prevented). */
  wheel(deltaY: number, selection: Rect): boolean;
  /** The key rows of the tools: undo, redo, clear-annotations, width, commit-text. */
  key(action: KeyAction): void;

  /** Grows whenever anything the tools paint changes, so the stage repaints the selection. */
  contentVersion(): number;
  /**
   * Where, relative to the selection's corner, the painting changed since the last call (a stroke's newest
   * segment, say); null when unknown, which repaints the whole selection. Asked once per repaint.
   */
  dirtyArea?(): Rect | null;
  /**
   * Nothing would be painted into the output: no shape and no effect (drafts and handles show on the stage only).
   * Cheap; asked at each output.
   */
  paintsNothing(): boolean;
  /** The mosaic and blur areas, relative to the selection's corner. */
  effectAreas(): Rect[];
  /** Mosaic and blur onto the context's own pixels; (ox, oy) is where the selection's corner is. */
  paintEffects(ctx: CanvasRenderingContext2D, ox: number, oy: number): void;
  /**
   * Shapes, drafts and the text's rotation handle; the context is clipped to the selection and translated
   * to its corner. k sizes lines and handles drawn on the stage (1 in the output).
   */
  paintShapes(ctx: CanvasRenderingContext2D, selection: Rect, k: number, onStage: boolean): void;
  /** The probe of an output canvas: one pixel the annotations changed, or null. */
  pixelProbe(
    output: CanvasRenderingContext2D,
    selection: Rect,
    readPixel: (x: number, y: number) => RgbPixel | null,
  ): PixelProbe | null;
  /** The layer's part of the page's test record: published for the test driver, never read by the page. */
  e2eState(): ToolsE2eState;
}

export interface RgbPixel {
  r: number;
  g: number;
  b: number;
}

export type DetectionMode = "window" | "element" | "off";

export interface DetectionE2eState {
  highlightedElement: { controlType: string; name?: string } | null;
  trees: number;
}

/** Window and element detection: the highlight that a click turns into a selection. */
export interface OverlayDetection {
  mode(): DetectionMode;
  highlight(): Rect | null;
  /** Pointer move without a selection or a drag: update the highlight. */
  pointerMove(p: StagePointer): void;
  /**
   * Primary press without a selection. Answer true when a pending highlight now decides the release
   * (the stage still starts a "new" drag from the press point).
   */
  pointerDown(p: StagePointer): boolean;
  /**
   * The release of a press that had a pending highlight; `click`: the pointer never went past a click's reach.
   * The highlight's rectangle to select for a click, else null (the drag's own rectangle stays).
   */
  pendingReleased(click: boolean): Rect | null;
  /** The press on a highlight went past a click's reach: the pending highlight and the highlight go for good. */
  dropPending(): void;
  /** Drops the highlight shown under the pointer (any selection drag does). */
  clearHighlight(): void;
  /** Drops the highlight and the pending highlight (a selection, a history step). */
  clear(): void;
  cycleMode(backwards: boolean): void;
  cancelQuery(): void;
  /** The detection's part of the page's test record and diagnostics: never read to decide what to do. */
  e2eState(): DetectionE2eState;
}

export const NULL_TOOLBAR: OverlayToolbar = {
  show: () => undefined,
  hide: () => undefined,
  update: () => undefined,
  setWidth: () => undefined,
};

export function nullTools(): OverlayTools {
  return {
    tool: () => "select",
    style: () => ({ color: "#ff3b30", width: 4, opacity: 1 }),
    textEditorOpen: () => false,
    gestureActive: () => false,
    polylineDraftOpen: () => false,
    shapeCount: () => 0,
    canUndo: () => false,
    canRedo: () => false,
    commitTextEditor: () => undefined,
    cancelTextEditor: () => undefined,
    discardGesture: () => undefined,
    finishPolylineDraft: () => undefined,
    discardPolylineDraft: () => undefined,
    clearAll: () => undefined,
    pointerDown: () => false,
    pointerMove: () => false,
    pointerUp: () => false,
    wheel: () => false,
    key: () => undefined,
    contentVersion: () => 0,
    paintsNothing: () => true,
    effectAreas: () => [],
    paintEffects: () => undefined,
    paintShapes: () => undefined,
    pixelProbe: () => null,
    e2eState: () => ({
      annotationCount: 0,
      annotationKinds: [],
      annotationTool: "select",
      annotationWidth: 4,
      selectedTextRotation: null,
      selectedTextHandle: null,
      canUndo: false,
      canRedo: false,
    }),
  };
}

export function nullDetection(): OverlayDetection {
  return {
    mode: () => "off",
    highlight: () => null,
    pointerMove: () => undefined,
    pointerDown: () => false,
    pendingReleased: () => null,
    dropPending: () => undefined,
    clearHighlight: () => undefined,
    clear: () => undefined,
    cycleMode: () => undefined,
    cancelQuery: () => undefined,
    e2eState: () => ({ highlightedElement: null, trees: 0 }),
  };
}
