// The kit components' own label tables, chosen by kit language.
import { resolveKitLanguage, type KitLanguage } from "./languages";

export interface WinHeaderLabels {
  minimize: string;
  maximize: string;
  restore: string;
  close: string;
}

const WIN_HEADER: Record<KitLanguage, WinHeaderLabels> = {
  zh: { minimize: "最小化", maximize: "最大化", restore: "还原", close: "关闭" },
  en: { minimize: "Minimize", maximize: "Maximize", restore: "Restore", close: "Close" },
  de: { minimize: "Minimieren", maximize: "Maximieren", restore: "Wiederherstellen", close: "Schließen" },
  ja: { minimize: "最小化", maximize: "最大化", restore: "元に戻す", close: "閉じる" },
  es: { minimize: "Minimizar", maximize: "Maximizar", restore: "Restaurar", close: "Cerrar" },
};

/** Missing lang speaks Chinese; a code outside the table English. */
export function winHeaderLabels(lang?: string): WinHeaderLabels {
  return WIN_HEADER[resolveKitLanguage(lang, "zh")];
}

export interface GeneralLabels {
  theme: string;
  language: string;
  system: string;
  light: string;
  dark: string;
}

const GENERAL_EN: GeneralLabels = {
  theme: "Theme",
  language: "Language",
  system: "System",
  light: "Light",
  dark: "Dark",
};

const GENERAL: Record<KitLanguage, Partial<GeneralLabels>> = {
  en: {},
  zh: { theme: "主题", language: "语言", system: "跟随系统", light: "浅色", dark: "深色" },
  de: { theme: "Erscheinungsbild", language: "Sprache", system: "System", light: "Hell", dark: "Dunkel" },
  ja: { theme: "テーマ", language: "言語", system: "システムに従う", light: "ライト", dark: "ダーク" },
  es: { theme: "Tema", language: "Idioma", system: "Sistema", light: "Claro", dark: "Oscuro" },
};

/** English first, each language replacing what it has; missing lang speaks English. */
export function generalLabels(lang?: string): GeneralLabels {
  return { ...GENERAL_EN, ...GENERAL[resolveKitLanguage(lang, "en")] };
}

const TRAY_MENU_NAME: Record<KitLanguage, string> = {
  zh: "菜单",
  en: "Tray menu",
  de: "Menü",
  ja: "メニュー",
  es: "Menú",
};

export function trayMenuName(lang?: string): string {
  return TRAY_MENU_NAME[resolveKitLanguage(lang, "zh")];
}

export interface AccountLabels {
  loading: string;
  emptyTitle: string;
  signin: string;
  opening: string;
  lastSync: string;
  logout: string;
  dash: string;
}

const ACCOUNT: Record<KitLanguage, AccountLabels> = {
  zh: {
    loading: "账号状态读取中…",
    emptyTitle: "登录 Orvest 账户",
    signin: "登录账号",
    opening: "正在打开…",
    lastSync: "上次同步",
    logout: "退出登录",
    dash: "—",
  },
  en: {
    loading: "Loading account…",
    emptyTitle: "Sign in to Orvest",
    signin: "Sign in",
    opening: "Opening…",
    lastSync: "Last synced",
    logout: "Sign out",
    dash: "—",
  },
  de: {
    loading: "Konto wird geladen…",
    emptyTitle: "Bei Orvest anmelden",
    signin: "Anmelden",
    opening: "Wird geöffnet…",
    lastSync: "Zuletzt synchronisiert",
    logout: "Abmelden",
    dash: "—",
  },
  ja: {
    loading: "アカウントを読み込み中…",
    emptyTitle: "Orvest にログイン",
    signin: "ログイン",
    opening: "開いています…",
    lastSync: "最終同期",
    logout: "ログアウト",
    dash: "—",
  },
  es: {
    loading: "Cargando cuenta…",
    emptyTitle: "Inicia sesión en Orvest",
    signin: "Iniciar sesión",
    opening: "Abriendo…",
    lastSync: "Última sincronización",
    logout: "Cerrar sesión",
    dash: "—",
  },
};

export function accountLabels(lang?: string): AccountLabels {
  return ACCOUNT[resolveKitLanguage(lang, "zh")];
}
