// The languages the UI kit speaks, in table order.

export type KitLanguage = "zh" | "en" | "de" | "ja" | "es";

export interface KitLanguageInfo {
  code: KitLanguage;
  nativeName: string;
  tag: string;
}

export const KIT_LANGUAGES: readonly KitLanguageInfo[] = [
  { code: "zh", nativeName: "中文", tag: "zh-CN" },
  { code: "en", nativeName: "English", tag: "en-US" },
  { code: "de", nativeName: "Deutsch", tag: "de-DE" },
  { code: "ja", nativeName: "日本語", tag: "ja-JP" },
  { code: "es", nativeName: "Español", tag: "es-ES" },
];

const BY_CODE: Readonly<Record<string, KitLanguageInfo>> = Object.freeze(
  Object.fromEntries(KIT_LANGUAGES.map((info) => [info.code, info])),
);

/** True exactly for the five kit codes; inherited member names such as "toString" are no languages. */
export function isKitLanguage(code: unknown): code is KitLanguage {
  return typeof code === "string" && Object.prototype.hasOwnProperty.call(BY_CODE, code);
}

/** The kit code a component speaks: its lang, the component's default when missing, English otherwise. */
export function resolveKitLanguage(lang: string | undefined, whenMissing: KitLanguage): KitLanguage {
  if (lang === undefined) return whenMissing;
  return isKitLanguage(lang) ? lang : "en";
}

/** The BCP 47 tag of a kit code; en-US for anything outside the table. */
export function kitLanguageTag(lang: string | undefined): string {
  return isKitLanguage(lang) ? (BY_CODE[lang]?.tag ?? "en-US") : "en-US";
}

export function kitNativeName(code: KitLanguage): string {
  return BY_CODE[code]?.nativeName ?? code;
}

/** The kit code for a settings language: "zh-CN" and "zh" → "zh"; en, de, ja, es stay; anything else "en". */
export function toKitLanguage(language: unknown): KitLanguage {
  if (language === "zh" || language === "zh-CN") return "zh";
  if (language === "en" || language === "de" || language === "ja" || language === "es") return language;
  return "en";
}

/** The settings form of a kit code: "zh" → "zh-CN"; every other value unchanged. */
export function toSettingsLanguage<T>(code: T): T | "zh-CN" {
  return code === "zh" ? "zh-CN" : code;
}
