import { describe, expect, it } from "vitest";
import {
  edgeAt,
  fromClient,
  hostRatio,
  pinAt,
  pinBox,
  pinContains,
  pinCss,
  pinImagePoint,
  pinLocalPoint,
  pinMagnifierSample,
  pinQuad,
  toClient,
} from "./geometry";
import type { PinRecord } from "./snapshot";

const HOST = { x: 100, y: 50, width: 1000, height: 800 };
const ONE = { rx: 1, ry: 1 };

function pin(over: Partial<PinRecord> = {}): PinRecord {
  return {
    id: "pin-1",
    dataUrl: "",
    width: 400,
    height: 200,
    language: "en",
    bounds: { x: 300, y: 250, width: 200, height: 100 },
    zIndex: 1,
    scale: 1,
    opacity: 1,
    rotation: 0,
    flipX: 1,
    flipY: 1,
    transformOrigin: { x: 100, y: 50 },
    thumbnail: false,
    clickThrough: false,
    imageVersion: 1,
    ...over,
  };
}

const round = (p: { x: number; y: number }) => ({
  x: Math.round(p.x * 1000) / 1000 + 0,
  y: Math.round(p.y * 1000) / 1000 + 0,
});

describe("pin quad", () => {
  // The pin's box starts at (200, 200) in the page and its origin is its centre (300, 250).
  it.each([
    [
      "plain",
      {},
      [
        [200, 200],
        [400, 200],
        [400, 300],
        [200, 300],
      ],
    ],
    [
      "scaled 2 around the centre",
      { scale: 2 },
      [
        [100, 150],
        [500, 150],
        [500, 350],
        [100, 350],
      ],
    ],
    [
      "turned 90° clockwise",
      { rotation: 90 },
      [
        [350, 150],
        [350, 350],
        [250, 350],
        [250, 150],
      ],
    ],
    [
      "mirrored horizontally",
      { flipX: -1 },
      [
        [400, 200],
        [200, 200],
        [200, 300],
        [400, 300],
      ],
    ],
    [
      "mirrored vertically",
      { flipY: -1 },
      [
        [200, 300],
        [400, 300],
        [400, 200],
        [200, 200],
      ],
    ],
    // CSS turns first and mirrors second: the top-left corner ends at the top left of the turned box.
    [
      "turned 90° and mirrored horizontally",
      { rotation: 90, flipX: -1 },
      [
        [250, 150],
        [250, 350],
        [350, 350],
        [350, 150],
      ],
    ],
    [
      "around the top-left corner",
      { rotation: 180, transformOrigin: { x: 0, y: 0 } },
      [
        [200, 200],
        [0, 200],
        [0, 100],
        [200, 100],
      ],
    ],
  ] as const)("%s", (_name, over, corners) => {
    const quad = pinQuad(pin(over as Partial<PinRecord>), HOST, ONE).map(round);
    expect(quad).toEqual(corners.map(([x, y]) => ({ x, y })));
  });

  it("follows the page's ratio to host units", () => {
    const ratio = hostRatio(500, 400, HOST);
    expect(ratio).toEqual({ rx: 0.5, ry: 0.5 });
    const css = pinCss(pin({ scale: 1.5, flipY: -1, rotation: 45 }), HOST, ratio);
    expect(css).toMatchObject({
      left: "100px",
      top: "100px",
      width: "100px",
      height: "50px",
      transformOrigin: "50px 25px",
    });
    expect(css.transform).toBe("scale(1.5, -1.5) rotate(45deg)");
    expect(pinQuad(pin(), HOST, ratio)[2]).toEqual({ x: 200, y: 150 });
  });
});

