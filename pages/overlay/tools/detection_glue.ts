// Detection on the overlay: the highlight under the pointer (window or element), the element queries, the
// click probe and click-to-select.
import {
  coveringElements,
  detectWindowAt,
  ElementCache,
  nextDetectionMode,
  parseElementAnswer,
  pickElement,
  windowKey,
  type DetectionMode,
  type DPoint,
  type DRect,
  type UiElement,
} from "./detection";
import type { OverlaySnipApi } from "../../shared/bridge_objects";
import type { OverlayDetection as DetectionSeam, StagePointer } from "../seam";

/** What detection needs of the page's controller. */
export interface DetectionHost {
  readonly api: OverlaySnipApi;
  readonly displayId: number;
  readonly windowRects: readonly DRect[];
  hasSelection(): boolean;
  dragging(): boolean;
  lastMouse(): DPoint;
  mouseInside(): boolean;
  scheduleRedraw(): void;
  debugEvent(name: string, detail?: unknown): void;
  perfCount(name: string): void;
  perfStart(name: string): () => void;
}

interface Pending {
  rect: DRect;
  element: UiElement | undefined;
}

export class OverlayDetection implements DetectionSeam {
  m_mode: DetectionMode = "element";
  highlightRect: DRect | undefined;
  highlightedElement: UiElement | undefined;
  automationHighlightPoint: DPoint | undefined;
  private m_pending: Pending | undefined;
  readonly cache: ElementCache;

  constructor(
    private readonly m_host: DetectionHost,
    win: Window = window,
  ) {
    const mayShow = (): boolean => this.m_mode === "element" && !m_host.hasSelection() && !m_host.dragging();
    this.cache = new ElementCache({
      query: async (point) => parseElementAnswer(await m_host.api.listAutomationElements(m_host.displayId, point)),
      setTimer: (fn, ms) => win.setTimeout(fn, ms),
      clearTimer: (handle) => win.clearTimeout(handle as number),
      mayQuery: mayShow,
      pointer: () => m_host.lastMouse(),
      windows: () => m_host.windowRects,
      answered: () => {
        if (mayShow() && m_host.mouseInside()) {
          this.update(m_host.lastMouse());
          m_host.scheduleRedraw();
        }
      },
      debug: (name, detail) => m_host.debugEvent(name, detail),
      count: (name) => m_host.perfCount(name),
      timer: (name) => m_host.perfStart(name),
    });
  }

  mode(): DetectionMode {
    return this.m_mode;
  }

  highlight(): DRect | null {
    return this.highlightRect === undefined ? null : { ...this.highlightRect };
  }

  get pending(): boolean {
    return this.m_pending !== undefined;
  }

  clearHighlight(): void {
    this.highlightRect = undefined;
    this.highlightedElement = undefined;
    this.automationHighlightPoint = undefined;
  }

  clear(): void {
    this.clearHighlight();
    this.m_pending = undefined;
  }

  pointerMove(p: StagePointer): void {
    this.update(p.point);
  }

  /** The highlight at a physical point (no selection, no drag). */
  update(p: DPoint): void {
    if (this.m_host.hasSelection()) {
      this.clearHighlight();
      return;
    }
    if (this.m_mode !== "element") {
      this.highlightRect = detectWindowAt(this.m_host.windowRects, p, this.m_mode);
      this.highlightedElement = undefined;
      this.automationHighlightPoint = undefined;
      return;
    }
    const done = this.m_host.perfStart("pick-ms");
    const win = detectWindowAt(this.m_host.windowRects, p, "element");
    const key = windowKey(win);
    const list = this.cache.list(key);
    const picked = list === undefined ? undefined : pickElement(list, p);
    if (picked !== undefined) {
      this.highlightRect = { ...picked.rect };
      this.highlightedElement = picked;
      this.automationHighlightPoint = { ...p };
    } else {
      this.highlightRect = win === undefined ? undefined : { ...win };
      this.highlightedElement = undefined;
      this.automationHighlightPoint = undefined;
      if (list === undefined && !this.cache.failed.has(key)) this.cache.schedule(key);
    }
    done();
  }

  /**
   * A primary press without a selection: the click probe, then, on a highlight, the pending highlight that the
   * release decides. True when one is pending.
   */
  pointerDown(p: StagePointer): boolean {
    if (this.m_mode === "off") return false;
    this.clickProbe(p.point, p.button);
    if (this.highlightRect === undefined) return false;
    this.m_pending = { rect: { ...this.highlightRect }, element: this.highlightedElement };
    return true;
  }

  private clickProbe(p: DPoint, button: number): void {
    const key = windowKey(detectWindowAt(this.m_host.windowRects, p, "element"));
    const list = this.cache.list(key);
    const covering = list === undefined ? [] : coveringElements(list, p);
    this.m_host.debugEvent("automation-click-probe", {
      x: p.x,
      y: p.y,
      button,
      windowKey: key,
      hasWindow: key !== "none",
      treeCached: list !== undefined,
      treeFailed: this.cache.failed.has(key),
      dumpInFlight: this.cache.inFlight,
      coveringCount: covering.length,
      covering: covering
        .slice(0, 12)
        .map((e) => ({ x: e.rect.x, y: e.rect.y, w: e.rect.width, h: e.rect.height, t: e.controlType })),
    });
    if (list === undefined && !this.cache.failed.has(key)) this.cache.schedule(key);
  }

  dropPending(): void {
    if (this.m_pending === undefined) return;
    this.m_pending = undefined;
    this.clearHighlight();
  }

  /**
   * The release of a press made on a highlight: a click (the pointer stayed within a small wobble of the press)
   * selects the highlight; a drag keeps the drag's own rectangle (null).
   */
  pendingReleased(click: boolean): DRect | null {
    const pending = this.m_pending;
    this.m_pending = undefined;
    if (pending === undefined || !click) return null;
    if (pending.element !== undefined) {
      this.m_host.debugEvent("automation-element-selected", {
        controlType: pending.element.controlType,
        nameLength: (pending.element.name ?? "").length,
      });
    }
    this.clearHighlight();
    return { ...pending.rect };
  }

  /** Tab / Shift+Tab: the next mode, highlight recomputed at the pointer when it may show. */
  cycleMode(backwards: boolean): void {
    this.m_mode = nextDetectionMode(this.m_mode, backwards);
    this.m_host.debugEvent("detection-mode-changed", { mode: this.m_mode });
    this.clearHighlight();
    if (!this.m_host.hasSelection() && this.m_host.mouseInside()) this.update(this.m_host.lastMouse());
  }

  /** The pointer left the stage. */
  leave(): void {
    this.cache.cancel();
    this.clearHighlight();
  }

  cancelQuery(): void {
    this.cache.cancel();
  }

  e2eState(): { highlightedElement: { controlType: string; name?: string } | null; trees: number } {
    const e = this.highlightedElement;
    const element =
      e === undefined
        ? null
        : e.name === undefined
          ? { controlType: e.controlType }
          : { controlType: e.controlType, name: e.name };
    return { highlightedElement: element, trees: this.cache.trees.size };
  }
}
