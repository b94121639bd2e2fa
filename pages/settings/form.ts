// The settings record as the page sees it, and the pure rules of the form: building a save candidate,
// the quick-save preview, the Browse result.

export interface HotkeyRecord {
  snip: string;
  pin: string;
  togglePins: string;
  toggleClickThrough: string;
}

export type HotkeyName = keyof HotkeyRecord;

export const HOTKEY_NAMES: readonly HotkeyName[] = ["snip", "pin", "togglePins", "toggleClickThrough"];

export interface SyncRecord {
  enabled: boolean;
  serverUrl: string;
  username: string;
  remoteDir: string;
}

export interface SettingsRecord {
  language: string;
  theme: string;
  hotkeys: HotkeyRecord;
  output: { jpegQuality: number; namingTemplate: string; quickSavePath: string };
  behavior: {
    cancelOnBlur: boolean;
    restorePinCount: number;
    historyCount: number;
    launchAtLogin: boolean;
    ocrEnabled: boolean;
    frameShot: boolean;
    frameShotFrame: string;
  };
  sync: SyncRecord;
}

export const DEFAULT_SYNC: SyncRecord = { enabled: false, serverUrl: "", username: "", remoteDir: "Varnel" };

/** What the form's fields hold right now: texts as typed, switches as set. */
export interface FormValues {
  hotkeys: HotkeyRecord;
  jpegQuality: string;
  namingTemplate: string;
  quickSavePath: string;
  restorePinCount: string;
  historyCount: string;
  cancelOnBlur: boolean;
  launchAtLogin: boolean;
  ocrEnabled: boolean;
  frameShot: boolean;
}

/**
 * A number field's value: the number the text holds, as typed (bounds only guide the field; the core
 * normalises). An emptied field, or text that is no number, keeps the value the setting had.
 */
export function numberFieldValue(text: string, previous: number): number {
  const trimmed = text.trim();
  if (trimmed === "") return previous;
  const value = Number(trimmed);
  return Number.isFinite(value) ? value : previous;
}

/** The fields' initial values for a stored record. */
export function formValuesOf(settings: SettingsRecord): FormValues {
  return {
    hotkeys: { ...settings.hotkeys },
    jpegQuality: String(settings.output.jpegQuality),
    namingTemplate: settings.output.namingTemplate,
    quickSavePath: settings.output.quickSavePath,
    restorePinCount: String(settings.behavior.restorePinCount),
    historyCount: String(settings.behavior.historyCount),
    cancelOnBlur: settings.behavior.cancelOnBlur,
    launchAtLogin: settings.behavior.launchAtLogin,
    ocrEnabled: settings.behavior.ocrEnabled,
    frameShot: settings.behavior.frameShot,
  };
}

/** The candidate a save from the form sends: fields for what the form shows, the current record for the rest. */
export function candidateFromForm(current: SettingsRecord | null, form: FormValues): SettingsRecord {
  const previous = current ?? null;
  return {
    language: previous?.language ?? "en",
    theme: previous?.theme ?? "system",
    hotkeys: { ...form.hotkeys },
    output: {
      jpegQuality: numberFieldValue(form.jpegQuality, previous?.output.jpegQuality ?? 0),
      namingTemplate: form.namingTemplate,
      quickSavePath: form.quickSavePath,
    },
    behavior: {
      cancelOnBlur: form.cancelOnBlur,
      restorePinCount: numberFieldValue(form.restorePinCount, previous?.behavior.restorePinCount ?? 0),
      historyCount: numberFieldValue(form.historyCount, previous?.behavior.historyCount ?? 0),
      launchAtLogin: form.launchAtLogin,
      ocrEnabled: form.ocrEnabled,
      frameShot: form.frameShot,
      frameShotFrame: previous?.behavior.frameShotFrame ?? "macbook",
    },
    sync: { ...(previous?.sync ?? DEFAULT_SYNC) },
  };
}

