// @vitest-environment jsdom
import { describe, expect, it, vi } from "vitest";
import { hostRects, sameRects, UiRectsReporter, visibleBoxes } from "./ui_rects";

const HOST = { x: 100, y: 50 };

describe("hostRects", () => {
  it.each([
    [
      "whole pixels at ratio 1",
      { left: 10, top: 20, width: 30, height: 40 },
      { rx: 1, ry: 1 },
      { x: 110, y: 70, width: 30, height: 40 },
    ],
    [
      "fractions round outward",
      { left: 10.4, top: 20.6, width: 30.2, height: 9.1 },
      { rx: 1, ry: 1 },
      { x: 110, y: 70, width: 31, height: 10 },
    ],
    [
      "page pixels over the ratio",
      { left: 20, top: 20, width: 31, height: 10 },
      { rx: 2, ry: 2 },
      { x: 110, y: 60, width: 16, height: 5 },
    ],
    [
      "a zero ratio counts as 1",
      { left: 1, top: 1, width: 2, height: 2 },
      { rx: 0, ry: 0 },
      { x: 101, y: 51, width: 2, height: 2 },
    ],
  ])("%s", (_name, box, ratio, want) => {
    expect(hostRects([box], HOST, ratio)).toEqual([want]);
  });

  it("drops empty and broken boxes and keeps the order of the rest", () => {
    const boxes = [
      { left: 5, top: 5, width: 10, height: 10 },
      { left: 0, top: 0, width: 0, height: 10 },
      { left: NaN, top: 0, width: 4, height: 4 },
      { left: 0, top: 0, width: 4, height: Infinity },
      { left: 1, top: 2, width: 3, height: 4 },
    ];
    expect(hostRects(boxes, { x: 0, y: 0 }, { rx: 1, ry: 1 })).toEqual([
      { x: 5, y: 5, width: 10, height: 10 },
      { x: 1, y: 2, width: 3, height: 4 },
    ]);
  });
});

describe("UiRectsReporter", () => {
  const A = { x: 1, y: 2, width: 3, height: 4 };
  const B = { x: 9, y: 2, width: 3, height: 4 };

  it("sends only a changed set, an empty list once everything closed, and nothing for an unchanged one", () => {
    const send = vi.fn(() => Promise.resolve(null));
    const reporter = new UiRectsReporter(send);
    expect(reporter.report([])).toBe(false); // nothing was open: the native side already holds none
    expect(reporter.report([A])).toBe(true);
    expect(reporter.report([{ ...A }])).toBe(false);
    expect(reporter.report([A, B])).toBe(true);
    expect(reporter.report([B, A])).toBe(true);
    expect(reporter.report([])).toBe(true);
    expect(reporter.report([])).toBe(false);
    expect(send.mock.calls.map((c: unknown[]) => c[0])).toEqual([[A], [A, B], [B, A], []]);
  });

  it("sends the same set again after a failed send", async () => {
    const send = vi.fn().mockRejectedValueOnce(new Error("gone")).mockResolvedValue(null);
    const reporter = new UiRectsReporter(send);
    expect(reporter.report([A])).toBe(true);
    await Promise.resolve();
    await Promise.resolve();
    expect(reporter.report([A])).toBe(true);
    expect(reporter.report([A])).toBe(false);
    expect(send).toHaveBeenCalledTimes(2);
  });

  it("compares sets by value", () => {
    expect(sameRects([A], [{ ...A }])).toBe(true);
    expect(sameRects([A], [{ ...A, height: 5 }])).toBe(false);
    expect(sameRects([A], [A, A])).toBe(false);
  });
});

describe("visibleBoxes", () => {
  it("leaves out hidden and zero-sized elements", () => {
    const el = (hidden: boolean, width: number) => {
      const e = document.createElement("div");
      e.hidden = hidden;
      e.getBoundingClientRect = () => ({
        left: 1,
        top: 2,
        width,
        height: 4,
        right: 1 + width,
        bottom: 6,
        x: 1,
        y: 2,
        toJSON: () => ({}),
      });
      return e;
    };
    expect(visibleBoxes([el(false, 3), el(true, 3), el(false, 0)])).toEqual([{ left: 1, top: 2, width: 3, height: 4 }]);
  });
});
