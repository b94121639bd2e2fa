// The translation catalogue: texts of every page in five languages, English as the fallback.
import { isKitLanguage, toKitLanguage, toSettingsLanguage } from "../kit/languages";
import { de } from "./de";
import { en } from "./en";
import { es } from "./es";
import { ja } from "./ja";
import type { CatalogueTable, HintRow } from "./table";
import { zhCN } from "./zh-CN";

export type { CatalogueTable, HintRow };

// The language rules live with the kit so pages without the catalogue (the tray menu) share them.
export { toKitLanguage, toSettingsLanguage };

export type CatalogueLanguage = "en" | "zh-CN" | "de" | "ja" | "es";

export const DEFAULT_LANGUAGE = "en";

export const CATALOGUE_LANGUAGES: readonly CatalogueLanguage[] = ["en", "zh-CN", "de", "ja", "es"];

export const TABLES: Readonly<Record<CatalogueLanguage, CatalogueTable>> = {
  en,
  "zh-CN": zhCN,
  de,
  ja,
  es,
};

/** Texts with placeholders, by key path, with the placeholder names their arguments fill, in order. */
export const FUNCTION_ARGS = {
  "tray.emptyBody": ["snip", "pin"],
  "settings.quickSavePreview": ["path"],
  "sync.failedPending": ["n"],
  "sync.unstored": ["n", "error"],
  "sync.setAside": ["n", "folder"],
  "sync.indexSetAside": ["n", "folder"],
  "sync.historyPageOf": ["page", "pages"],
  "sync.lastSync": ["time"],
  "sync.phaseSyncing": ["n"],
  "sync.resultOk": ["uploaded"],
  "sync.resultFailed": ["uploaded", "failed", "error"],
  "hotkeys.registerFailed": ["key"],
  "hotkeys.invalidFormat": ["key"],
  "toolbar.toolTitle": ["label"],
  "toolbar.ocrCopied": ["n"],
  "scroll.progress": ["frames", "height"],
  "scroll.plusPx": ["dy"],
  "scroll.size": ["w", "h"],
  "pin.aria": ["n"],
  "update.availableToast": ["version"],
} as const;

type FunctionArgs = typeof FUNCTION_ARGS;
export type TextArg = string | number;
type Filler<Names extends readonly string[]> = (...args: { [I in keyof Names]: TextArg }) => string;

type CountLine = (total: TextArg, failed: number) => string;

type Leaf<Path extends string> = Path extends keyof FunctionArgs
  ? Filler<FunctionArgs[Path]>
  : Path extends "sync.historyCountLine"
    ? CountLine
    : string;

type StringsOf<T, Prefix extends string> = {
  [K in keyof T as `${Prefix}${K & string}` extends "sync.historyCountLineOk" ? never : K]: T[K] extends string
    ? Leaf<`${Prefix}${K & string}`>
    : T[K] extends readonly HintRow[]
      ? readonly HintRow[]
      : StringsOf<T[K], `${Prefix}${K & string}.`>;
};

/** What `getStrings` answers: every group and key, texts with placeholders as filling functions. */
export type Strings = StringsOf<CatalogueTable, "">;

/**
 * Replaces every "{name}" by its argument written as text, for the names in order. Values go in
 * literally ("$&" stays "$&"); a placeholder without an argument stays as written.
 */
export function fillPlaceholders(text: string, names: readonly string[], args: readonly unknown[]): string {
  const values = new Map<string, string>();
  names.forEach((name, index) => {
    if (index < args.length && !values.has(name)) values.set(name, String(args[index]));
  });
  // One pass over the original text, so a value that itself looks like "{name}" is never filled again.
  return text.replace(/\{([A-Za-z]+)\}/g, (whole: string, name: string) => values.get(name) ?? whole);
}

/** The catalogue code for any language value: "zh"/"zh-CN" → "zh-CN", kit codes stay, else "en". */
export function normalizeLanguage(language: unknown): CatalogueLanguage {
  if (language === "zh" || language === "zh-CN") return "zh-CN";
  if (isKitLanguage(language) && language !== "zh") return language;
  return "en";
}

function lookup(table: unknown, path: readonly string[]): unknown {
  let node: unknown = table;
  for (const step of path) {
    if (node === null || typeof node !== "object" || !Object.prototype.hasOwnProperty.call(node, step)) {
      return undefined;
    }
    node = (node as Record<string, unknown>)[step];
  }
  return node;
}

function textAt(table: unknown, path: readonly string[]): string {
  const own = lookup(table, path);
  if (typeof own === "string") return own;
  const fallback = lookup(en, path);
  return typeof fallback === "string" ? fallback : "";
}

function isHintRows(value: unknown): value is readonly HintRow[] {
  return Array.isArray(value);
}

/** Builds the texts of one table over the English shape; exported for tests of partial tables. */
export function buildStrings(table: unknown): Strings {
  const walk = (shape: Record<string, unknown>, path: string[]): Record<string, unknown> => {
    const out: Record<string, unknown> = {};
    for (const [key, value] of Object.entries(shape)) {
      const here = [...path, key];
      const dotted = here.join(".");
      if (dotted === "sync.historyCountLineOk") continue;
      if (dotted === "hints.rows") {
        const rows = lookup(table, here);
        out[key] = isHintRows(rows) ? rows : en.hints.rows;
      } else if (dotted === "sync.historyCountLine") {
        const withFailed = textAt(table, here);
        const okOnly = textAt(table, ["sync", "historyCountLineOk"]);
        out[key] = (total: TextArg, failed: number) =>
          failed > 0
            ? fillPlaceholders(withFailed, ["total", "failed"], [total, failed])
            : fillPlaceholders(okOnly, ["total"], [total]);
      } else if (Object.prototype.hasOwnProperty.call(FUNCTION_ARGS, dotted)) {
        const names = FUNCTION_ARGS[dotted as keyof FunctionArgs];
        const text = textAt(table, here);
        out[key] = (...args: unknown[]) => fillPlaceholders(text, names, args);
      } else if (typeof value === "string") {
        out[key] = textAt(table, here);
      } else if (value !== null && typeof value === "object") {
        out[key] = walk(value as Record<string, unknown>, here);
      }
    }
    return out;
  };
  // The English table is the complete shape; each language fills it from its own texts.
  return walk(en as unknown as Record<string, unknown>, []) as unknown as Strings;
}

const built = new Map<CatalogueLanguage, Strings>();

/** The texts of a language, built once per normalised code and answered as the same object after. */
export function getStrings(language?: unknown): Strings {
  const code = normalizeLanguage(language);
  let strings = built.get(code);
  if (strings === undefined) {
    strings = buildStrings(TABLES[code]);
    built.set(code, strings);
  }
  return strings;
}

// The name the capture, pin and scroll pages use for the same service.
export const page_strings = getStrings;
