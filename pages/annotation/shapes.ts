// Annotation shapes as plain values: records, style bounds, construction from a gesture, bounds and hit
// tests. Coordinates are pixels relative to the annotated image's top-left corner.

import type { Point, Rect } from "../shared/geometry";

export const MAIN_TOOLS = ["select", "rect", "ellipse", "arrow", "pen", "marker", "mosaic", "text"] as const;
export const MORE_TOOLS = ["line", "polyline", "blur", "eraser"] as const;
export type Tool = (typeof MAIN_TOOLS)[number] | (typeof MORE_TOOLS)[number];

export interface Style {
  color: string;
  width: number;
  opacity: number;
}

export const DEFAULT_STYLE: Readonly<Style> = { color: "#ff3b30", width: 4, opacity: 1 };
export const MIN_WIDTH = 1;
export const MAX_WIDTH = 32;

interface ShapeBase {
  id: string;
  color: string;
  width: number;
  opacity: number;
}

export interface BoxShape extends ShapeBase {
  kind: "rect" | "ellipse" | "mosaic" | "blur";
  rect: Rect;
}

export interface LineShape extends ShapeBase {
  kind: "line" | "arrow";
  start: Point;
  end: Point;
}

export interface PathShape extends ShapeBase {
  kind: "pen" | "marker" | "polyline";
  points: Point[];
}

export interface TextShape extends ShapeBase {
  kind: "text";
  rect: Rect;
  text: string;
  fontSize: number;
  rotation?: number;
}

export type Shape = BoxShape | LineShape | PathShape | TextShape;

/** Tools that draw by press, drag and release. */
export type DragTool = "rect" | "ellipse" | "line" | "arrow" | "pen" | "marker" | "mosaic" | "blur";
export const DRAG_TOOLS: readonly DragTool[] = ["rect", "ellipse", "line", "arrow", "pen", "marker", "mosaic", "blur"];

export function isDragTool(tool: Tool): tool is DragTool {
  return (DRAG_TOOLS as readonly string[]).includes(tool);
}

/** Marker strokes are translucent and wide; both fixed when the stroke starts. */
export const MARKER_OPACITY = 0.35;
export const markerWidth = (styleWidth: number): number => Math.max(8, 3 * styleWidth);

/** Distance from a text's centre to its rotation handle, and the press radius that grabs it. */
export const ROTATION_HANDLE_OFFSET = 24;
export const ROTATION_HANDLE_GRAB = 12;

export const textFontSize = (styleWidth: number): number => Math.max(16, 4 * styleWidth);
/** Line height of drawn text relative to its font size; the text editor uses the same. */
export const TEXT_LINE_HEIGHT = 1.25;

/** Rounds and clamps a stroke width to 1 … 32; anything that is not a finite number gives 4. */
export function normalizeWidth(value: unknown): number {
  const n = typeof value === "number" ? value : typeof value === "string" && value.trim() !== "" ? Number(value) : NaN;
  if (!Number.isFinite(n)) return DEFAULT_STYLE.width;
  return Math.min(MAX_WIDTH, Math.max(MIN_WIDTH, Math.round(n)));
}

/** Clamps an opacity to 0.1 … 1; anything that is not a finite number gives 1. */
export function normalizeOpacity(value: unknown): number {
  const n = typeof value === "number" ? value : typeof value === "string" && value.trim() !== "" ? Number(value) : NaN;
  if (!Number.isFinite(n)) return DEFAULT_STYLE.opacity;
  return Math.min(1, Math.max(0.1, n));
}

/** Accepts "#rrggbb" only; anything else keeps the previous colour. */
export function normalizeColor(value: unknown, previous: string): string {
  return typeof value === "string" && /^#[0-9a-fA-F]{6}$/.test(value) ? value.toLowerCase() : previous;
}

/** Ids "<prefix>" + a counter that grows for every record made, drafts included. */
export class ShapeIds {
  private m_next = 1;
  constructor(private readonly m_prefix: string = "shape-") {}
  next(): string {
    return `${this.m_prefix}${this.m_next++}`;
  }
}

export function cloneShape<T extends Shape>(shape: T): T {
  switch (shape.kind) {
    case "rect":
    case "ellipse":
    case "mosaic":
    case "blur":
      return { ...shape, rect: { ...shape.rect } };
    case "line":
    case "arrow":
      return { ...shape, start: { ...shape.start }, end: { ...shape.end } };
    case "pen":
    case "marker":
    case "polyline":
      return { ...shape, points: shape.points.map((p) => ({ ...p })) };
    case "text":
      return { ...shape, rect: { ...shape.rect } };
  }
}

