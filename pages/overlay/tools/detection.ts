// Window and element detection without the DOM: the window hit test, the element pick rule, and the element
// query's debounce, single flight and per-window cache. Timers and the native query come in through a port.

export interface DRect {
  x: number;
  y: number;
  width: number;
  height: number;
}

export interface DPoint {
  x: number;
  y: number;
}

export interface UiElement {
  rect: DRect;
  controlType: string;
  name?: string;
}

export type DetectionMode = "window" | "element" | "off";
export const DETECTION_MODES: readonly DetectionMode[] = ["window", "element", "off"];

export function nextDetectionMode(mode: DetectionMode, backwards: boolean): DetectionMode {
  const i = DETECTION_MODES.indexOf(mode);
  const n = DETECTION_MODES.length;
  return DETECTION_MODES[(i + (backwards ? n - 1 : 1)) % n] as DetectionMode;
}

/** Half-open containment: x ≤ p.x < x + width, y ≤ p.y < y + height. */
export function rectContains(r: DRect, p: DPoint): boolean {
  return p.x >= r.x && p.x < r.x + r.width && p.y >= r.y && p.y < r.y + r.height;
}

/** The smallest window containing p (the earlier one between equal areas); none in mode "off". */
export function detectWindowAt(windows: readonly DRect[], p: DPoint, mode: DetectionMode): DRect | undefined {
  if (mode === "off") return undefined;
  let best: DRect | undefined;
  for (const w of windows) {
    if (!rectContains(w, p)) continue;
    if (best === undefined || w.width * w.height < best.width * best.height) best = w;
  }
  return best;
}

export function windowKey(window: DRect | undefined): string {
  return window === undefined ? "none" : [window.x, window.y, window.width, window.height].join(",");
}

const CLIMB = new Set(["Text", "Group"]);
const CONTAINER = new Set(["Window", "Pane", "Document"]);
const ICON = "Image";

/** Elements containing p, smallest area first; equal areas keep their list order. */
export function coveringElements(list: readonly UiElement[], p: DPoint): UiElement[] {
  return list
    .map((element, index) => ({ element, index }))
    .filter(({ element }) => rectContains(element.rect, p))
    .sort(
      (a, b) =>
        a.element.rect.width * a.element.rect.height - b.element.rect.width * b.element.rect.height ||
        a.index - b.index,
    )
    .map(({ element }) => element);
}

/** The element to highlight at p: the smallest cover, lifted off small icons and bare text (see the rules). */
export function pickElement(list: readonly UiElement[], p: DPoint): UiElement | undefined {
  const sorted = coveringElements(list, p);
  const smallest = sorted[0];
  if (smallest === undefined) return undefined;
  const second = sorted[1];
  if (
    smallest.controlType === ICON &&
    second !== undefined &&
    !CLIMB.has(second.controlType) &&
    !CONTAINER.has(second.controlType) &&
    smallest.rect.width <= 32 &&
    smallest.rect.height <= 32
  ) {
    return second;
  }
  let current = smallest;
  for (let i = 1; i < sorted.length && CLIMB.has(current.controlType); i += 1) {
    const next = sorted[i] as UiElement;
    if (CONTAINER.has(next.controlType)) break;
    if (!CLIMB.has(next.controlType)) return next;
    if (next.rect.width > 4 * current.rect.width || next.rect.height > 4 * current.rect.height) break;
    current = next;
  }
  return current;
}

/** What the element query answers. */
export interface ElementAnswer {
  ok: boolean;
  elements?: UiElement[];
  reason?: string;
}

export interface DetectionPort {
  /** The element query for a point in physical pixels of the display. */
  query(point: DPoint): Promise<ElementAnswer>;
  setTimer(fn: () => void, ms: number): unknown;
  clearTimer(handle: unknown): void;
  /** Whether a scheduled query may still run: mode "element", no selection, no drag. */
  mayQuery(): boolean;
  /** The pointer's current position (physical pixels), read when the debounce fires. */
  pointer(): DPoint;
  windows(): readonly DRect[];
  /** A query answered: refresh the highlight when the page still wants one. */
  answered(key: string): void;
  debug(name: string, detail?: unknown): void;
  count(counter: string): void;
  timer(counter: string): () => void;
}

export const DUMP_DEBOUNCE_MS = 150;
export const DROPPED_COUNTER = "dump-dropped";

