import { describe, expect, it } from "vitest";
import { coalesce, disjointPixels, sceneDamage, withEffectAreas, type SceneBoxes } from "./damage";
import { intersectRect } from "./geometry";
import type { Rect } from "../shared/geometry";

const W = 3840;
const H = 2160;
const R = (x: number, y: number, width: number, height: number): Rect => ({ x, y, width, height });

const scene = (over: Partial<SceneBoxes>): SceneBoxes => ({
  imageVersion: 0,
  clear: null,
  clearKind: "none",
  border: 1,
  badge: null,
  magnifier: null,
  pointer: null,
  tools: null,
  toolsVersion: 0,
  ...over,
});

const area = (rects: readonly Rect[]): number => rects.reduce((sum, r) => sum + r.width * r.height, 0);
const covers = (rects: readonly Rect[], x: number, y: number): boolean =>
  rects.some((r) => x >= r.x && x < r.x + r.width && y >= r.y && y < r.y + r.height);

describe("sceneDamage", () => {
  it("repaints everything first and after an image change", () => {
    expect(sceneDamage(null, scene({}), W, H)).toEqual([R(0, 0, W, H)]);
    expect(sceneDamage(scene({}), scene({ imageVersion: 1 }), W, H)).toEqual([R(0, 0, W, H)]);
  });

  it("repaints the size badge when only its text changed", () => {
    // A 200 x 100 selection grown to 800 x 400 from the same corner: the badge keeps its place and width.
    const badge = R(10, 0, 90, 20);
    const before = scene({ clear: R(10, 30, 200, 100), clearKind: "selection", badge, badgeText: "200 \u00d7 100 px" });
    const after = scene({ clear: R(10, 30, 800, 400), clearKind: "selection", badge, badgeText: "800 \u00d7 400 px" });
    const damage = sceneDamage(before, after, W, H);
    expect(covers(damage, 50, 10)).toBe(true);
    expect(sceneDamage(after, { ...after }, W, H)).toEqual([]);
  });

  it("repaints nothing when nothing changed", () => {
    const s = scene({ clear: R(10, 10, 100, 100), clearKind: "selection" });
    expect(sceneDamage(s, { ...s }, W, H)).toEqual([]);
  });

  it("a moved selection repaints the strips that changed, not the part both cover", () => {
    const before = scene({ clear: R(1000, 500, 2000, 1200), clearKind: "selection" });
    const after = scene({ clear: R(1004, 503, 2000, 1200), clearKind: "selection" });
    const damage = disjointPixels(sceneDamage(before, after, W, H), W, H);
    expect(covers(damage, 1000, 700)).toBe(true);
    expect(covers(damage, 3002, 1701)).toBe(true);
    expect(covers(damage, 2000, 1100)).toBe(false);
    expect(area(damage)).toBeLessThan(0.02 * W * H);
  });

  it("a moved magnifier repaints its old and new boxes only", () => {
    const before = scene({ magnifier: R(100, 100, 94, 178) });
    const after = scene({ magnifier: R(102, 100, 94, 178) });
    const damage = disjointPixels(sceneDamage(before, after, W, H), W, H);
    expect(area(damage)).toBe(96 * 178);
  });

  it("the selection is repainted whole when the annotation layer changed", () => {
    const sel = R(100, 100, 300, 200);
    const before = scene({ clear: sel, clearKind: "selection", tools: sel, toolsVersion: 1 });
    const after = { ...before, toolsVersion: 2 };
    expect(sceneDamage(before, after, W, H)).toContainEqual(sel);
  });

  it("repaints only the part of the selection the tools report as changed", () => {
    const sel = { x: 100, y: 100, width: 400, height: 300 };
    const before = scene({ clear: sel, clearKind: "selection", tools: sel, toolsVersion: 1 });
    const segment = { x: 150, y: 160, width: 12, height: 9 };
    expect(sceneDamage(before, { ...before, toolsVersion: 2, toolsDirty: segment }, 1000, 800)).toEqual([segment]);
    // Unknown (null) repaints the selection; a moved selection repaints both, whatever the tools say.
    expect(sceneDamage(before, { ...before, toolsVersion: 2, toolsDirty: null }, 1000, 800)).toEqual([sel, sel]);
    const moved = { ...sel, x: 120 };
    expect(
      sceneDamage(
        before,
        { ...before, clear: before.clear, tools: moved, toolsVersion: 2, toolsDirty: segment },
        1000,
        800,
      ),
    ).toEqual([sel, moved]);
  });

  it("a highlight turning into the same selection repaints its outline", () => {
    const r = R(100, 100, 300, 200);
    const damage = sceneDamage(
      scene({ clear: r, clearKind: "highlight" }),
      scene({ clear: r, clearKind: "selection" }),
      W,
      H,
    );
    expect(covers(damage, 100, 150)).toBe(true);
    expect(covers(damage, 250, 200)).toBe(false);
  });
});

describe("damage pieces", () => {
  it("are disjoint whole pixels on the stage", () => {
    const pieces = disjointPixels([R(-5, -5, 20.5, 20), R(10, 10, 20, 20), R(W - 5, 0, 50, 50)], W, H);
    for (const a of pieces) {
      for (const b of pieces) if (a !== b) expect(intersectRect(a, b)).toBeNull();
      expect(Number.isInteger(a.x) && Number.isInteger(a.width)).toBe(true);
    }
    expect(area(pieces)).toBe(16 * 15 + 20 * 20 - 6 * 5 + 5 * 50);
  });

  it("take in a whole effect area they touch", () => {
    const effect = R(200, 200, 100, 100);
    expect(withEffectAreas([R(250, 250, 5, 5)], [effect])).toContainEqual(effect);
    expect(withEffectAreas([R(0, 0, 5, 5)], [effect])).not.toContainEqual(effect);
  });

  it("become one full repaint when they cover most of the stage", () => {
    expect(coalesce([R(0, 0, W, H * 0.7)], W, H)).toEqual([R(0, 0, W, H)]);
    expect(coalesce([R(0, 0, 10, 10)], W, H)).toEqual([R(0, 0, 10, 10)]);
  });
});