describe("page points into the pin", () => {
  const transforms = [
    { scale: 1.7, rotation: 33, flipX: -1 },
    { scale: 0.5, rotation: 270, flipY: -1 },
    { scale: 1, rotation: 90, flipX: -1, flipY: -1, transformOrigin: { x: 20, y: 80 } },
  ];
  it.each(transforms)("inverts the drawing transform %o", (over) => {
    const p = pin(over as Partial<PinRecord>);
    const box = pinBox(p, HOST, ONE);
    for (const local of [
      { x: 0, y: 0 },
      { x: 37, y: 91 },
      { x: 200, y: 100 },
    ]) {
      expect(round(fromClient(p, box, toClient(p, box, local)))).toEqual(local);
    }
  });

  it("hits the drawn pin, not its untransformed box, under rotation and flips", () => {
    // Turned a quarter: the drawn pin spans x 250..350, y 150..350.
    const turned = pin({ rotation: 90, flipX: -1 });
    expect(pinContains(turned, HOST, ONE, { x: 300, y: 160 })).toBe(true);
    expect(pinContains(turned, HOST, ONE, { x: 210, y: 250 })).toBe(false);
    expect(pinContains(turned, HOST, ONE, { x: 390, y: 250 })).toBe(false);
    // Mirrored horizontally, the image's left part is drawn on the right.
    const mirrored = pin({ flipX: -1 });
    expect(pinImagePoint(mirrored, HOST, ONE, { x: 390, y: 210 })).toEqual({ x: 20, y: 20 });
    expect(pinImagePoint(pin({ rotation: 90, flipX: -1 }), HOST, ONE, { x: 260, y: 160 }).x).toBeCloseTo(20);
  });

  it("finds the topmost pin under a point", () => {
    const low = pin({ id: "pin-1", zIndex: 1 });
    const high = pin({
      id: "pin-2",
      zIndex: 2,
      bounds: { x: 350, y: 250, width: 200, height: 100 },
      transformOrigin: { x: 100, y: 50 },
    });
    expect(pinAt([low, high], HOST, ONE, { x: 280, y: 250 })?.id).toBe("pin-2");
    expect(pinAt([low, high], HOST, ONE, { x: 220, y: 250 })?.id).toBe("pin-1");
    expect(pinAt([low, high], HOST, ONE, { x: 10, y: 10 })).toBeUndefined();
  });

  it("answers local points in host units clamped to the pin, and image points in pixels", () => {
    const p = pin({ scale: 2 });
    expect(pinLocalPoint(p, HOST, ONE, { x: 300, y: 250 })).toEqual({ x: 100, y: 50 });
    expect(pinLocalPoint(p, HOST, ONE, { x: 0, y: 0 })).toEqual({ x: 0, y: 0 });
    // The image is 400 × 200 pixels in a 200 × 100 pin, drawn twice as large.
    expect(pinImagePoint(p, HOST, ONE, { x: 140, y: 190 })).toEqual({ x: 40, y: 40 });
    expect(pinImagePoint(p, HOST, ONE, { x: 2000, y: 2000 })).toEqual({ x: 399, y: 199 });
  });
});

describe("edgeAt", () => {
  const box = { left: 100, top: 100, right: 300, bottom: 200 };
  it.each([
    [108, 108, "nw"],
    [109, 109, ""],
    [200, 105, "n"],
    [295, 150, "e"],
    [295, 195, "se"],
    [102, 198, "sw"],
    [200, 150, ""],
  ] as const)("(%i, %i) is %j", (x, y, edge) => {
    expect(edgeAt(box, x, y)).toBe(edge);
  });
});

describe("the pin magnifier's sample", () => {
  // The zoom shows the whole 11 × 11 sample around the pixel under the pointer, wherever the pointer is: at a
  // pin's top-left corner (image point 0, 0, often page point 0 too) as well as in its middle.
  it.each([
    ["the image's top-left pixel", { x: 0, y: 0 }, { x: 0, y: 0 }],
    ["a point that rounds to 0 on x", { x: 0.4, y: 37.2 }, { x: 0, y: 37 }],
    ["a point that rounds to 0 on y", { x: 12.6, y: 0.49 }, { x: 13, y: 0 }],
    ["a point inside", { x: 50.5, y: 20.5 }, { x: 51, y: 21 }],
  ])("%s", (_name, point, centre) => {
    const sample = pinMagnifierSample(point);
    expect(sample.centre).toEqual(centre);
    expect(sample.origin).toEqual({ x: centre.x - 5, y: centre.y - 5 });
    expect(sample.zoom).toEqual({ x: 0, y: 0, width: 11, height: 11 });
  });
});
