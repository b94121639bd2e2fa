import { describe, expect, it } from "vitest";
import {
  buildStrings,
  CATALOGUE_LANGUAGES,
  DEFAULT_LANGUAGE,
  FUNCTION_ARGS,
  getStrings,
  normalizeLanguage,
  page_strings,
  TABLES,
  toKitLanguage,
  toSettingsLanguage,
  type CatalogueLanguage,
} from "./catalogue";

type Flat = Map<string, string>;

// Every text of a table by its dotted path; hint rows become hints.rows.<i>.keys / .action.
function flatten(node: unknown, prefix = "", out: Flat = new Map()): Flat {
  if (typeof node === "string") {
    out.set(prefix, node);
  } else if (Array.isArray(node)) {
    node.forEach((row, i) => flatten(row, `${prefix}.${i}`, out));
  } else if (node !== null && typeof node === "object") {
    for (const [key, value] of Object.entries(node)) flatten(value, prefix === "" ? key : `${prefix}.${key}`, out);
  }
  return out;
}

const placeholders = (text: string): string[] => [...text.matchAll(/\{([A-Za-z]+)\}/g)].map((m) => m[1] ?? "").sort();

const english = flatten(TABLES.en);
const others = CATALOGUE_LANGUAGES.filter((code) => code !== "en");

describe("catalogue parity", () => {
  it("lists the thirteen groups in order in every language", () => {
    const groups = [
      "tray",
      "settings",
      "account",
      "sync",
      "hotkeys",
      "toolbar",
      "scroll",
      "hints",
      "dialog",
      "print",
      "pin",
      "pinMenu",
      "update",
    ];
    for (const code of CATALOGUE_LANGUAGES) expect(Object.keys(TABLES[code])).toEqual(groups);
  });

  it.each([
    ["tray", 11],
    ["settings", 44],
    ["account", 3],
    ["sync", 59],
    ["hotkeys", 4],
    ["toolbar", 46],
    ["scroll", 24],
    ["dialog", 4],
    ["print", 3],
    ["pin", 1],
    ["pinMenu", 10],
    ["update", 4],
  ])("group %s has %i keys", (group, count) => {
    const keys = [...english.keys()].filter((path) => path.startsWith(`${group}.`));
    expect(keys).toHaveLength(count);
  });

  it.each(others)("%s has exactly the English keys and the same placeholders", (code) => {
    const table = flatten(TABLES[code]);
    expect([...table.keys()].sort()).toEqual([...english.keys()].sort());
    for (const [path, text] of english) {
      expect({ path, placeholders: placeholders(table.get(path) ?? "") }).toEqual({
        path,
        placeholders: placeholders(text),
      });
    }
  });

  it.each(others)("%s keeps the key names of the eleven hint rows and translates nothing else there", (code) => {
    const rows = TABLES[code].hints.rows;
    expect(rows.map((row) => row.keys)).toEqual(TABLES.en.hints.rows.map((row) => row.keys));
    for (const row of rows) expect(row.action.trim()).not.toBe("");
  });

  it("makes a function of exactly the texts that carry placeholders", () => {
    const withPlaceholders = [...english].filter(([, text]) => placeholders(text).length > 0).map(([path]) => path);
    expect(withPlaceholders.sort()).toEqual(
      [...Object.keys(FUNCTION_ARGS), "sync.historyCountLine", "sync.historyCountLineOk"].sort(),
    );
    for (const [path, names] of Object.entries(FUNCTION_ARGS)) {
      expect({ path, names: [...names].sort() }).toEqual({ path, names: placeholders(english.get(path) ?? "") });
    }
  });

  it("writes placeholders as a name of letters in braces only", () => {
    for (const code of CATALOGUE_LANGUAGES) {
      for (const [path, text] of flatten(TABLES[code])) {
        const braces = text.match(/\{[^}]*\}/g) ?? [];
        for (const brace of braces)
          expect({ code, path, brace }).toEqual({ code, path, brace: brace.match(/^\{[A-Za-z]+\}$/)?.[0] });
      }
    }
  });
});

// Texts that are rightly the same as English: names, units and words the languages share.
const SAME_AS_ENGLISH: Record<Exclude<CatalogueLanguage, "en">, readonly string[]> = {
  "zh-CN": ["tray.tooltip", "scroll.size", "hints.rows.6.action"],
  de: ["tray.tooltip", "scroll.size", "settings.appName", "toolbar.tools.ellipse", "toolbar.tools.text", "pin.aria"],
  ja: ["tray.tooltip", "scroll.size"],
  es: ["tray.tooltip", "scroll.size", "settings.sectionGeneral"],
};

describe("translations", () => {
  it.each(others)("%s copies English only where the allowed list says so", (code) => {
    const table = flatten(TABLES[code]);
    const copies = [...english]
      .filter(([path, text]) => !path.endsWith(".keys") && table.get(path) === text)
      .map(([path]) => path);
    expect(copies.sort()).toEqual([...SAME_AS_ENGLISH[code as Exclude<CatalogueLanguage, "en">]].sort());
  });

  it.each(CATALOGUE_LANGUAGES)("%s speaks of this platform's text recognition, not another system's", (code) => {
    for (const [path, text] of flatten(TABLES[code])) {
      expect({ path, text }).not.toEqual({ path, text: expect.stringMatching(/Windows|macOS|Apple|Vision|系统设置/) });
    }
    expect(TABLES[code].toolbar.ocrEngineMissing).toContain("Tesseract");
    expect(TABLES[code].settings.ocrEngineNote).toContain("Tesseract");
  });

  it("keeps the sentences native code shows in its own copies", () => {
    expect(TABLES["zh-CN"].hotkeys.duplicate).toBe("快捷键不能重复");
    expect(TABLES.de.hotkeys.duplicate).toBe("Tastenkürzel dürfen nicht doppelt vergeben werden");
    expect(TABLES.ja.hotkeys.registerFailed).toBe("ショートカットキーを登録できませんでした: {key}");
    expect(TABLES.es.tray.emptyBody).toBe("Haz una captura con {snip} y fíjala con {pin}.");
    expect(TABLES["zh-CN"].tray.emptyBody).toBe("先按 {snip} 截图,再按 {pin} 贴图。");
  });
});

