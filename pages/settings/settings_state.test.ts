import { describe, expect, it } from "vitest";
import { asSettingsRecord, formValuesOf, type SettingsRecord } from "./form";
import { INITIAL_SETTINGS_STATE, settingsReducer, type SettingsAction, type SettingsState } from "./settings_state";

const record = (jpegQuality: number, snip = "F1"): SettingsRecord =>
  asSettingsRecord({
    language: "en",
    theme: "system",
    hotkeys: { snip, pin: "F3", togglePins: "Shift+F3", toggleClickThrough: "Alt+Shift+X" },
    output: { jpegQuality, namingTemplate: "Shot", quickSavePath: "/shots" },
    behavior: {
      cancelOnBlur: true,
      restorePinCount: 3,
      historyCount: 40,
      launchAtLogin: false,
      ocrEnabled: true,
      frameShot: false,
      frameShotFrame: "phone",
    },
    sync: { enabled: false, serverUrl: "", username: "", remoteDir: "Varnel" },
  })!;

const loaded = settingsReducer(INITIAL_SETTINGS_STATE, {
  kind: "loaded",
  record: record(80),
  defaultQuickSavePath: "/home/u",
});
const run = (actions: SettingsAction[], from: SettingsState = loaded): SettingsState =>
  actions.reduce(settingsReducer, from);

describe("settings state", () => {
  it("a load fills the record and the form; a form change before it is dropped", () => {
    expect(run([{ kind: "form", change: { jpegQuality: "1" } }], INITIAL_SETTINGS_STATE).form).toBeNull();
    expect(loaded).toMatchObject({
      current: record(80),
      form: formValuesOf(record(80)),
      defaultQuickSavePath: "/home/u",
    });
  });

  it.each<[string, SettingsAction[], Partial<SettingsState>]>([
    [
      "a stored record shows in the form, except the field being typed in",
      [
        { kind: "editing", field: "namingTemplate" },
        { kind: "form", change: { namingTemplate: "Typed", jpegQuality: "5" } },
        { kind: "saved", stored: record(90) },
      ],
      { current: record(90), form: { ...formValuesOf(record(90)), namingTemplate: "Typed" }, status: null },
    ],
    [
      "a hotkey being recorded is never kept over the stored one",
      [
        { kind: "recording", name: "snip", hint: "press keys" },
        { kind: "form", change: { hotkeys: { ...record(80).hotkeys, snip: "F9" } } },
        { kind: "saved", stored: record(80, "F2") },
      ],
      { form: formValuesOf(record(80, "F2")), recording: null },
    ],
    [
      "a failed save puts the form back to the last good record and says why",
      [
        { kind: "typed-path", text: "/typed" },
        { kind: "saving", text: "Saving" },
        { kind: "save-failed", text: "disk full" },
      ],
      {
        current: record(80),
        form: formValuesOf(record(80)),
        typedQuickSavePath: null,
        status: { text: "disk full", ok: false },
      },
    ],
    [
      "a typed path is both the form's value and the typed text until the edit is done",
      [
        { kind: "editing", field: "quickSavePath" },
        { kind: "typed-path", text: "/typed" },
      ],
      {
        form: { ...formValuesOf(record(80)), quickSavePath: "/typed" },
        typedQuickSavePath: "/typed",
        editing: "quickSavePath",
      },
    ],
    [
      "an edit done forgets the typed path and the field",
      [{ kind: "typed-path", text: "/t" }, { kind: "edit-done" }],
      { typedQuickSavePath: null, editing: null },
    ],
    [
      "recording shows the hint and marks the hotkeys as edited; its end clears both",
      [{ kind: "recording", name: "pin", hint: "press keys" }],
      { recording: "pin", editing: "hotkeys", status: { text: "press keys", ok: true } },
    ],
    [
      "recording stopped",
      [
        { kind: "recording", name: "pin", hint: "h" },
        { kind: "recording", name: null, hint: "h" },
      ],
      { recording: null, editing: null, status: null },
    ],
  ])("%s", (_name, actions, expected) => {
    expect(run(actions)).toMatchObject(expected);
  });
});
