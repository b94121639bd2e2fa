import { describe, expect, it } from "vitest";
import { SnapshotImages } from "./snapshot";

const HOST = { x: 0, y: 0, width: 800, height: 600 };

function raw(id: string, version: number, dataUrl?: string, over: Record<string, unknown> = {}) {
  return {
    id,
    ...(dataUrl === undefined ? {} : { dataUrl }),
    width: 10,
    height: 20,
    language: "en",
    bounds: { x: 1, y: 2, width: 10, height: 20 },
    zIndex: 1,
    scale: 1.0,
    opacity: 1.0,
    rotation: 0.0,
    flipX: 1,
    flipY: 1,
    transformOrigin: { x: 5.0, y: 10.0 },
    thumbnail: false,
    thumbnailOriginalBounds: null,
    clickThrough: false,
    imageVersion: version,
    ...over,
  };
}

describe("snapshot images", () => {
  it("keeps each pin's image across snapshots that leave it out", () => {
    const images = new SnapshotImages();
    images.apply({
      hostBounds: HOST,
      pins: [raw("pin-1", 1, "data:a"), raw("pin-2", 1, "data:b")],
      language: "de",
      revision: 1,
    });
    const next = images.apply({
      hostBounds: HOST,
      pins: [raw("pin-2", 1, undefined, { zIndex: 5 }), raw("pin-1", 1)],
      language: "de",
      revision: 2,
    });
    expect(next.pins.map((p) => [p.id, p.dataUrl])).toEqual([
      ["pin-1", "data:a"],
      ["pin-2", "data:b"],
    ]);
    expect(next.language).toBe("de");
    // A new image replaces the kept one; a pin that left forgets its image.
    images.apply({ hostBounds: HOST, pins: [raw("pin-1", 2, "data:a2")], language: "en" });
    const later = images.apply({ hostBounds: HOST, pins: [raw("pin-1", 2), raw("pin-2", 1)], language: "en" });
    expect(later.pins.map((p) => p.dataUrl)).toEqual(["data:a2", ""]);
  });

  it("shows no stale image when a newer version is announced without its data", () => {
    const images = new SnapshotImages();
    images.apply({ hostBounds: HOST, pins: [raw("pin-1", 1, "data:old")], language: "en" });
    expect(images.apply({ hostBounds: HOST, pins: [raw("pin-1", 2)], language: "en" }).pins[0]?.dataUrl).toBe("");
  });

  it("orders pins by zIndex, skips malformed records and notes a missing pin list", () => {
    const images = new SnapshotImages();
    const out = images.apply({
      hostBounds: HOST,
      pins: [
        raw("pin-3", 1, "x", { zIndex: 9, flipX: -1 }),
        { id: 7 },
        raw("pin-4", 1, "y", { bounds: null }),
        raw("pin-5", 1, "z", { zIndex: 2 }),
      ],
      language: "en",
    });
    expect(out.pins.map((p) => p.id)).toEqual(["pin-5", "pin-3"]);
    expect(out.pins[1]?.flipX).toBe(-1);
    expect(out.hasPinList).toBe(true);
    const empty = images.apply({ hostBounds: HOST, language: "en" } as never);
    expect([empty.hasPinList, empty.pins.length]).toEqual([false, 0]);
  });
});
