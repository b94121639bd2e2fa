// The kit's theme controller: a preference of "system", "light" or "dark", applied as the class light on
// the document's root element; "system" follows the desktop's dark preference live.

export type ThemePref = "system" | "light" | "dark";

export function isThemePref(value: unknown): value is ThemePref {
  return value === "system" || value === "light" || value === "dark";
}

export interface ThemeStorage {
  getItem(key: string): string | null;
  setItem(key: string, value: string): void;
}

/** The part of a MediaQueryList the controller uses; older engines only have addListener. */
export interface DarkQuery {
  readonly matches: boolean;
  addEventListener?(type: "change", listener: () => void): void;
  removeEventListener?(type: "change", listener: () => void): void;
  addListener?(listener: () => void): void;
  removeListener?(listener: () => void): void;
}

export interface ThemeDocument {
  readonly documentElement: { readonly classList: { add(name: string): void; remove(name: string): void } };
}

export interface ThemeControllerOptions {
  storageKey?: string;
  storage?: ThemeStorage | null;
  matchMedia?: DarkQuery | null;
  document?: ThemeDocument;
}

export type ThemeListener = (pref: ThemePref, dark: boolean) => void;

export const DEFAULT_THEME_STORAGE_KEY = "tvk.theme";

function defaultStorage(): ThemeStorage | null {
  try {
    return typeof localStorage === "undefined" ? null : localStorage;
  } catch {
    return null;
  }
}

function defaultDarkQuery(): DarkQuery | null {
  if (typeof window === "undefined" || typeof window.matchMedia !== "function") return null;
  try {
    return window.matchMedia("(prefers-color-scheme: dark)");
  } catch {
    return null;
  }
}

/** A storage that holds nothing and writes nothing (pages whose settings are the only store). */
export const NO_STORAGE: ThemeStorage = { getItem: () => null, setItem: () => undefined };

/** A document stand-in whose class changes go nowhere (pages that apply the theme their own way). */
export const DETACHED_DOCUMENT: ThemeDocument = {
  documentElement: { classList: { add: () => undefined, remove: () => undefined } },
};

/** Page thread only. */
export class ThemeController {
  private m_pref: ThemePref;
  private readonly m_key: string;
  private readonly m_storage: ThemeStorage | null;
  private readonly m_query: DarkQuery | null;
  private readonly m_document: ThemeDocument | undefined;
  private readonly m_listeners = new Set<ThemeListener>();
  private m_stop: (() => void) | undefined;

  constructor(options: ThemeControllerOptions = {}) {
    this.m_key = options.storageKey ?? DEFAULT_THEME_STORAGE_KEY;
    this.m_storage = options.storage === undefined ? defaultStorage() : options.storage;
    this.m_query = options.matchMedia === undefined ? defaultDarkQuery() : options.matchMedia;
    this.m_document = options.document ?? (typeof document === "undefined" ? undefined : document);
    this.m_pref = this.readStored();
  }

  getPref(): ThemePref {
    return this.m_pref;
  }

  setPref(value: unknown): void {
    if (!isThemePref(value)) return;
    this.m_pref = value;
    this.notify();
    try {
      this.m_storage?.setItem(this.m_key, value);
    } catch {
      // A storage that refuses writes keeps the preference for this page only.
    }
    this.apply();
  }

  subscribe(listener: ThemeListener): () => void {
    this.m_listeners.add(listener);
    return () => {
      this.m_listeners.delete(listener);
    };
  }

  isDark(): boolean {
    if (this.m_pref === "dark") return true;
    if (this.m_pref === "light") return false;
    return this.m_query === null ? true : this.m_query.matches;
  }

  apply(): void {
    const classes = this.m_document?.documentElement.classList;
    if (classes === undefined) return;
    if (this.isDark()) classes.remove("light");
    else classes.add("light");
  }

  init(): () => void {
    this.apply();
    if (this.m_stop !== undefined) return this.m_stop;
    const query = this.m_query;
    if (query === null) {
      this.m_stop = () => undefined;
      return this.m_stop;
    }
    const onChange = (): void => {
      if (this.m_pref !== "system") return;
      this.apply();
      this.notify();
    };
    if (typeof query.addEventListener === "function") {
      query.addEventListener("change", onChange);
      this.m_stop = () => query.removeEventListener?.("change", onChange);
    } else if (typeof query.addListener === "function") {
      query.addListener(onChange);
      this.m_stop = () => query.removeListener?.(onChange);
    } else {
      this.m_stop = () => undefined;
    }
    return this.m_stop;
  }

  private readStored(): ThemePref {
    try {
      const stored = this.m_storage?.getItem(this.m_key);
      return isThemePref(stored) ? stored : "system";
    } catch {
      return "system";
    }
  }

  private notify(): void {
    const dark = this.isDark();
    for (const listener of [...this.m_listeners]) listener(this.m_pref, dark);
  }
}
