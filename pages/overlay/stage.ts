// Painting of the stage canvas. A repaint touches only the damaged areas (see damage.ts): inside them it
// redraws the frozen image, the tools' pixel effects, the dim, the outline, the size badge, the shapes,
// the captured pointer and the magnifier, in that order, so every layer stays correct without the whole
// frozen image being drawn again for a pointer move.
import { drawMagnifier, magnifierBounds, type MagnifierLayout } from "../magnifier/magnifier";
import { sourcePixelAt, zoomSource } from "../magnifier/magnifier_layout";
import { coalesce, disjointPixels, sceneDamage, withEffectAreas, type SceneBoxes } from "./damage";
import { badgeBox, badgeText, borderBands, intersectRect, surroundRects, type BadgeBox } from "./geometry";
import type { Point, Rect } from "../shared/geometry";
import { drawCapturedPointer, pointerSize } from "./output";
import type { OverlayTools } from "./seam";

export const DIM = "rgba(0, 0, 0, 0.5)";
export const SELECTION_BORDER = "#4a9eff";
export const HIGHLIGHT_BORDER = "#00d0ff";
const BADGE_FONT = "system-ui, sans-serif";

export interface StageScene {
  imageVersion: number;
  selection: Rect | null;
  highlight: Rect | null;
  /** The captured pointer's tip when it is drawn. */
  pointer: Point | null;
  magnifier: MagnifierLayout | null;
  /** The toolbar's and the key-hints panel's boxes in stage pixels while they show: the size badge keeps clear. */
  avoid?: readonly Rect[];
}

export interface StageSource {
  /** The current image at its natural size. */
  canvas: CanvasImageSource;
  sx: number;
  sy: number;
}

/** The tools' changed area in stage pixels, cut to the selection (an empty rectangle when nothing shows). */
function toolsDirty(tools: OverlayTools, selection: Rect): Rect | null {
  const area = tools.dirtyArea?.() ?? null;
  if (area === null) return null;
  const moved = { x: area.x + selection.x, y: area.y + selection.y, width: area.width, height: area.height };
  return intersectRect(moved, selection) ?? { x: selection.x, y: selection.y, width: 0, height: 0 };
}

function paintsAnything(tools: OverlayTools): boolean {
  return tools.shapeCount() > 0 || tools.gestureActive() || tools.polylineDraftOpen();
}

/** Paints one stage canvas of W × H physical pixels. Page thread only. */
export class StagePainter {
  private m_last: SceneBoxes | null = null;
  private m_badgeWidths = new Map<string, number>();

  constructor(
    private readonly m_ctx: CanvasRenderingContext2D,
    private readonly m_W: number,
    private readonly m_H: number,
    /** The average CSS-to-physical scale: sizes lines and labels. */
    private m_k: number,
    /** kx + ky, for the captured pointer's size. */
    private m_kSum: number,
    private readonly m_tools: () => OverlayTools,
  ) {}

  /** New window scales (the window was resized): outlines, badges and the pointer change size. */
  setScale(k: number, kSum: number): void {
    if (k === this.m_k && kSum === this.m_kSum) return;
    this.m_k = k;
    this.m_kSum = kSum;
    this.m_last = null;
  }

  /** Forgets what was painted: the next paint covers the whole stage. */
  invalidate(): void {
    this.m_last = null;
  }

  /** The area painted by the last repaint (for tests and diagnostics). */
  lastDamage: Rect[] = [];

