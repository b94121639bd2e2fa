import { describe, expect, it } from "vitest";
import { holeRect } from "./hole";

describe("holeRect", () => {
  it("grows the region by 2 px on every side", () => {
    expect(holeRect("10,20,300,400")).toEqual({ left: 8, top: 18, width: 304, height: 404 });
  });
  it.each([["a,b,c,d"], ["10,20,300"], ["1,2,3,4,5"], ["1,,3,4"]])("dims everything for %j", (raw) => {
    expect(holeRect(raw)).toBeNull();
  });
});
