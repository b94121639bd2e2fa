// The settings page's state as one value and the changes the page makes to it, without React or the DOM:
// what was stored, what the form shows, the status line, the pane shown and the hotkey being recorded.
import { formValuesOf, type FormValues, type SettingsRecord } from "./form";

export type PaneId = "account" | "sync" | "general" | "hotkeys" | "output" | "shell" | "behavior" | "about";

export const PANES: readonly PaneId[] = [
  "account",
  "sync",
  "general",
  "hotkeys",
  "output",
  "shell",
  "behavior",
  "about",
];

export interface Status {
  text: string;
  ok: boolean;
}

export interface SettingsState {
  /** The record as last stored; null until it loaded. */
  current: SettingsRecord | null;
  loadFailed: boolean;
  form: FormValues | null;
  defaultQuickSavePath: string;
  /** The quick-save path as typed, while it differs from what is stored. */
  typedQuickSavePath: string | null;
  status: Status | null;
  pane: PaneId;
  /** The hotkey whose field records keys now. */
  recording: string | null;
  /** The field the user is typing in now: a stored record leaves it as typed. */
  editing: keyof FormValues | null;
  version: string;
  /** Whether text recognition is available; null until the program answered. */
  ocrAvailable: boolean | null;
}

export const INITIAL_SETTINGS_STATE: SettingsState = {
  current: null,
  loadFailed: false,
  form: null,
  defaultQuickSavePath: "",
  typedQuickSavePath: null,
  status: null,
  pane: "general",
  recording: null,
  editing: null,
  version: "",
  ocrAvailable: null,
};

export type SettingsAction =
  | { kind: "loaded"; record: SettingsRecord; defaultQuickSavePath: string }
  | { kind: "load-failed" }
  | { kind: "version"; version: string }
  | { kind: "ocr-available"; available: boolean }
  | { kind: "pane"; pane: PaneId }
  | { kind: "form"; change: Partial<FormValues> }
  | { kind: "typed-path"; text: string }
  | { kind: "editing"; field: keyof FormValues | null }
  /** An edit is done: nothing is being typed and a typed path gives way to what the save stores. */
  | { kind: "edit-done" }
  /** A hotkey field starts (with the hint for the status line) or stops recording. */
  | { kind: "recording"; name: string | null; hint: string }
  | { kind: "recording-over" }
  | { kind: "saving"; text: string }
  | { kind: "saved"; stored: SettingsRecord }
  | { kind: "save-failed"; text: string };

export function settingsReducer(state: SettingsState, action: SettingsAction): SettingsState {
  switch (action.kind) {
    case "loaded":
      return {
        ...state,
        current: action.record,
        form: formValuesOf(action.record),
        defaultQuickSavePath: action.defaultQuickSavePath,
      };
    case "load-failed":
      return { ...state, loadFailed: true };
    case "version":
      return { ...state, version: action.version };
    case "ocr-available":
      return { ...state, ocrAvailable: action.available };
    case "pane":
      return { ...state, pane: action.pane };
    case "form":
      return state.form === null ? state : { ...state, form: { ...state.form, ...action.change } };
    case "typed-path":
      return settingsReducer(
        { ...state, typedQuickSavePath: action.text },
        { kind: "form", change: { quickSavePath: action.text } },
      );
    case "editing":
      return { ...state, editing: action.field };
    case "edit-done":
      return { ...state, editing: null, typedQuickSavePath: null };
    case "recording":
      return {
        ...state,
        recording: action.name,
        editing: action.name === null ? null : "hotkeys",
        status: action.name === null ? null : { text: action.hint, ok: true },
      };
    case "recording-over":
      return { ...state, recording: null, status: null };
    case "saving":
      return { ...state, status: { text: action.text, ok: true } };
    case "saved": {
      // The form shows what was stored, except the field the user is typing in right now.
      const shown = formValuesOf(action.stored);
      const { editing, form } = state;
      const kept =
        editing !== null && form !== null && editing !== "hotkeys" ? { ...shown, [editing]: form[editing] } : shown;
      return { ...state, current: action.stored, form: kept, recording: null, typedQuickSavePath: null, status: null };
    }
    case "save-failed":
      // The form goes back to the last good record.
      return {
        ...state,
        form: state.current === null ? state.form : formValuesOf(state.current),
        recording: null,
        typedQuickSavePath: null,
        status: { text: action.text, ok: false },
      };
  }
}