/** Reads an answer of settings_get or settings_save's config into the record the page edits. */
export function asSettingsRecord(value: unknown): SettingsRecord | null {
  if (value === null || typeof value !== "object") return null;
  const v = value as Record<string, unknown>;
  const obj = (key: string): Record<string, unknown> => {
    const member = v[key];
    return member !== null && typeof member === "object" ? (member as Record<string, unknown>) : {};
  };
  const text = (o: Record<string, unknown>, key: string, fallback: string): string =>
    typeof o[key] === "string" ? (o[key] as string) : fallback;
  const num = (o: Record<string, unknown>, key: string, fallback: number): number =>
    typeof o[key] === "number" ? (o[key] as number) : fallback;
  const bool = (o: Record<string, unknown>, key: string, fallback: boolean): boolean =>
    typeof o[key] === "boolean" ? (o[key] as boolean) : fallback;
  const hotkeys = obj("hotkeys");
  const output = obj("output");
  const behavior = obj("behavior");
  const sync = obj("sync");
  return {
    language: text(v, "language", "en"),
    theme: text(v, "theme", "system"),
    hotkeys: {
      snip: text(hotkeys, "snip", ""),
      pin: text(hotkeys, "pin", ""),
      togglePins: text(hotkeys, "togglePins", ""),
      toggleClickThrough: text(hotkeys, "toggleClickThrough", ""),
    },
    output: {
      jpegQuality: num(output, "jpegQuality", 90),
      namingTemplate: text(output, "namingTemplate", ""),
      quickSavePath: text(output, "quickSavePath", ""),
    },
    behavior: {
      cancelOnBlur: bool(behavior, "cancelOnBlur", true),
      restorePinCount: num(behavior, "restorePinCount", 1),
      historyCount: num(behavior, "historyCount", 50),
      launchAtLogin: bool(behavior, "launchAtLogin", false),
      ocrEnabled: bool(behavior, "ocrEnabled", true),
      frameShot: bool(behavior, "frameShot", false),
      frameShotFrame: text(behavior, "frameShotFrame", "macbook"),
    },
    sync: {
      enabled: bool(sync, "enabled", false),
      serverUrl: text(sync, "serverUrl", ""),
      username: text(sync, "username", ""),
      remoteDir: text(sync, "remoteDir", "Varnel"),
    },
  };
}

const pad2 = (n: number): string => String(n).padStart(2, "0");

/** Fills the date tokens of a "$…$" span's inner text, or null when it holds none. */
function fillTokens(inner: string, now: Date): string | null {
  if (!/yyyy|MM|dd|HH|mm|ss/.test(inner)) return null;
  const values: Record<string, string> = {
    yyyy: String(now.getFullYear()).padStart(4, "0"),
    MM: pad2(now.getMonth() + 1),
    dd: pad2(now.getDate()),
    HH: pad2(now.getHours()),
    mm: pad2(now.getMinutes()),
    ss: pad2(now.getSeconds()),
  };
  return inner.replace(/yyyy|MM|dd|HH|mm|ss/g, (token) => values[token] ?? token);
}

const SPACE = " \t\n\r\f\v";

/** Trims the ASCII blanks the native save trims (not every Unicode space, as String.trim does). */
function trimBlanks(text: string): string {
  let start = 0;
  let end = text.length;
  while (start < end && SPACE.includes(text.charAt(start))) start += 1;
  while (end > start && SPACE.includes(text.charAt(end - 1))) end -= 1;
  return text.slice(start, end);
}

/**
 * The file a quick save writes for a source text at the given moment, in the form the native save builds it:
 * date tokens filled in, "~" and "~/…" and relative texts under the home folder, pieces split at "/" and "\"
 * with < > : | ? * and the double quote made "_", joined with "/", ".png" appended when the name has no
 * extension of 1 to 8 letters or digits. With the home folder unknown, a path under it is shown under "~".
 * "" for a blank text.
 */
export function quickSavePreview(source: string, now: Date, home: string | null): string {
  let text = trimBlanks(source).replace(
    /\$([^$]*)\$/g,
    (whole: string, inner: string) => fillTokens(inner, now) ?? whole,
  );
  if (text === "") return "";
  const base = home ?? "~";
  let absolute = text.startsWith("/");
  // "~" is the home folder as a shell reads it; "~name" is an ordinary relative name.
  if (text === "~" || text.startsWith("~/") || text.startsWith("~\\")) {
    text = home === null ? text.slice(1) : `${home}/${text.slice(1)}`;
    absolute = home !== null && text.startsWith("/");
  }
  const pieces = text
    .split(/[/\\]+/)
    .filter((piece) => piece !== "")
    .map((piece) => piece.replace(/[<>:|?*"]/g, "_"));
  let path = absolute ? "/" : base;
  for (const piece of pieces) {
    if (path !== "" && !path.endsWith("/")) path += "/";
    path += piece;
  }
  if (!/\.[A-Za-z0-9]{1,8}$/.test(pieces.at(-1) ?? "")) path += ".png";
  return path;
}

export const BROWSE_FILE_NAME = "Screenshot-$yyyyMMdd-HHmmss$.png";

/**
 * The home folder behind the default quick-save path (the home's Desktop folder followed by the file
 * template), or null when the default is not of that form.
 */
export function homeOfDefaultQuickSavePath(defaultPath: string): string | null {
  const tail = `/Desktop/${BROWSE_FILE_NAME}`;
  if (!defaultPath.startsWith("/") || !defaultPath.endsWith(tail)) return null;
  const home = defaultPath.slice(0, -tail.length);
  return home === "" ? "/" : home;
}

/** The quick-save text after Browse chose a folder: the folder plus the file part of the current text. */
export function browseResult(folder: string, current: string): string {
  const cut = Math.max(current.lastIndexOf("/"), current.lastIndexOf("\\"));
  if (cut >= 1) return folder + current.slice(cut);
  return `${folder}/${BROWSE_FILE_NAME}`;
}

/** The settings language under which a kit language code is stored. */
export function storedLanguage(kit: string): string {
  return kit === "zh" ? "zh-CN" : kit;
}
