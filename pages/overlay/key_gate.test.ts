import { describe, expect, it } from "vitest";
import { KeyGate } from "./key_gate";
import type { KeyAction } from "./keymap";

const copy: KeyAction = { kind: "copy" };
const quickSave: KeyAction = { kind: "save", mode: "quick" };
const print: KeyAction = { kind: "print" };

describe("KeyGate", () => {
  it.each<[string, KeyAction, boolean, boolean]>([
    ["copy during a drag waits", copy, true, true],
    ["a quick save during a drag waits", quickSave, true, true],
    ["print during a drag waits", print, true, true],
    ["copy with no drag goes now", copy, false, false],
    ["a nudge during a drag goes now", { kind: "arrow", dir: "left", mode: "nudge" }, true, false],
    ["Escape during a drag goes now", { kind: "escape" }, true, false],
    ["Space during a drag goes now", { kind: "space-move" }, true, false],
  ])("%s", (_name, action, dragging, held) => {
    const gate = new KeyGate();
    expect(gate.hold(action, dragging)).toBe(held);
    expect(gate.release()).toEqual(held ? [action] : []);
  });

  it("hands the first output back once, at the release, and is empty after", () => {
    const gate = new KeyGate();
    expect(gate.hold(copy, true)).toBe(true);
    expect(gate.hold(quickSave, true)).toBe(true); // a second output during the same drag is swallowed
    expect(gate.waiting()).toBe(true);
    expect(gate.release()).toEqual([copy]);
    expect(gate.waiting()).toBe(false);
    expect(gate.release()).toEqual([]);
  });
});
