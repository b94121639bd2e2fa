import { describe, expect, it } from "vitest";
import type { Rect } from "../shared/geometry";
import { initialOverlayState, overlayReducer, type OverlayAction, type OverlayState } from "./overlay_state";

const W = 800;
const H = 600;
const START = initialOverlayState({ width: W, height: H, lastRegion: null, historyCount: 2, frameOn: false });
const run = (actions: readonly OverlayAction[], from: OverlayState = START): OverlayState =>
  actions.reduce(overlayReducer, from);
const box = (x: number, y: number, width: number, height: number): Rect => ({ x, y, width, height });

describe("overlayReducer", () => {
  it("starts with nothing selected on the session's own image", () => {
    expect(START).toMatchObject({ rect: null, drag: null, historyIndex: 2, pointerVisible: true, mouseInside: false });
  });

  it("spans a new selection with a drag, from either corner, and keeps it at the release", () => {
    const s = run([
      { kind: "press", point: { x: 300, y: 250 }, tol: 6, pendingHighlight: false },
      { kind: "drag-to", point: { x: 100, y: 100 } },
      { kind: "release", chosen: null },
    ]);
    expect(s.drag).toBeNull();
    expect(s.rect).toEqual(box(100, 100, 200, 150));
  });

  it("drops a new selection too small to keep, and leaves the old one to a press that does not move", () => {
    const tiny = run([
      { kind: "press", point: { x: 10, y: 10 }, tol: 6, pendingHighlight: false },
      { kind: "drag-to", point: { x: 11, y: 11 } },
      { kind: "release", chosen: null },
    ]);
    expect(tiny.rect).toBeNull();
    const kept = run(
      [
        { kind: "press", point: { x: 150, y: 150 }, tol: 6, pendingHighlight: false },
        { kind: "release", chosen: null },
      ],
      { ...START, rect: box(100, 100, 200, 200) },
    );
    expect(kept.rect).toEqual(box(100, 100, 200, 200));
  });

  it("takes the detected rectangle of a pending highlight at a click, and the dragged one once it moved", () => {
    const detected = box(40, 40, 300, 200);
    const click = run([
      { kind: "press", point: { x: 50, y: 50 }, tol: 6, pendingHighlight: true },
      { kind: "release", chosen: detected },
    ]);
    expect(click.rect).toEqual(detected);
    const dragged = run([
      { kind: "press", point: { x: 50, y: 50 }, tol: 6, pendingHighlight: true },
      { kind: "drag-to", point: { x: 250, y: 150 } },
      { kind: "release", chosen: detected },
    ]);
    expect(dragged.rect).toEqual(box(50, 50, 200, 100));
  });

  it("records how far a drag's pointer went, and nothing without a drag", () => {
    const out = [
      { x: 50, y: 50 },
      { x: 130, y: 110 },
      { x: 52, y: 50 },
    ];
    expect(run([{ kind: "travel", points: out }])).toBe(START);
    const s = run([
      { kind: "press", point: { x: 50, y: 50 }, tol: 6, pendingHighlight: true },
      { kind: "travel", points: out },
    ]);
    expect(s.drag?.reach).toBe(100);
    expect(overlayReducer(s, { kind: "travel", points: [{ x: 51, y: 51 }] })).toBe(s);
    const moved = overlayReducer(s, { kind: "pointer-moved", point: { x: 50, y: 250 } });
    expect(moved.drag?.reach).toBe(200);
  });

  it("moves the whole selection while Space is held mid-drag", () => {
    const s = run([
      { kind: "press", point: { x: 100, y: 100 }, tol: 6, pendingHighlight: false },
      { kind: "drag-to", point: { x: 200, y: 200 } },
      { kind: "pointer-moved", point: { x: 200, y: 200 } },
      { kind: "space-move" },
      { kind: "drag-to", point: { x: 250, y: 230 } },
      { kind: "pointer-moved", point: { x: 250, y: 230 } },
      { kind: "space-up" },
    ]);
    expect(s.rect).toEqual(box(150, 130, 100, 100));
    expect(s.drag?.space).toBeNull();
  });

  it.each([
    ["select-all", { kind: "select-all" }, null, box(0, 0, W, H)],
    ["last region", { kind: "last-region" }, null, box(10, 20, 30, 40)],
    ["nudge", { kind: "arrow", dir: "right", mode: "nudge" }, box(10, 10, 50, 50), box(11, 10, 50, 50)],
    ["grow", { kind: "arrow", dir: "down", mode: "grow" }, box(10, 10, 50, 50), box(10, 10, 50, 51)],
    ["select clamps", { kind: "select", rect: box(-20, 500, 100, 200) }, null, box(0, 400, 100, 200)],
  ] as const)("%s", (_name, action, from, expected) => {
    const s = overlayReducer({ ...START, rect: from, lastRegion: box(10, 20, 30, 40) }, action);
    expect(s.rect).toEqual(expected);
  });

  it("returns the very state when an action changes nothing", () => {
    for (const action of [
      { kind: "last-region" },
      { kind: "arrow", dir: "up", mode: "nudge" },
      { kind: "space-move" },
      { kind: "space-up" },
      { kind: "drag-to", point: { x: 1, y: 1 } },
      { kind: "release", chosen: null },
      { kind: "pointer-left" },
    ] as const) {
      expect(overlayReducer(START, action)).toBe(START);
    }
  });

  it("toggles, records the copied colour and drops the selection with the image it was made on", () => {
    const s = run(
      [
        { kind: "toggle-pointer" },
        { kind: "toggle-magnifier" },
        { kind: "color-format" },
        { kind: "color-copied", pixel: { r: 255, g: 0, b: 16 } },
        { kind: "toggle-frame" },
        { kind: "history-shown", index: 0 },
      ],
      { ...START, rect: box(1, 1, 50, 50) },
    );
    expect(s).toMatchObject({ pointerVisible: false, frameOn: true, historyIndex: 0, rect: null, drag: null });
    expect(s.magnifier).toEqual({ on: true, format: "rgb", lastColorText: "rgb(255, 0, 16)" });
  });
});
