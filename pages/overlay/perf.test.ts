import { describe, expect, it } from "vitest";
import { PerfSampler } from "./perf";

describe("PerfSampler", () => {
  it("keeps count, total and max per name and clears them on flush", () => {
    let now = 100;
    const perf = new PerfSampler(() => now);
    perf.record("redraw-ms", 4);
    perf.record("redraw-ms", 9);
    perf.count("mousemove", 3);
    const done = perf.start("pick-ms");
    now = 112.5;
    expect(done()).toBe(12.5);
    expect(perf.flush()).toEqual({
      "redraw-ms": { n: 2, total: 13, max: 9 },
      mousemove: { n: 3, total: 0, max: 0 },
      "pick-ms": { n: 1, total: 12.5, max: 12.5 },
    });
    expect(perf.empty).toBe(true);
    expect(perf.flush()).toEqual({});
  });
});