/** A pointer position as an annotation point: relative to the selection and clamped into it. */
export function toAnnotationPoint(p: Point, selection: Rect): Point {
  return {
    x: Math.min(Math.max(p.x - selection.x, 0), selection.width),
    y: Math.min(Math.max(p.y - selection.y, 0), selection.height),
  };
}

/** The rectangle spanned by two points, normalised. */
export function spanRect(a: Point, b: Point): Rect {
  return { x: Math.min(a.x, b.x), y: Math.min(a.y, b.y), width: Math.abs(a.x - b.x), height: Math.abs(a.y - b.y) };
}

/** Shift constraint of a box: a square of the larger distance, towards the pointer (zero counts positive). */
export function squareFrom(anchor: Point, pointer: Point): Rect {
  const dx = pointer.x - anchor.x;
  const dy = pointer.y - anchor.y;
  const side = Math.max(Math.abs(dx), Math.abs(dy));
  const sx = dx < 0 ? -1 : 1;
  const sy = dy < 0 ? -1 : 1;
  return spanRect(anchor, { x: anchor.x + sx * side, y: anchor.y + sy * side });
}

/** Shift constraint of a line: same length, angle snapped to the nearest multiple of 45 degrees. */
export function snapAngle(anchor: Point, pointer: Point): Point {
  const dx = pointer.x - anchor.x;
  const dy = pointer.y - anchor.y;
  const length = Math.hypot(dx, dy);
  const step = Math.PI / 4;
  const angle = Math.round(Math.atan2(dy, dx) / step) * step;
  return { x: anchor.x + length * Math.cos(angle), y: anchor.y + length * Math.sin(angle) };
}

/** A new draft of a drag tool from the anchor to the pointer. */
export function makeDragShape(
  tool: DragTool,
  id: string,
  style: Style,
  anchor: Point,
  pointer: Point,
  shift = false,
): Shape {
  const base = { id, color: style.color, width: style.width, opacity: style.opacity };
  switch (tool) {
    case "rect":
    case "ellipse":
      return { ...base, kind: tool, rect: shift ? squareFrom(anchor, pointer) : spanRect(anchor, pointer) };
    case "mosaic":
    case "blur":
      return { ...base, kind: tool, rect: spanRect(anchor, pointer) };
    case "line":
    case "arrow":
      return { ...base, kind: tool, start: { ...anchor }, end: shift ? snapAngle(anchor, pointer) : { ...pointer } };
    case "pen":
      return { ...base, kind: "pen", points: [{ ...anchor }] };
    case "marker":
      return {
        ...base,
        kind: "marker",
        opacity: MARKER_OPACITY,
        width: markerWidth(style.width),
        points: [{ ...anchor }],
      };
  }
}

/** Rebuilds a draft after a pointer move: strokes grow by points at least 1 px apart, the rest re-span. */
export function extendDraft(draft: Shape, tool: DragTool, anchor: Point, pointer: Point, shift: boolean): Shape {
  if (draft.kind === "pen" || draft.kind === "marker") {
    const last = draft.points[draft.points.length - 1];
    if (last !== undefined && Math.hypot(pointer.x - last.x, pointer.y - last.y) < 1) return draft;
    return { ...draft, points: [...draft.points, { ...pointer }] };
  }
  const style = { color: draft.color, width: draft.width, opacity: draft.opacity };
  return makeDragShape(tool, draft.id, style, anchor, pointer, shift);
}

function pointsBounds(points: readonly Point[]): Rect {
  if (points.length === 0) return { x: 0, y: 0, width: 0, height: 0 };
  let minX = Infinity;
  let minY = Infinity;
  let maxX = -Infinity;
  let maxY = -Infinity;
  for (const p of points) {
    minX = Math.min(minX, p.x);
    minY = Math.min(minY, p.y);
    maxX = Math.max(maxX, p.x);
    maxY = Math.max(maxY, p.y);
  }
  return { x: minX, y: minY, width: maxX - minX, height: maxY - minY };
}

/** The shape's bounding box (texts unrotated). */
export function shapeBounds(shape: Shape): Rect {
  switch (shape.kind) {
    case "rect":
    case "ellipse":
    case "mosaic":
    case "blur":
    case "text":
      return spanRect(
        { x: shape.rect.x, y: shape.rect.y },
        { x: shape.rect.x + shape.rect.width, y: shape.rect.y + shape.rect.height },
      );
    case "line":
    case "arrow":
      return spanRect(shape.start, shape.end);
    case "pen":
    case "marker":
    case "polyline":
      return pointsBounds(shape.points);
  }
}

