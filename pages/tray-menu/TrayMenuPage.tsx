// The tray-menu page's component: loads the settings and version, draws the kit's TrayMenu, keeps the root
// element's theme class and language, and reports the card's height to native code, which is also the heartbeat.
import { useCallback, useEffect, useRef, useState, type ReactElement } from "react";
import { invokeNative } from "../shared/bridge";
import { TrayMenu } from "../shared/kit";
import { isLight, languageTag, menuEntries, pageLanguage, sizeReport, type MenuSettings } from "./menu_model";

/** What the page needs of its window and document; the real ones in the page, stand-ins in tests. */
export interface PageHost {
  window: Window;
  /** The system appearance query "(prefers-color-scheme: dark)". */
  darkQuery: MediaQueryList | null;
  /** Runs the action of an entry or of Escape; null outside the application. */
  trayCommand: ((action: string) => void) | null;
}

/** The refresh hook: set while the menu is mounted, called by the fit hook on every show. */
let refreshHook: (() => void) | null = null;

/** The card element of the kit. */
export function findCard(doc: Document): HTMLElement | null {
  return doc.querySelector<HTMLElement>(".tvk-traymenu");
}

/**
 * The card's laid-out height in CSS pixels. The bounding box would include the entrance animation's scale and
 * report a card 2% short while it plays, so the computed height (border box) comes first.
 */
export function cardHeight(card: HTMLElement, win: Window): number {
  const computed = Number.parseFloat(win.getComputedStyle(card).height);
  return Number.isFinite(computed) && computed > 0 ? computed : card.getBoundingClientRect().height;
}

/** Sends the card's height to native code; a refusal is ignored (the heartbeat counted already). */
export function reportCardSize(card: HTMLElement, win: Window): void {
  invokeNative("resize_tray_menu", sizeReport(cardHeight(card, win)), win).catch(() => undefined);
}

/** Defines the fit hook that native code calls after every show. */
export function defineFitHook(win: Window): void {
  win.__vqTrayFit = () => {
    refreshHook?.();
    const card = findCard(win.document);
    if (card === null) return;
    reportCardSize(card, win);
    // Replays the entrance animation: none, a forced layout, then the sheet's animation again.
    card.style.animation = "none";
    void card.offsetWidth;
    card.style.removeProperty("animation");
  };
}

export function TrayMenuPage({ host }: { host: PageHost }): ReactElement {
  const [settings, setSettings] = useState<MenuSettings | undefined>(undefined);
  const [version, setVersion] = useState("");
  const rootRef = useRef<HTMLDivElement>(null);
  const win = host.window;

  const load = useCallback(async () => {
    try {
      setSettings(await invokeNative<MenuSettings>("settings_get", {}, win));
    } catch {
      // keeps the previous settings
    }
    try {
      const answer = await invokeNative<unknown>("update_version", {}, win);
      if (typeof answer === "string") setVersion(answer);
    } catch {
      // keeps the previous version text
    }
  }, [win]);

  useEffect(() => {
    void load();
    refreshHook = () => void load();
    return () => {
      refreshHook = null;
    };
  }, [load]);

  useEffect(() => {
    const card = rootRef.current?.querySelector<HTMLElement>(".tvk-traymenu") ?? null;
    if (card === null) return undefined;
    reportCardSize(card, win);
    const Observer = (win as Window & typeof globalThis).ResizeObserver;
    if (Observer === undefined) return undefined;
    const observer = new Observer(() => reportCardSize(card, win));
    observer.observe(card);
    return () => observer.disconnect();
  }, [win]);

  const theme = settings?.theme;
  const language = pageLanguage(settings?.language);
  useEffect(() => {
    const root = win.document.documentElement;
    const apply = (): void => {
      if (isLight(theme, host.darkQuery?.matches ?? false)) root.classList.add("light");
      else root.classList.remove("light");
    };
    apply();
    root.lang = languageTag(language);
    const query = host.darkQuery;
    if (query === null) return undefined;
    query.addEventListener("change", apply);
    return () => query.removeEventListener("change", apply);
  }, [theme, language, host.darkQuery, win]);

  useEffect(() => {
    const onKey = (event: KeyboardEvent): void => {
      if (event.key === "Escape") host.trayCommand?.("hide");
    };
    win.addEventListener("keydown", onKey);
    return () => win.removeEventListener("keydown", onKey);
  }, [host, win]);

  return (
    <div ref={rootRef}>
      <TrayMenu
        items={menuEntries(settings)}
        lang={language}
        brand="Varnel"
        version={version}
        onAction={(action) => host.trayCommand?.(action)}
      />
    </div>
  );
}
