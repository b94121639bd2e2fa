// What the tray menu shows, as plain data: the page language, the entry list with its labels and hotkey hints,
// the theme rule and the size report. No DOM here.
import type { TrayMenuEntry } from "../shared/kit";

/** The card's width in CSS pixels, the same as the native window's width. */
export const MENU_WIDTH = 292;

export type PageLanguage = "zh" | "en" | "de" | "ja" | "es";

/** The part of the settings record the menu reads. */
export interface MenuSettings {
  language?: unknown;
  theme?: unknown;
  hotkeys?: {
    snip?: unknown;
    pin?: unknown;
    togglePins?: unknown;
    toggleClickThrough?: unknown;
  } | null;
}

type LabelKey = "snip" | "pin" | "toggle-pins" | "toggle-click-through" | "preferences" | "quit";

const LABELS: Readonly<Record<PageLanguage, Readonly<Record<LabelKey, string>>>> = {
  zh: {
    snip: "截图",
    pin: "贴图",
    "toggle-pins": "显示/隐藏全部贴图",
    "toggle-click-through": "切换鼠标穿透",
    preferences: "首选项…",
    quit: "退出",
  },
  en: {
    snip: "Capture",
    pin: "Pin",
    "toggle-pins": "Show/Hide All Pins",
    "toggle-click-through": "Toggle Click-Through",
    preferences: "Preferences…",
    quit: "Quit",
  },
  de: {
    snip: "Screenshot",
    pin: "Anheften",
    "toggle-pins": "Alle Pins ein-/ausblenden",
    "toggle-click-through": "Mausklicks durchlassen",
    preferences: "Einstellungen…",
    quit: "Beenden",
  },
  ja: {
    snip: "スクリーンショット",
    pin: "ピン留め",
    "toggle-pins": "全てのピンを表示/非表示",
    "toggle-click-through": "クリックスルー切替",
    preferences: "環境設定…",
    quit: "終了",
  },
  es: {
    snip: "Captura",
    pin: "Fijar",
    "toggle-pins": "Mostrar/ocultar todas",
    "toggle-click-through": "Alternar clic a través",
    preferences: "Preferencias…",
    quit: "Salir",
  },
};

const LANGUAGE_TAGS: Readonly<Record<PageLanguage, string>> = {
  zh: "zh-CN",
  en: "en-US",
  de: "de-DE",
  ja: "ja-JP",
  es: "es-ES",
};

/** "zh" for zh-CN and zh; de, ja and es as they are; English for anything else, a missing value included. */
export function pageLanguage(language: unknown): PageLanguage {
  if (language === "zh-CN" || language === "zh") return "zh";
  if (language === "de" || language === "ja" || language === "es") return language;
  return "en";
}

/** The BCP 47 tag the root element's lang attribute gets. */
export function languageTag(language: PageLanguage): string {
  return LANGUAGE_TAGS[language];
}

export function menuLabel(language: PageLanguage, key: LabelKey): string {
  return LABELS[language][key];
}

function hotkeyText(value: unknown): string {
  return typeof value === "string" ? value : "";
}

/** The six entries and two separators, with the hotkeys of the settings ("" while there are none). */
export function menuEntries(settings: MenuSettings | undefined): TrayMenuEntry[] {
  const language = pageLanguage(settings?.language);
  const hotkeys = settings?.hotkeys ?? undefined;
  const item = (action: LabelKey, hotkey: unknown): TrayMenuEntry => ({
    action,
    label: menuLabel(language, action),
    hotkey: hotkeyText(hotkey),
  });
  return [
    item("snip", hotkeys?.snip),
    item("pin", hotkeys?.pin),
    item("toggle-pins", hotkeys?.togglePins),
    item("toggle-click-through", hotkeys?.toggleClickThrough),
    { sep: true },
    { action: "preferences", label: menuLabel(language, "preferences") },
    { sep: true },
    { action: "quit", label: menuLabel(language, "quit"), danger: true },
  ];
}

/** The page is light for the theme "light", dark for "dark", and otherwise follows the system appearance. */
export function isLight(theme: unknown, systemDark: boolean): boolean {
  if (theme === "light") return true;
  if (theme === "dark") return false;
  return !systemDark;
}

/** The arguments of resize_tray_menu for a card of this height in CSS pixels. */
export function sizeReport(cardHeight: number): { width: number; height: number } {
  return { width: MENU_WIDTH, height: Math.ceil(cardHeight) };
}
