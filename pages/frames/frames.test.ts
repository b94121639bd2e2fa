import { describe, expect, it } from "vitest";
import { cardGeometry, findFrame, frameCaption, frameName, FRAMES, roundRectPath, type FrameRect } from "./frames";
import { frameLayout } from "./layout";

const S = (x: number, y: number, width: number, height: number, radius: number): FrameRect => ({
  x,
  y,
  width,
  height,
  radius,
});

describe("FRAMES", () => {
  it("lists the nine frames in order", () => {
    expect(FRAMES.map((f) => f.id)).toEqual([
      "macbook",
      "monitor",
      "phone",
      "card-macbook",
      "card-macos",
      "card-windows",
      "card-iphone",
      "card-android",
      "card-ipad",
    ]);
  });

  it.each([
    ["macbook", 1280, 780, S(116, 44, 1048, 652, 12)],
    ["monitor", 1280, 880, S(66, 46, 1148, 620, 10)],
    ["phone", 620, 1260, S(40, 40, 540, 1180, 64)],
    ["card-macbook", 1280, 828, S(37, 37, 1206, 754, 18)],
    ["card-macos", 1280, 828, S(37, 37, 1206, 754, 18)],
    ["card-windows", 1280, 752, S(37, 37, 1206, 678, 18)],
    ["card-iphone", 640, 1342, S(19, 19, 602, 1304, 9)],
    ["card-android", 640, 1342, S(19, 19, 602, 1304, 9)],
    ["card-ipad", 1180, 902, S(34, 34, 1112, 834, 17)],
  ])("%s has its view box and screen", (id, width, height, screen) => {
    const frame = findFrame(id);
    expect(frame?.viewBox).toEqual({ width, height });
    expect(frame?.screen).toEqual(screen);
    expect(frame?.svg).toContain(`viewBox="0 0 ${width} ${height}"`);
    expect(frame?.svg).toContain('id="alu-body"');
    expect(frame?.svg).toContain('id="alu-base"');
  });

  it("card frames have bezel, body and inner ring from the view-box width", () => {
    const g = cardGeometry(16 / 10, 1280);
    expect(g.bezel).toBe(9);
    expect(g.body).toEqual([9, 9, 1262, 810, 33]);
    expect(g.inner).toEqual([18, 18, 1244, 792, 24]);
  });

  it("the iPhone card has its island and the Android card its dot", () => {
    expect(findFrame("card-iphone")?.svg).toContain(`d="${roundRectPath([250, 35, 141, 39, 20])}"`);
    expect(findFrame("card-android")?.svg).toContain('<circle cx="320" cy="38" r="10"');
  });

  it("the macbook artwork carries its fixed pieces", () => {
    const svg = findFrame("macbook")?.svg ?? "";
    expect(svg).toContain(roundRectPath([80, 8, 1120, 724, 34]) + roundRectPath([86, 14, 1108, 712, 29]));
    expect(svg).toContain('<circle cx="640" cy="51" r="3" fill="#05070a"/>');
    expect(svg).toContain(roundRectPath([30, 732, 1220, 34, 17]));
  });

  it("a rounded rectangle path is closed and starts after the top-left corner", () => {
    expect(roundRectPath([10, 20, 100, 50, 5])).toBe(
      "M15 20h90a5 5 0 0 1 5 5v40a5 5 0 0 1 -5 5h-90a5 5 0 0 1 -5 -5v-40a5 5 0 0 1 5 -5Z",
    );
  });

  it("finds nothing for an unknown or empty id", () => {
    expect(findFrame("toaster")).toBeUndefined();
    expect(findFrame("")).toBeUndefined();
    expect(findFrame(null)).toBeUndefined();
  });

  it.each([
    ["monitor", "ja", "モニター", "モニター"],
    ["monitor", "fr", "Monitor", "Monitor"],
    ["macbook", "de", "MacBook", "MacBook Pro"],
    ["phone", "es", "Teléfono", "Teléfono"],
    ["card-ipad", "ja", "iPad", "iPad"],
  ])("%s in %s is named %s with caption %s", (id, lang, name, caption) => {
    const frame = findFrame(id);
    if (frame === undefined) throw new Error(id);
    expect(frameName(frame, lang)).toBe(name);
    expect(frameCaption(frame, lang)).toBe(caption);
  });
});

describe("frameLayout", () => {
  const macbook = findFrame("macbook");
  const phone = findFrame("phone");
  if (macbook === undefined || phone === undefined) throw new Error("frames missing");

  it("draws a capture of the screen's size 1:1 into it", () => {
    const layout = frameLayout(1048, 652, macbook);
    expect(layout.scale).toBe(1);
    expect([layout.width, layout.height]).toEqual([1280, 889]);
    expect(layout.image).toEqual(S(116, 44, 1048, 652, 12));
    expect(layout.caption).toEqual({ bandHeight: 109, fontSize: 46, baseline: 889 - 33 });
  });

  it("scales the artwork up for a larger capture instead of shrinking it", () => {
    const layout = frameLayout(3000, 2000, macbook);
    expect(layout.scale).toBeCloseTo(Math.max(3000 / 1048, 2000 / 652), 10);
    expect(layout.image.width).toBe(
      Math.round(3000 * Math.min((1048 * layout.scale) / 3000, (652 * layout.scale) / 2000)),
    );
  });

  it("limits the output to 8192 px on its longer side", () => {
    const layout = frameLayout(10000, 10000, macbook);
    expect(layout.scale).toBe(6.4);
    expect(layout.width).toBe(8192);
  });

  it("never shrinks below scale 1 for a small capture and centres it", () => {
    const layout = frameLayout(100, 50, macbook);
    expect(layout.scale).toBe(1);
    expect(layout.image.width).toBe(1048);
    expect(layout.image.height).toBe(524);
    expect(layout.image.y).toBe(Math.round(44 + (652 - 524) / 2));
  });

  it("letterboxes a capture much wider than the phone's screen", () => {
    const layout = frameLayout(2000, 200, phone);
    expect(layout.image.width).toBe(Math.round(layout.screen.width));
    expect(layout.image.height).toBeLessThan(layout.screen.height / 2);
    expect(layout.image.y).toBeGreaterThan(layout.screen.y);
  });

  it("treats an empty capture as 1 × 1", () => {
    expect(frameLayout(0, 0, macbook).image.width).toBeGreaterThan(0);
  });
});