  paint(scene: StageScene, source: StageSource): void {
    const ctx = this.m_ctx;
    const W = this.m_W;
    const H = this.m_H;
    const tools = this.m_tools();
    const selection = scene.selection;
    const clear = selection ?? scene.highlight;
    const border = Math.max(1, this.m_k);
    const badge = clear === null ? null : this.badgeFor(clear, scene.avoid ?? []);
    const pointerBox = scene.pointer === null ? null : this.pointerBounds(scene.pointer);
    const boxes: SceneBoxes = {
      imageVersion: scene.imageVersion,
      clear,
      clearKind: selection !== null ? "selection" : clear !== null ? "highlight" : "none",
      border,
      badge: badge === null ? null : { x: badge.x, y: badge.y, width: badge.width, height: badge.height },
      badgeText: clear === null ? "" : badgeText(clear),
      magnifier: scene.magnifier === null ? null : magnifierBounds(scene.magnifier),
      pointer: pointerBox,
      tools: selection,
      // Without shapes or drafts the layer paints nothing: a moved selection then damages only its edges.
      toolsVersion: selection === null || !paintsAnything(tools) ? 0 : Math.max(1, tools.contentVersion()),
      toolsDirty: selection === null ? null : toolsDirty(tools, selection),
    };
    const effects =
      selection === null
        ? []
        : tools
            .effectAreas()
            .map((a) => intersectRect({ ...a, x: a.x + selection.x, y: a.y + selection.y }, selection))
            .filter((a): a is Rect => a !== null);
    const raw = sceneDamage(this.m_last, boxes, W, H);
    this.m_last = boxes;
    if (raw.length === 0) {
      this.lastDamage = [];
      return;
    }
    const damage = coalesce(disjointPixels(withEffectAreas(raw, effects), W, H), W, H);
    const pieces = damage.length === 1 ? damage : disjointPixels(damage, W, H);
    this.lastDamage = pieces;

    // The image, the dim and the outline are drawn piece by piece into exact rectangles. Everything else is
    // clipped to the pieces it meets only: one clip over all pieces would span the whole selection and cost a
    // clip mask of that size on every frame.
    // 1. The frozen image.
    ctx.save();
    ctx.imageSmoothingEnabled = !(source.sx === 1 && source.sy === 1);
    for (const r of pieces) {
      ctx.drawImage(
        source.canvas,
        r.x / source.sx,
        r.y / source.sy,
        r.width / source.sx,
        r.height / source.sy,
        r.x,
        r.y,
        r.width,
        r.height,
      );
    }
    ctx.restore();
    // 2. Mosaic and blur read the undimmed image (only inside damaged pieces: blur is not idempotent).
    if (selection !== null && effects.length > 0) {
      this.clipped(pieces, selection, () => tools.paintEffects(ctx, selection.x, selection.y));
    }

    // 3. Dim around the clear area and outline it.
    ctx.fillStyle = DIM;
    this.fillWithin(clear === null ? [{ x: 0, y: 0, width: W, height: H }] : surroundRects(clear, W, H), pieces);
    if (clear !== null) {
      ctx.fillStyle = selection !== null ? SELECTION_BORDER : HIGHLIGHT_BORDER;
      this.fillWithin(borderBands(clear, border), pieces);
      if (badge !== null && boxes.badge !== null) this.clipped(pieces, boxes.badge, () => this.drawBadge(badge, clear));
    }

    // 4. The annotation layer inside the selection.
    if (selection !== null && boxes.toolsVersion > 0) {
      this.clipped(pieces, selection, () => {
        ctx.translate(selection.x, selection.y);
        tools.paintShapes(ctx, selection, this.m_k, true);
      });
    }

    // 5. The captured pointer, 6. the magnifier.
    if (scene.pointer !== null && pointerBox !== null) {
      const tip = scene.pointer;
      this.clipped(pieces, pointerBox, () => drawCapturedPointer(ctx, tip.x, tip.y, this.m_kSum));
    }
    const magnifier = scene.magnifier;
    if (magnifier !== null && boxes.magnifier !== null) {
      this.clipped(pieces, boxes.magnifier, () =>
        drawMagnifier(
          ctx,
          source.canvas,
          magnifier,
          zoomSource(sourcePixelAt(magnifier.px, magnifier.py, source.sx, source.sy)),
        ),
      );
    }
  }

  /** Runs draw clipped to the parts of the pieces inside bounds; not at all when none is. */
  private clipped(pieces: readonly Rect[], bounds: Rect, draw: () => void): void {
    const parts = pieces.map((r) => intersectRect(r, bounds)).filter((r): r is Rect => r !== null);
    if (parts.length === 0) return;
    const ctx = this.m_ctx;
    ctx.save();
    ctx.beginPath();
    for (const r of parts) ctx.rect(r.x, r.y, r.width, r.height);
    ctx.clip();
    draw();
    ctx.restore();
  }

  /** Fills each area only where it meets a damaged piece (pieces are disjoint: nothing is filled twice). */
  private fillWithin(areas: readonly Rect[], pieces: readonly Rect[]): void {
    for (const area of areas) {
      for (const piece of pieces) {
        const part = intersectRect(area, piece);
        if (part !== null) this.m_ctx.fillRect(part.x, part.y, part.width, part.height);
      }
    }
  }

  private pointerBounds(tip: Point): Rect {
    const s = pointerSize(this.m_kSum);
    const pad = Math.max(1, s / 7) + 2;
    return { x: tip.x - pad, y: tip.y - pad, width: 0.85 * s + 2 * pad, height: 1.08 * s + 2 * pad };
  }

  private badgeFor(r: Rect, avoid: readonly Rect[]): BadgeBox {
    const text = badgeText(r);
    const fontSize = 12 * this.m_k;
    const key = `${fontSize}|${text}`;
    let width = this.m_badgeWidths.get(key);
    if (width === undefined) {
      this.m_ctx.save();
      this.m_ctx.font = `${fontSize}px ${BADGE_FONT}`;
      width = this.m_ctx.measureText(text).width;
      this.m_ctx.restore();
      if (this.m_badgeWidths.size > 512) this.m_badgeWidths.clear();
      this.m_badgeWidths.set(key, width);
    }
    const box = badgeBox(r, width, this.m_k, this.m_W, avoid, this.m_H);
    return box;
  }

  private drawBadge(box: BadgeBox, r: Rect): void {
    const ctx = this.m_ctx;
    ctx.save();
    ctx.beginPath();
    ctx.roundRect(box.x, box.y, box.width, box.height, box.radius);
    ctx.fillStyle = "rgba(0, 0, 0, 0.75)";
    ctx.fill();
    ctx.fillStyle = "#ffffff";
    ctx.font = `${box.fontSize}px ${BADGE_FONT}`;
    ctx.textBaseline = "top";
    ctx.fillText(badgeText(r), box.textX, box.textY);
    ctx.restore();
  }
}
