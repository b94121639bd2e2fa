import { describe, expect, it } from "vitest";
import { ModifierTaps } from "./modifier_tap";

type Step = ["down" | "up", string] | ["hotkey"] | ["blur"];

/** The keys that acted as taps over a sequence of key events. */
function taps(steps: Step[]): string[] {
  const t = new ModifierTaps();
  const out: string[] = [];
  for (const step of steps) {
    if (step[0] === "down") t.down(step[1], false);
    else if (step[0] === "up") {
      if (t.up(step[1])) out.push(step[1]);
    } else if (step[0] === "hotkey") t.interrupt();
    else t.clear();
  }
  return out;
}

describe("ModifierTaps", () => {
  it.each<[string, Step[], string[]]>([
    [
      "Alt alone",
      [
        ["down", "Alt"],
        ["up", "Alt"],
      ],
      ["Alt"],
    ],
    [
      "Shift alone",
      [
        ["down", "Shift"],
        ["up", "Shift"],
      ],
      ["Shift"],
    ],
    // The global hotkey's X never reaches the page; its modifiers do.
    [
      "Alt+Shift+X held for a hotkey",
      [["down", "Alt"], ["down", "Shift"], ["hotkey"], ["up", "Shift"], ["up", "Alt"]],
      [],
    ],
    [
      "Alt+Shift without a hotkey",
      [
        ["down", "Alt"],
        ["down", "Shift"],
        ["up", "Shift"],
        ["up", "Alt"],
      ],
      [],
    ],
    ["Shift+F3 hotkey", [["down", "Shift"], ["hotkey"], ["up", "Shift"]], []],
    [
      "Shift+C typed",
      [
        ["down", "Shift"],
        ["down", "c"],
        ["up", "c"],
        ["up", "Shift"],
      ],
      [],
    ],
    [
      "a tap after a chord",
      [
        ["down", "Alt"],
        ["down", "Shift"],
        ["up", "Shift"],
        ["up", "Alt"],
        ["down", "Alt"],
        ["up", "Alt"],
      ],
      ["Alt"],
    ],
    ["a release lost to a focus change", [["down", "Alt"], ["blur"], ["down", "Shift"], ["up", "Shift"]], ["Shift"]],
  ])("%s", (_name, steps, expected) => {
    expect(taps(steps)).toEqual(expected);
  });
});
