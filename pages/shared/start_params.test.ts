import { describe, expect, it } from "vitest";
import { parseDisplayId, parseHoleRect, parseLang } from "./start_params";

describe("start parameters", () => {
  it.each([
    ["?displayId=7", 7],
    ["?displayId=4294967298", 4294967298],
    ["", null],
    ["?displayId=", null],
    ["?displayId=-1", null],
    ["?displayId=1.5", null],
    ["?displayId=abc", null],
    ["?displayId=99999999999999999999", null],
  ])("displayId of %j is %j", (search, id) => {
    expect(parseDisplayId(search)).toBe(id);
  });

  it.each([
    ["?lang=de", "de"],
    ["", ""],
    ["?lang=", ""],
    ["?lang=zh-CN", "zh-CN"],
  ])("lang of %j is %j", (search, lang) => {
    expect(parseLang(search)).toBe(lang);
  });

  it.each([
    ["four numbers", "?r=10,20,30,40", { x: 10, y: 20, w: 30, h: 40 }],
    ["fractions and negatives", "?r=-1.5,2,3.25,4", { x: -1.5, y: 2, w: 3.25, h: 4 }],
    ["missing", "", { x: 0, y: 0, w: 0, h: 0 }],
    ["three numbers", "?r=10,20,30", null],
    ["five numbers", "?r=1,2,3,4,5", null],
    ["an empty part", "?r=1,,3,4", null],
    ["not a number", "?r=1,a,3,4", null],
    ["infinity", "?r=1,Infinity,3,4", null],
  ])("hole rectangle from %s", (_name, search, rect) => {
    expect(parseHoleRect(search)).toEqual(rect);
  });
});
