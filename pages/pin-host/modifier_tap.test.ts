import { describe, expect, it } from "vitest";
import { ModifierTaps } from "./modifier_tap";

/** A key event, with the modifiers its own state reports held when that differs from what the page saw; "taken"
 * is the stand-in the program sends where a grab took the keyboard (an unidentified key pressed and released). */
type Step = ["down" | "up", string] | ["down", string, string[]] | ["taken"];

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
    } else {
      t.down("Unidentified", false);
      t.up("Unidentified");
    }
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
      [["down", "Alt"], ["down", "Shift"], ["taken"], ["up", "Shift"], ["up", "Alt"]],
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
    ["Shift+F3 hotkey", [["down", "Shift"], ["taken"], ["up", "Shift"]], []],
    [
      "Alt+Tab to another window, Alt let go there",
      [["down", "Alt"], ["taken"], ["down", "Alt", []], ["up", "Alt"]],
      ["Alt"],
    ],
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
    // A hotkey's Shift release went to its grab: the next key's own state says Shift is up.
    [
      "a release lost to a grab",
      [["down", "Alt"], ["down", "Shift"], ["taken"], ["up", "Alt"], ["down", "Alt", []], ["up", "Alt"]],
      ["Alt"],
    ],
    // C was held when the focus went elsewhere, and let go there: it must not keep every later tap a chord.
    ["a key let go in another window", [["down", "c"], ["taken"], ["down", "Alt"], ["up", "Alt"]], ["Alt"]],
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
