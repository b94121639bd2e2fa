import { describe, expect, it } from "vitest";
import {
  detectWindowAt,
  ElementCache,
  nextDetectionMode,
  parseElementAnswer,
  pickElement,
  windowKey,
  type DetectionPort,
  type DPoint,
  type DRect,
  type ElementAnswer,
  type UiElement,
} from "./detection";

const r = (x: number, y: number, width: number, height: number): DRect => ({ x, y, width, height });
const el = (controlType: string, rect: DRect): UiElement => ({ controlType, rect });

describe("window hit test", () => {
  const windows = [
    r(0, 0, 800, 600),
    r(100, 100, 200, 200),
    r(150, 150, 100, 100),
    r(900, 0, 100, 100),
    r(900, 0, 100, 100),
  ];
  it.each([
    ["the smallest containing window", { x: 160, y: 160 }, "element", windows[2]],
    ["a larger one around", { x: 110, y: 110 }, "window", windows[1]],
    ["right edge excluded", { x: 300, y: 150 }, "window", windows[0]],
    ["left edge included", { x: 100, y: 150 }, "window", windows[1]],
    ["equal areas: the earlier", { x: 950, y: 50 }, "window", windows[3]],
    ["nothing", { x: 2000, y: 50 }, "window", undefined],
    ["mode off", { x: 160, y: 160 }, "off", undefined],
  ] as const)("%s", (_name, p, mode, expected) => {
    expect(detectWindowAt(windows, p, mode)).toBe(expected);
  });

  it("keys by the rectangle's numbers, or none", () => {
    expect(windowKey(r(1, 2, 3, 4))).toBe("1,2,3,4");
    expect(windowKey(undefined)).toBe("none");
  });

  it.each([
    ["window", false, "element"],
    ["element", false, "off"],
    ["off", false, "window"],
    ["window", true, "off"],
    ["off", true, "element"],
  ] as const)("Tab from %s (back %s) goes to %s", (mode, back, next) => {
    expect(nextDetectionMode(mode, back)).toBe(next);
  });
});

describe("element pick", () => {
  const p = { x: 10, y: 10 };
  it.each([
    [
      "small image in a button gives the button",
      [el("Button", r(0, 0, 80, 30)), el("Image", r(5, 5, 16, 16))],
      "Button",
    ],
    ["large image stays", [el("Button", r(0, 0, 80, 60)), el("Image", r(0, 0, 40, 40))], "Image"],
    ["small image in a pane stays", [el("Pane", r(0, 0, 800, 600)), el("Image", r(5, 5, 16, 16))], "Image"],
    ["text in a list item gives the item", [el("ListItem", r(0, 0, 200, 30)), el("Text", r(5, 5, 60, 14))], "ListItem"],
    ["text directly in a window stays", [el("Window", r(0, 0, 800, 600)), el("Text", r(5, 5, 60, 14))], "Text"],
    [
      "text in a far wider group stops",
      [el("Group", r(0, 0, 800, 20)), el("Text", r(5, 5, 60, 14)), el("Button", r(0, 0, 900, 40))],
      "Text",
    ],
    [
      "text climbs a close group to a button",
      [el("Button", r(0, 0, 150, 40)), el("Group", r(0, 0, 120, 20)), el("Text", r(5, 5, 60, 14))],
      "Button",
    ],
    ["nothing covers", [el("Button", r(100, 100, 10, 10))], undefined],
  ])("%s", (_name, list, type) => {
    expect(pickElement(list, p)?.controlType).toBe(type);
  });
});

// A fake port with a manual clock: timers fire when the test advances time.
class FakePort implements DetectionPort {
  now = 0;
  pointerAt: DPoint = { x: 0, y: 0 };
  allowed = true;
  timers: { at: number; fn: () => void; id: number }[] = [];
  asked: DPoint[] = [];
  answers: ((a: ElementAnswer) => void)[] = [];
  answeredKeys: string[] = [];
  events: { name: string; detail: unknown }[] = [];
  counts = new Map<string, number>();
  private nextId = 1;

  constructor(readonly windowList: DRect[]) {}

  query(point: DPoint): Promise<ElementAnswer> {
    this.asked.push(point);
    return new Promise((resolve) => this.answers.push(resolve));
  }
  setTimer(fn: () => void, ms: number): unknown {
    const id = this.nextId++;
    this.timers.push({ at: this.now + ms, fn, id });
    return id;
  }
  clearTimer(handle: unknown): void {
    this.timers = this.timers.filter((t) => t.id !== handle);
  }
  mayQuery(): boolean {
    return this.allowed;
  }
  pointer(): DPoint {
    return this.pointerAt;
  }
  windows(): readonly DRect[] {
    return this.windowList;
  }
  answered(key: string): void {
    this.answeredKeys.push(key);
  }
  debug(name: string, detail?: unknown): void {
    this.events.push({ name, detail });
  }
  count(counter: string): void {
    this.counts.set(counter, (this.counts.get(counter) ?? 0) + 1);
  }
  timer(): () => void {
    return () => undefined;
  }
  advance(ms: number): void {
    this.now += ms;
    const due = this.timers.filter((t) => t.at <= this.now);
    this.timers = this.timers.filter((t) => t.at > this.now);
    for (const t of due) t.fn();
  }
}