describe("language codes", () => {
  it.each([
    ["zh", "zh-CN"],
    ["zh-CN", "zh-CN"],
    ["en", "en"],
    ["de", "de"],
    ["ja", "ja"],
    ["es", "es"],
    ["en-US", "en"],
    ["ZH-CN", "en"],
    ["zh-cn", "en"],
    ["zh-TW", "en"],
    ["DE", "en"],
    ["fr", "en"],
    ["", "en"],
    [undefined, "en"],
    [null, "en"],
    ["toString", "en"],
    ["__proto__", "en"],
    [42, "en"],
  ])("getStrings normalises %j to %s", (input, code) => {
    expect(normalizeLanguage(input)).toBe(code);
    expect(getStrings(input)).toBe(getStrings(code));
  });

  it.each([
    ["zh-CN", "zh"],
    ["zh", "zh"],
    ["en", "en"],
    ["de", "de"],
    ["ja", "ja"],
    ["es", "es"],
    ["fr", "en"],
    ["en-US", "en"],
    ["", "en"],
    [undefined, "en"],
    ["constructor", "en"],
  ])("toKitLanguage(%j) is %s", (input, code) => {
    expect(toKitLanguage(input)).toBe(code);
  });

  it.each([
    ["zh", "zh-CN"],
    ["en", "en"],
    ["de", "de"],
    ["fr", "fr"],
    ["zh-CN", "zh-CN"],
  ])("toSettingsLanguage(%s) is %s", (input, code) => {
    expect(toSettingsLanguage(input)).toBe(code);
  });

  it("defaults to English and answers the same object for the same code", () => {
    expect(DEFAULT_LANGUAGE).toBe("en");
    expect(getStrings("zh")).toBe(getStrings("zh-CN"));
    expect(getStrings()).toBe(getStrings("en"));
    expect(page_strings("de")).toBe(getStrings("de"));
    expect(getStrings("de")).not.toBe(getStrings("en"));
  });
});

describe("filled texts", () => {
  it.each([
    ["count line without failures", () => getStrings("en").sync.historyCountLine(12, 0), "12 records"],
    ["count line with failures", () => getStrings("en").sync.historyCountLine(12, 3), "12 records · 3 failed"],
    ["scroll size in Japanese", () => getStrings("ja").scroll.size(800, 600), "800 × 600 px"],
    ["scroll size in Chinese", () => getStrings("zh").scroll.size(800, 600), "800 × 600 px"],
    [
      "German result in its own order",
      () => getStrings("de").sync.resultFailed(1, 2, "Serverfehler"),
      "1 synchronisiert, 2 fehlgeschlagen: Serverfehler",
    ],
    ["Chinese page line", () => getStrings("zh-CN").sync.historyPageOf(2, 3), "第 2 / 3 页"],
    [
      "tray hint with both keys",
      () => getStrings("en").tray.emptyBody("F1", "F3"),
      "Take a screenshot with F1, then pin it with F3.",
    ],
    [
      "replacement patterns stay literal",
      () => getStrings("en").settings.quickSavePreview("/a/$&$1$$'"),
      "Will save as: /a/$&$1$$' (based on actual save time)",
    ],
    [
      "a value that looks like a placeholder",
      () => getStrings("en").sync.resultFailed("{failed}", 1, "x"),
      "Synced {failed}, failed 1: x",
    ],
  ])("%s", (_name, fill, text) => {
    expect(fill()).toBe(text);
  });

  it("leaves a placeholder without an argument as written", () => {
    const resultFailed = getStrings("en").sync.resultFailed as unknown as (...a: unknown[]) => string;
    expect(resultFailed(1)).toBe("Synced 1, failed {failed}: {error}");
  });

  it("answers the hint rows as a list and does not offer historyCountLineOk", () => {
    expect(getStrings("ja").hints.rows).toHaveLength(11);
    expect(getStrings("zh").hints.rows[2]).toEqual({ keys: "Ctrl+A", action: "全屏" });
    expect(getStrings("zh").hints.rows[10]).toEqual({ keys: "Esc", action: "取消" });
    expect("historyCountLineOk" in getStrings("en").sync).toBe(false);
  });

  it("falls back to English text by text, then to the empty text", () => {
    const partial = { tray: { snip: "Schnapp" }, sync: { historyCountLine: "{total} / {failed}" }, hints: {} };
    const strings = buildStrings(partial);
    expect(strings.tray.snip).toBe("Schnapp");
    expect(strings.tray.quit).toBe("Quit");
    expect(strings.toolbar.tools.blur).toBe("Blur");
    expect(strings.sync.historyCountLine(4, 1)).toBe("4 / 1");
    expect(strings.sync.historyCountLine(4, 0)).toBe("4 records");
    expect(strings.hints.rows).toBe(TABLES.en.hints.rows);
    expect(buildStrings({ tray: { snip: 7 } }).tray.snip).toBe("Snip");
  });
});
