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
import type { OverlayHost } from "./host";

interface Pending {
  rect: DRect;
  element: UiElement | undefined;
  press: DPoint;
}

export class OverlayDetection {
  mode: DetectionMode = "element";
  highlight: DRect | undefined;
  highlightedElement: UiElement | undefined;
  automationHighlightPoint: DPoint | undefined;
  private m_pending: Pending | undefined;
  readonly cache: ElementCache;

  constructor(private readonly m_host: OverlayHost, win: Window = window) {
    this.cache = new ElementCache({
      query: async (point) => parseElementAnswer(await m_host.api.listAutomationElements(m_host.displayId, point)),
      setTimer: (fn, ms) => win.setTimeout(fn, ms),
      clearTimer: (handle) => win.clearTimeout(handle as number),
      mayQuery: () => this.mode === "element" && m_host.selection() === null && !m_host.dragging(),
      pointer: () => m_host.lastMouse(),
      windows: () => m_host.windowRects,
      answered: () => {
        if (this.mode === "element" && m_host.selection() === null && !m_host.dragging() && m_host.mouseInside()) {
          this.updateHighlight(m_host.lastMouse());
          m_host.scheduleRedraw();
        }
      },
      debug: (name, detail) => m_host.debugEvent(name, detail),
      count: (name) => m_host.perfCount(name),
      timer: (name) => m_host.perfStart(name),
    });
  }

  get pending(): boolean {
    return this.m_pending !== undefined;
  }

  get treeCount(): number {
    return this.cache.trees.size;
  }

  clearHighlight(): void {
    this.highlight = undefined;
    this.highlightedElement = undefined;
    this.automationHighlightPoint = undefined;
  }

  /** The highlight after a pointer move without a drag. */
  updateHighlight(p: DPoint): void {
    if (this.m_host.selection() !== null) {
      this.clearHighlight();
      return;
    }
    if (this.mode !== "element") {
      this.highlight = detectWindowAt(this.m_host.windowRects, p, this.mode);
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
      this.highlight = { ...picked.rect };
      this.highlightedElement = picked;
      this.automationHighlightPoint = { ...p };
    } else {
      this.highlight = win === undefined ? undefined : { ...win };
      this.highlightedElement = undefined;
      this.automationHighlightPoint = undefined;
      if (list === undefined && !this.cache.failed.has(key)) this.cache.schedule(key);
    }
    done();
  }

  /** The diagnostic probe of a primary press without a selection; schedules a query for an unknown window. */
  clickProbe(p: DPoint, button: number): void {
    if (this.mode === "off") return;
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
      covering: covering.slice(0, 12).map((e) => ({ x: e.rect.x, y: e.rect.y, w: e.rect.width, h: e.rect.height, t: e.controlType })),
    });
    if (list === undefined && !this.cache.failed.has(key)) this.cache.schedule(key);
  }

  /** A press on a highlight without a selection: remember it until the release decides. */
  beginPending(press: DPoint): boolean {
    if (this.highlight === undefined) return false;
    this.m_pending = { rect: { ...this.highlight }, element: this.highlightedElement, press: { ...press } };
    return true;
  }

  /** A move while a highlight press is pending: true while it stays within 8k of the press (absorbed). */
  pendingMove(p: DPoint): boolean {
    const pending = this.m_pending;
    if (pending === undefined) return false;
    if (Math.hypot(p.x - pending.press.x, p.y - pending.press.y) <= 8 * this.m_host.k) return true;
    this.m_pending = undefined;
    this.clearHighlight();
    return false;
  }

  /** Release while pending: the highlight becomes the selection. Answers false when nothing was pending. */
  pendingRelease(): boolean {
    const pending = this.m_pending;
    if (pending === undefined) return false;
    this.m_pending = undefined;
    this.m_host.setSelection({ ...pending.rect });
    if (pending.element !== undefined) {
      this.m_host.debugEvent("automation-element-selected", {
        controlType: pending.element.controlType,
        nameLength: (pending.element.name ?? "").length,
      });
    }
    this.clearHighlight();
    return true;
  }

  dropPending(): void {
    this.m_pending = undefined;
  }

  /** Tab / Shift+Tab: the next mode, highlight recomputed at the pointer when it may show. */
  cycleMode(backwards: boolean): void {
    this.mode = nextDetectionMode(this.mode, backwards);
    this.m_host.debugEvent("detection-mode-changed", { mode: this.mode });
    this.clearHighlight();
    if (this.m_host.selection() === null && this.m_host.mouseInside()) this.updateHighlight(this.m_host.lastMouse());
  }

  /** The pointer left the stage. */
  leave(): void {
    this.cache.cancel();
    this.clearHighlight();
  }

  cancelScheduled(): void {
    this.cache.cancel();
  }

  /** The highlighted element for the test state: {controlType, name?} or null. */
  elementState(): { controlType: string; name?: string } | null {
    const e = this.highlightedElement;
    if (e === undefined) return null;
    return e.name === undefined ? { controlType: e.controlType } : { controlType: e.controlType, name: e.name };
  }
}
