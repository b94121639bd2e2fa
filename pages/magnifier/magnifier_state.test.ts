import { describe, expect, it } from "vitest";
import {
  copyColor,
  MAGNIFIER_OFF,
  resetMagnifier,
  switchColorFormat,
  toggleMagnifier,
  type MagnifierState,
} from "./magnifier_state";

const RED = { r: 255, g: 0, b: 16 };

describe("magnifier state", () => {
  type Step = (s: MagnifierState) => MagnifierState;
  const copy: Step = (s) => copyColor(s, RED).state;
  it.each<[string, Step[], MagnifierState]>([
    ["a toggle switches it on, a second off", [toggleMagnifier, toggleMagnifier], MAGNIFIER_OFF],
    ["the format cycles hex, rgb, hex", [switchColorFormat], { on: false, format: "rgb", lastColorText: "" }],
    [
      "a copy records the text in the current format",
      [switchColorFormat, copy],
      { on: false, format: "rgb", lastColorText: "rgb(255, 0, 16)" },
    ],
    [
      "a reset turns it off and forgets the copy, keeping the format",
      [toggleMagnifier, switchColorFormat, copy, resetMagnifier],
      { on: false, format: "rgb", lastColorText: "" },
    ],
  ])("%s", (_name, steps, expected) => {
    const start = MAGNIFIER_OFF;
    expect(steps.reduce((s, step) => step(s), start)).toEqual(expected);
    expect(start).toEqual({ on: false, format: "hex", lastColorText: "" });
  });

  it.each([
    ["without a point the record is the text", undefined, "#FF0010"],
    ["with a point the record starts with it, rounded", { x: 12.4, y: 7.6 }, "12,8 #FF0010"],
  ])("copies the clipboard text; %s", (_name, at, recorded) => {
    const { state, text } = copyColor(MAGNIFIER_OFF, RED, at);
    expect(text).toBe("#FF0010");
    expect(state.lastColorText).toBe(recorded);
  });
});
