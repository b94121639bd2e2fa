import { describe, expect, it } from "vitest";
import { ModifierTaps } from "./modifier_tap";

/** A key event, with the modifiers its own state reports held when that differs from what the page saw. */
type Step = ["down" | "up", string] | ["down", string, string[]] | ["hotkey"] | ["blur"];

/** The keys that acted as taps over a sequence of key events. */
function taps(steps: Step[]): string[] {
  const t = new ModifierTaps();
  const out: string[] = [];
  for (const step of steps) {
    if (step[0] === "down") {
      const reported = step[2];
      t.down(step[1], false, reported === undefined ? undefined : (m) => reported.includes(m));
    } else if (step[0] === "up") {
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
    // The blur of a hotkey's grab overtook the Shift press queued before it; Shift's release went to the grab.
    [
      "a press that came after the blur, its release never",
      [["down", "Alt"], ["blur"], ["down", "Shift"], ["down", "Alt", []], ["up", "Alt"]],
      ["Alt"],
    ],
    [
      "a modifier the event still reports held keeps the chord",
      [
        ["down", "Shift"],
        ["down", "Alt", ["Shift"]],
        ["up", "Alt"],
      ],
      [],
    ],
  ])("%s", (_name, steps, expected) => {
    expect(taps(steps)).toEqual(expected);
  });
});
