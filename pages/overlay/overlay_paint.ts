// The overlay's repaints: the scene the stage painter draws (selection, highlight, captured pointer, magnifier,
// what the size badge keeps clear of), the toolbar's state pushed when it changed, the coalescing of pointer moves
// into one repaint a frame, and the test record published after each repaint. Page thread only.
import { layoutMagnifier, type MagnifierLayout } from "../magnifier/magnifier";
import type { Rect } from "../shared/geometry";
import type { SnipOverlay } from "./overlay";
import type { ToolbarState } from "./seam";
import { StagePainter } from "./stage";
import { publishTestRecord } from "./test_record";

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

export class OverlayRepaint {
  private readonly m_painter: StagePainter;
  private readonly m_magnifierHints: readonly [string, string];
  private m_frameRequest: number | null = null;
  private m_lastFrameAt: number | null = null;
  /** The key-hints panel's box in CSS pixels once it shows; null when there is none. */
  private m_hintsBox: Rect | null | undefined = undefined;
  private m_toolbarState: ToolbarState | null = null;

  constructor(
    private readonly m_overlay: SnipOverlay,
    private readonly m_ctx: CanvasRenderingContext2D,
    private readonly m_win: Window,
  ) {
    const o = m_overlay;
    const hints = o.strings.hints.rows;
    const hint = (keys: string): string => {
      const row = hints.find((r) => r.keys === keys);
      return row === undefined ? keys : `${row.keys}: ${row.action}`;
    };
    this.m_magnifierHints = [hint("C"), hint("Shift")];
    this.m_painter = new StagePainter(m_ctx, o.W, o.H, o.scales.k, o.scales.kx + o.scales.ky, () => o.tools);
  }

  /** New window scales: outlines, badges and the pointer change size. */
  setScale(k: number, kSum: number): void {
    this.m_painter.setScale(k, kSum);
  }

  /** A new toolbar gets the whole state at the next repaint. */
  forgetToolbar(): void {
    this.m_toolbarState = null;
  }

  /** Repaints now (clicks and keys). */
  redraw(): void {
    const o = this.m_overlay;
    const done = o.perf.start("redraw-ms");
    const style = o.tools.style();
    const toolbarState: ToolbarState = {
      tool: o.tools.tool(),
      color: style.color,
      width: style.width,
      opacity: style.opacity,
      canUndo: o.tools.canUndo(),
      canRedo: o.tools.canRedo(),
      frameOn: o.frameOn,
    };
    // A pointer move rarely changes the toolbar: push only what differs from the last push.
    if (!sameToolbarState(this.m_toolbarState, toolbarState)) {
      this.m_toolbarState = toolbarState;
      o.toolbar.update(toolbarState);
    }
    this.m_painter.paint(
      {
        imageVersion: o.source.version,
        selection: o.rect,
        highlight: o.rect === null ? o.detection.highlight() : null,
        pointer: o.capturedPointer(),
        magnifier: this.magnifierLayout(),
        avoid: this.badgeObstacles(),
      },
      { canvas: o.source.canvas, sx: o.scales.sx, sy: o.scales.sy },
    );
    publishTestRecord(this.m_win, {
      state: o.state,
      frozen: o.frozen,
      tools: o.tools,
      detection: o.detection,
      magnifierVisible: o.magnifierVisible(),
      scales: o.scales,
    });
    done();
  }

  /** Asks for one coalesced repaint on the next animation frame (pointer moves). */
  schedule(): void {
    const perf = this.m_overlay.perf;
    perf.count("redraw-scheduled");
    if (this.m_frameRequest !== null) return;
    const run = (): void => {
      this.m_frameRequest = null;
      const now = performance.now();
      if (this.m_lastFrameAt !== null) perf.record("frame-gap-ms", now - this.m_lastFrameAt);
      this.m_lastFrameAt = now;
      this.redraw();
    };
    if (typeof this.m_win.requestAnimationFrame === "function") {
      this.m_frameRequest = this.m_win.requestAnimationFrame(run);
    } else {
      this.m_frameRequest = this.m_win.setTimeout(run, 16);
    }
  }

  private magnifierLayout(): MagnifierLayout | null {
    const o = this.m_overlay;
    const mouse = o.lastMouse;
    if (!o.magnifierVisible() || mouse.x < 0) return null;
    return layoutMagnifier(this.m_ctx, {
      x: mouse.x,
      y: mouse.y,
      stageWidth: o.W,
      stageHeight: o.H,
      format: o.magnifier.format,
      pixel: o.readPixel(mouse.x, mouse.y),
      hints: this.m_magnifierHints,
    });
  }

  /**
   * What the size badge must not hide under, in physical pixels (the stage's corner is the window's): the toolbar
   * while it shows, and the key-hints panel, fixed in its corner for the session once shown.
   */
  private badgeObstacles(): Rect[] {
    const { kx, ky } = this.m_overlay.scales;
    const onStage = (box: Rect): Rect => ({
      x: box.x * kx,
      y: box.y * ky,
      width: box.width * kx,
      height: box.height * ky,
    });
    const obstacles: Rect[] = [];
    const toolbar = this.m_overlay.toolbar.box?.() ?? null;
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
}