/** Whether a finished shape is worth keeping. */
export function isMeaningful(shape: Shape): boolean {
  switch (shape.kind) {
    case "pen":
    case "marker":
    case "polyline": {
      if (shape.points.length <= 1) return false;
      const b = pointsBounds(shape.points);
      return b.width >= 2 || b.height >= 2;
    }
    case "line":
    case "arrow":
      return Math.hypot(shape.end.x - shape.start.x, shape.end.y - shape.start.y) >= 2;
    case "rect":
    case "ellipse":
    case "mosaic":
    case "blur":
      return Math.abs(shape.rect.width) >= 2 && Math.abs(shape.rect.height) >= 2;
    case "text":
      return shape.text.trim() !== "";
  }
}

/** A finished polyline draft: points closer than 1 px to the draft's own previous point are dropped. */
export function finishPolyline(draft: PathShape): PathShape {
  const kept: Point[] = [];
  draft.points.forEach((p, i) => {
    const prev = i > 0 ? draft.points[i - 1] : undefined;
    if (prev === undefined || Math.hypot(p.x - prev.x, p.y - prev.y) >= 1) kept.push({ ...p });
  });
  return { ...draft, points: kept };
}

export function containsPoint(box: Rect, p: Point, grow = 0): boolean {
  return (
    p.x >= box.x - grow && p.x <= box.x + box.width + grow && p.y >= box.y - grow && p.y <= box.y + box.height + grow
  );
}

/** The eraser's pick: the topmost shape whose bounds, grown by `grow` on every side, contain p. */
export function eraserHit(shapes: readonly Shape[], p: Point, grow: number): Shape | undefined {
  for (let i = shapes.length - 1; i >= 0; i -= 1) {
    const shape = shapes[i];
    if (shape !== undefined && containsPoint(shapeBounds(shape), p, grow)) return shape;
  }
  return undefined;
}

/** How far the overlay's eraser reaches beyond a shape's bounds. */
export const eraserReach = (styleWidth: number): number => Math.max(6, 1.5 * styleWidth);

/** The topmost text whose unrotated rectangle (edges included) contains p. */
export function textHit(shapes: readonly Shape[], p: Point): TextShape | undefined {
  for (let i = shapes.length - 1; i >= 0; i -= 1) {
    const shape = shapes[i];
    if (shape !== undefined && shape.kind === "text" && containsPoint(shape.rect, p)) return shape;
  }
  return undefined;
}

export function textCenter(shape: TextShape): Point {
  return { x: shape.rect.x + shape.rect.width / 2, y: shape.rect.y + shape.rect.height / 2 };
}

/** The rotation handle: ROTATION_HANDLE_OFFSET from the centre towards the text's top. */
export function rotationHandle(shape: TextShape): Point {
  const c = textCenter(shape);
  const r = ((shape.rotation ?? 0) * Math.PI) / 180;
  return { x: c.x + Math.sin(r) * ROTATION_HANDLE_OFFSET, y: c.y - Math.cos(r) * ROTATION_HANDLE_OFFSET };
}

export function onRotationHandle(shape: TextShape, p: Point): boolean {
  const h = rotationHandle(shape);
  return Math.hypot(p.x - h.x, p.y - h.y) <= ROTATION_HANDLE_GRAB;
}

/** Angle of p around c in degrees. */
export function angleAround(c: Point, p: Point): number {
  return (Math.atan2(p.y - c.y, p.x - c.x) * 180) / Math.PI;
}

/** A rotation normalised into [0, 360). */
export function normalizeRotation(degrees: number): number {
  const r = degrees % 360;
  return r < 0 ? r + 360 : r === 0 ? 0 : r;
}

/** The point of a shape whose pixel tells whether the annotation changed the output. */
export function probePoint(shape: Shape): Point {
  switch (shape.kind) {
    case "rect":
    case "mosaic":
    case "blur":
      return { x: shape.rect.x + shape.rect.width / 2, y: shape.rect.y };
    case "ellipse":
      return { x: shape.rect.x + shape.rect.width, y: shape.rect.y + shape.rect.height / 2 };
    case "line":
    case "arrow":
      return { x: (shape.start.x + shape.end.x) / 2, y: (shape.start.y + shape.end.y) / 2 };
    case "pen":
    case "marker":
    case "polyline": {
      const last = shape.points[shape.points.length - 1];
      return last === undefined ? { x: 0, y: 0 } : { ...last };
    }
    case "text":
      return { x: shape.rect.x + 2, y: shape.rect.y + shape.fontSize / 2 };
  }
}

/** The lines of a text as typed; Windows and old Mac line ends count as one break. */
export function textLines(text: string): string[] {
  return text.replace(/\r\n?/g, "\n").split("\n");
}
