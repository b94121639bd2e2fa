// What a key press in a hotkey field means while it records.

export interface KeyPress {
  key: string;
  ctrlKey: boolean;
  altKey: boolean;
  shiftKey: boolean;
  metaKey: boolean;
}

export type RecorderAction =
  { kind: "cancel" } | { kind: "clear" } | { kind: "wait" } | { kind: "record"; accelerator: string };

const MODIFIER_KEYS = new Set(["Control", "Alt", "Shift", "Meta", "AltGraph", "OS", "Super", "Hyper"]);

/** The key's own name in an accelerator. */
export function acceleratorKey(key: string): string {
  if (key === " " || key === "Spacebar") return "Space";
  if (key === "OS") return "Super";
  if (Array.from(key).length === 1) return key.toUpperCase();
  return key;
}

/** Escape cancels, Backspace/Delete clears, a modifier alone waits, anything else records. */
export function recorderAction(press: KeyPress): RecorderAction {
  if (press.key === "Escape") return { kind: "cancel" };
  if (press.key === "Backspace" || press.key === "Delete") return { kind: "clear" };
  if (MODIFIER_KEYS.has(press.key) && press.key !== "OS") return { kind: "wait" };
  const parts: string[] = [];
  if (press.ctrlKey) parts.push("Control");
  if (press.altKey) parts.push("Alt");
  if (press.shiftKey) parts.push("Shift");
  if (press.metaKey && press.key !== "OS") parts.push("Super");
  parts.push(acceleratorKey(press.key));
  return { kind: "record", accelerator: parts.join("+") };
}
