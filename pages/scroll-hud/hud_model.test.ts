import { describe, expect, it } from "vitest";
import { getStrings } from "../shared/i18n/catalogue";
import { escapeActions, hudView, parseStatus, renderKey, type ScrollStatus } from "./hud_model";

const en = getStrings("en");
const base: ScrollStatus = {
  phase: "capturing",
  frames: 3,
  width: 320,
  height: 440,
  ready: true,
  reason: null,
  error: null,
};

describe("renderKey", () => {
  it("ignores a change of dy alone", () => {
    const a = { ...base, lastStep: { kind: "progress", dy: 60, frames: 3, height: 440 } };
    const b = { ...base, lastStep: { kind: "progress", dy: 20, frames: 3, height: 440 } };
    expect(renderKey(a)).toBe(renderKey(b));
    expect(renderKey({ ...a, frames: 4 })).not.toBe(renderKey(a));
  });
});

describe("hudView", () => {
  it("shows progress while capturing with only Cancel", () => {
    const view = hudView({ ...base, lastStep: { kind: "progress", dy: 60, frames: 3, height: 440 } }, en)!;
    expect(view.title).toBe("Long screenshot · scroll the page now");
    expect(view.main).toBe("3 frames · 440 px tall");
    expect(view.feedback).toBe("+60 px added · 3 frames · 440 px tall");
    expect(view.tone).toBe("ok");
    expect(view.actions.map((a) => a.finish)).toEqual(["cancel"]);
  });

  it.each([
    ["gap", "content jumped too far — scroll back up to where the preview ends", "warn"],
    ["source_failed", "Screen grab failed — delivering what is captured", "warn"],
    ["no_progress", "", null],
  ])("while capturing, a last step %s says %j", (kind, feedback, tone) => {
    const view = hudView({ ...base, lastStep: { kind, dy: 0, frames: 3, height: 440 } }, en)!;
    expect(view.feedback).toBe(feedback);
    expect(view.tone).toBe(tone);
    expect(view.actions.map((a) => a.finish)).toEqual(["cancel"]);
  });

  it("waits for the first frame before it is ready", () => {
    const view = hudView({ ...base, ready: false, frames: 0, height: 0 }, en)!;
    expect(view.main).toBe("Grabbing first frame…");
    expect(view.thumb).toBe("text");
  });

  it.each([
    ["bottom", ""],
    ["source-failed", "screen capture failed"],
    ["gap", "content jumped too far"],
  ])("done with reason %s says %j", (reason, feedback) => {
    const view = hudView({ ...base, phase: "done", reason }, en)!;
    expect(view.main).toBe("320 × 440 px");
    expect(view.feedback).toBe(feedback);
    expect(view.actions.map((a) => [a.id, a.finish])).toEqual([
      ["copy", "copy"],
      ["save", "save-dialog"],
      ["cancel", "cancel"],
    ]);
  });

  it("offers Close in the error phase and names the failure", () => {
    const view = hudView({ ...base, phase: "error", reason: null, error: "hud-create-failed" }, en)!;
    expect(view.main).toBe("hud-create-failed");
    expect(view.actions.map((a) => [a.id, a.finish])).toEqual([["close", "cancel"]]);
  });

  it.each(["idle", "capturing", "done", "cancelled", "error"])("offers a way out in %s", (phase) => {
    const view = hudView({ ...base, phase }, en)!;
    expect(view.actions.some((a) => a.finish === "cancel")).toBe(true);
  });

  it("leaves an unknown phase alone", () => {
    expect(hudView({ ...base, phase: "paused" }, en)).toBeNull();
  });

  it("speaks German", () => {
    expect(hudView({ ...base, phase: "done" }, getStrings("de"))!.actions[1]!.label).not.toBe("Save");
  });
});

describe("escape and parsing", () => {
  it.each([
    ["done", ["copy", "cancel"]],
    ["capturing", ["stop", "copy", "cancel"]],
    ["error", ["cancel"]],
    ["cancelled", ["cancel"]],
    // A capture may run before a poll has seen it: stopped, never thrown away.
    ["idle", ["stop", "copy", "cancel"]],
  ])("Escape in %s sends %j until one is handled", (phase, actions) => {
    expect(escapeActions(phase)).toEqual(actions);
  });

  it("reads a status answer and refuses other values", () => {
    expect(
      parseStatus({ phase: "idle", frames: 0, width: 0, height: 0, ready: false, reason: null, error: null }),
    ).toEqual({
      phase: "idle",
      frames: 0,
      width: 0,
      height: 0,
      ready: false,
      lastStep: undefined,
      reason: null,
      error: null,
    });
    expect(parseStatus(null)).toBeNull();
    expect(parseStatus({ frames: 1 })).toBeNull();
  });
});