const A = r(0, 0, 400, 400);
const B = r(500, 0, 400, 400);
const keyA = windowKey(A);
const keyB = windowKey(B);
const flush = (): Promise<void> => new Promise((resolve) => setTimeout(resolve, 0));

// A pointer path: each step moves the pointer (and schedules for the window under it, as a move does),
// waits, and optionally answers the query in flight.
type Step = { at?: DPoint; wait?: number; answer?: ElementAnswer };

describe("element cache over pointer paths", () => {
  it.each<[string, Step[], { asked: DPoint[]; cached: string[]; failed?: string[] }]>([
    [
      "resting over A asks once at the resting point",
      [{ at: { x: 10, y: 10 }, wait: 50 }, { at: { x: 20, y: 20 }, wait: 200 }, { answer: { ok: true, elements: [] } }],
      { asked: [{ x: 20, y: 20 }], cached: [keyA] },
    ],
    [
      "a sweep from A to B within the delay asks only for B",
      [
        { at: { x: 10, y: 10 }, wait: 100 },
        { at: { x: 600, y: 10 }, wait: 200 },
        { answer: { ok: true, elements: [] } },
      ],
      { asked: [{ x: 600, y: 10 }], cached: [keyB] },
    ],
    [
      "scheduled for A, then the pointer leaves for B without a move event: the answer is filed under B",
      [{ at: { x: 10, y: 10 }, wait: 0 }, { at: { x: 650, y: 20 }, wait: 200 }, { answer: { ok: true, elements: [] } }],
      { asked: [{ x: 650, y: 20 }], cached: [keyB] },
    ],
    [
      "a failed window is never asked again",
      [
        { at: { x: 10, y: 10 }, wait: 200 },
        { answer: { ok: false, reason: "no-permission" } },
        { at: { x: 30, y: 30 }, wait: 400 },
      ],
      { asked: [{ x: 10, y: 10 }], cached: [], failed: [keyA] },
    ],
    [
      "a cached window is not asked again",
      [
        { at: { x: 10, y: 10 }, wait: 200 },
        { answer: { ok: true, elements: [] } },
        { at: { x: 50, y: 50 }, wait: 400 },
      ],
      { asked: [{ x: 10, y: 10 }], cached: [keyA] },
    ],
    [
      "a request while one is in flight is dropped and comes back later",
      [
        { at: { x: 10, y: 10 }, wait: 200 },
        { at: { x: 600, y: 10 }, wait: 200 },
        { answer: { ok: true, elements: [] } },
        { at: { x: 610, y: 10 }, wait: 200 },
        { answer: { ok: true, elements: [] } },
      ],
      {
        asked: [
          { x: 10, y: 10 },
          { x: 610, y: 10 },
        ],
        cached: [keyA, keyB],
      },
    ],
  ])("%s", async (_name, steps, expected) => {
    const port = new FakePort([A, B]);
    const cache = new ElementCache(port);
    let scheduledFor: DPoint | undefined;
    for (const step of steps) {
      if (step.at !== undefined) {
        // The first point of a "without a move event" row schedules only once: the later step only moves.
        const silent = _name.includes("without a move event") && scheduledFor !== undefined;
        port.pointerAt = step.at;
        const key = windowKey(detectWindowAt(port.windowList, step.at, "element"));
        if (!silent && !cache.trees.has(key) && !cache.failed.has(key)) cache.schedule(key);
        scheduledFor = step.at;
      }
      if (step.wait !== undefined) port.advance(step.wait);
      if (step.answer !== undefined) {
        port.answers.shift()?.(step.answer);
        await flush();
      }
    }
    expect(port.asked).toEqual(expected.asked);
    expect([...cache.trees.keys()]).toEqual(expected.cached);
    expect([...cache.failed]).toEqual(expected.failed ?? []);
  });

  it("resting on one window does not restart the debounce", () => {
    const port = new FakePort([A]);
    const cache = new ElementCache(port);
    cache.schedule(keyA);
    port.advance(100);
    cache.schedule(keyA);
    port.advance(60);
    expect(port.asked).toHaveLength(1);
  });

  it("a query that may no longer run (selection made, mode changed) is skipped", () => {
    const port = new FakePort([A]);
    const cache = new ElementCache(port);
    cache.schedule(keyA);
    port.allowed = false;
    port.advance(200);
    expect(port.asked).toEqual([]);
  });

  it("a failed call falls back with reason ipc-failed", async () => {
    const port = new FakePort([A]);
    port.query = () => Promise.reject("boom");
    const cache = new ElementCache(port);
    await cache.request(keyA, { x: 1, y: 1 });
    expect(port.events).toEqual([{ name: "automation-element-fallback", detail: { reason: "ipc-failed" } }]);
    expect(cache.failed.has(keyA)).toBe(true);
  });

  it("keeps only well-formed elements of an answer", () => {
    expect(
      parseElementAnswer({
        ok: true,
        elements: [{ rect: [1, 2, 3, 4], controlType: "Button", name: "OK" }, { rect: "x" }, null],
      }),
    ).toEqual({ ok: true, elements: [{ rect: r(1, 2, 3, 4), controlType: "Button", name: "OK" }] });
    expect(parseElementAnswer({ ok: false, reason: "no-permission" })).toEqual({ ok: false, reason: "no-permission" });
  });
});