/**
 * The element cache and its query discipline: one query at a time, a 150 ms debounce per window key, failed
 * windows never asked again. An answer is stored under the key of the point that was actually asked, which is
 * read when the debounce fires, so a pointer that moved to another window meanwhile never files that window's
 * elements under the first window's key.
 */
export class ElementCache {
  readonly trees = new Map<string, UiElement[]>();
  readonly failed = new Set<string>();
  private m_inFlight = false;
  private m_pendingKey: string | undefined;
  private m_timer: unknown;

  constructor(private readonly m_port: DetectionPort) {}

  get inFlight(): boolean {
    return this.m_inFlight;
  }

  get pendingKey(): string | undefined {
    return this.m_pendingKey;
  }

  list(key: string): UiElement[] | undefined {
    return this.trees.get(key);
  }

  /** Schedules a query for a window key; the same key already scheduled keeps its timer. */
  schedule(key: string): void {
    if (this.m_pendingKey === key) return;
    this.cancel();
    this.m_pendingKey = key;
    this.m_timer = this.m_port.setTimer(() => this.fire(), DUMP_DEBOUNCE_MS);
  }

  cancel(): void {
    if (this.m_timer !== undefined) this.m_port.clearTimer(this.m_timer);
    this.m_timer = undefined;
    this.m_pendingKey = undefined;
  }

  private fire(): void {
    this.m_timer = undefined;
    this.m_pendingKey = undefined;
    if (!this.m_port.mayQuery()) return;
    const point = this.m_port.pointer();
    const key = windowKey(detectWindowAt(this.m_port.windows(), point, "element"));
    if (this.trees.has(key)) return;
    void this.request(key, point);
  }

  /** One element query for a key at a point; dropped while another runs, skipped for failed keys. */
  async request(key: string, point: DPoint): Promise<void> {
    if (this.m_inFlight) {
      this.m_port.count(DROPPED_COUNTER);
      return;
    }
    if (this.failed.has(key)) return;
    this.m_inFlight = true;
    this.m_port.count("dump-request");
    const done = this.m_port.timer("dump-ms");
    let answer: ElementAnswer;
    try {
      answer = await this.m_port.query({ x: point.x, y: point.y });
    } catch {
      answer = { ok: false, reason: "ipc-failed" };
    }
    done();
    this.m_inFlight = false;
    if (answer.ok && Array.isArray(answer.elements)) {
      this.trees.set(key, answer.elements);
      this.m_port.answered(key);
    } else {
      this.failed.add(key);
      this.m_port.debug("automation-element-fallback", { reason: answer.reason ?? (answer.ok ? "bad-answer" : "") });
    }
  }
}

/** Reads a query answer defensively: only well-formed elements are kept. */
export function parseElementAnswer(value: unknown): ElementAnswer {
  if (value === null || typeof value !== "object") return { ok: false, reason: "bad-answer" };
  const v = value as { ok?: unknown; elements?: unknown; reason?: unknown };
  const reason = typeof v.reason === "string" ? v.reason : undefined;
  if (v.ok !== true) return reason === undefined ? { ok: false } : { ok: false, reason };
  const elements: UiElement[] = [];
  if (Array.isArray(v.elements)) {
    for (const item of v.elements) {
      if (item === null || typeof item !== "object") continue;
      const e = item as { rect?: unknown; controlType?: unknown; name?: unknown };
      const r = parseRect(e.rect);
      if (r === undefined) continue;
      const element: UiElement = { rect: r, controlType: typeof e.controlType === "string" ? e.controlType : "" };
      if (typeof e.name === "string") element.name = e.name;
      elements.push(element);
    }
  }
  return { ok: true, elements };
}

export function parseRect(value: unknown): DRect | undefined {
  if (Array.isArray(value) && value.length === 4 && value.every((n) => typeof n === "number" && Number.isFinite(n))) {
    const [x, y, width, height] = value as [number, number, number, number];
    return { x, y, width, height };
  }
  if (value === null || typeof value !== "object") return undefined;
  const r = value as Record<string, unknown>;
  const nums = [r.x, r.y, r.width, r.height];
  if (!nums.every((n) => typeof n === "number" && Number.isFinite(n))) return undefined;
  return { x: r.x as number, y: r.y as number, width: r.width as number, height: r.height as number };
}
