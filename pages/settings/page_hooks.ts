// The settings page's hooks: its state with a view of the latest value for saves that run later, the toast,
// the updater, the theme, the window's maximised state, the start-up answers and the saving itself.
import { useCallback, useEffect, useMemo, useRef, useState } from "react";
import { getStrings } from "../shared/i18n/catalogue";
import { DETACHED_DOCUMENT, NO_STORAGE, ThemeController, type DarkQuery } from "../shared/kit";
import { asSettingsRecord, type SettingsRecord } from "./form";
import type { SettingsHost } from "./host";
import { SerialQueue } from "./save_queue";
import {
  INITIAL_SETTINGS_STATE,
  settingsReducer,
  type SettingsAction,
  type SettingsState,
  type Status,
} from "./settings_state";

/** The about pane's update button: shown only when the page runs the updater. */
export interface UpdateSeam {
  checking: boolean;
  check(): void;
}

/** The updater's parts as the page drives them: started once, told the language, disposed with the page. */
export interface PageUpdates {
  manualCheck(setChecking: (checking: boolean) => void): Promise<void>;
  setLanguage(language: string): void;
  dispose(): void;
}

export interface StartPageUpdatesOptions {
  /** Where the update dialog renders. */
  container: Element;
  language: string;
  toast: (text: string, kind: "info" | "error") => void;
}

export type StartPageUpdates = (options: StartPageUpdatesOptions) => PageUpdates;

/** How the page saves: with a builder that turns the record current when the save runs into a candidate. */
export type SaveStep = (build: (current: SettingsRecord) => SettingsRecord) => Promise<boolean>;

export type SettingsDispatch = (action: SettingsAction) => void;

/**
 * The page's state. A change takes effect at once in `latest()`, before the next render: a save queued behind
 * another reads the record and the form as they are when it runs.
 */
export function useSettingsState(): { state: SettingsState; dispatch: SettingsDispatch; latest: () => SettingsState } {
  const [state, setState] = useState(INITIAL_SETTINGS_STATE);
  const ref = useRef(state);
  const dispatch = useCallback((action: SettingsAction) => {
    ref.current = settingsReducer(ref.current, action);
    setState(ref.current);
  }, []);
  const latest = useCallback(() => ref.current, []);
  return { state, dispatch, latest };
}

const TOAST_MS = 3500;

/** A toast that goes after a while; a new one replaces the one showing. */
export function useToast(): [Status | null, (next: Status) => void] {
  const [toast, setToast] = useState<Status | null>(null);
  const timer = useRef<ReturnType<typeof setTimeout> | null>(null);
  const show = useCallback((next: Status) => {
    setToast(next);
    if (timer.current !== null) clearTimeout(timer.current);
    timer.current = setTimeout(() => setToast(null), TOAST_MS);
  }, []);
  useEffect(
    () => () => {
      if (timer.current !== null) clearTimeout(timer.current);
    },
    [],
  );
  return [toast, show];
}

/**
 * While a hotkey field records, the global hotkeys let go of their keys: otherwise the key pressed to record
 * (F1) would start a capture instead of reaching the field. Taken again when recording ends or the page goes.
 */
export function useHotkeyPause(host: SettingsHost, isRecording: boolean): void {
  useEffect(() => {
    if (!isRecording) return undefined;
    void host.settings.pauseHotkeys(true).catch(() => undefined);
    const resume = (): void => void host.settings.pauseHotkeys(false).catch(() => undefined);
    window.addEventListener("pagehide", resume);
    return () => {
      window.removeEventListener("pagehide", resume);
      resume();
    };
  }, [isRecording, host]);
}

/**
 * The updater runs once for the page's life; its dialog lives in an element of its own at the end of the body.
 * Answers the about pane's update button, or undefined without the updater.
 */
export function usePageUpdates(
  startUpdates: StartPageUpdates | undefined,
  language: string,
  showToast: (next: Status) => void,
): UpdateSeam | undefined {
  const updatesRef = useRef<PageUpdates | null>(null);
  const languageRef = useRef(language);
  languageRef.current = language;
  const [updateChecking, setUpdateChecking] = useState(false);
  const [updatesRunning, setUpdatesRunning] = useState(false);
  useEffect(() => {
    if (startUpdates === undefined) return undefined;
    const container = document.createElement("div");
    container.className = "update-root";
    document.body.appendChild(container);
    const parts = startUpdates({
      container,
      language: languageRef.current,
      toast: (text, kind) => showToast({ text, ok: kind === "info" }),
    });
    updatesRef.current = parts;
    setUpdatesRunning(true);
    let disposed = false;
    const dispose = (): void => {
      if (disposed) return;
      disposed = true;
      window.removeEventListener("pagehide", dispose);
      if (updatesRef.current === parts) updatesRef.current = null;
      parts.dispose();
      container.remove();
    };
    window.addEventListener("pagehide", dispose);
    return () => {
      setUpdatesRunning(false);
      dispose();
    };
  }, [startUpdates, showToast]);

  useEffect(() => {
    updatesRef.current?.setLanguage(language);
  }, [language, updatesRunning]);

  return useMemo<UpdateSeam | undefined>(
    () =>
      updatesRunning
        ? {
            checking: updateChecking,
            check: () => {
              const parts = updatesRef.current;
              if (parts === null) return;
              parts
                .manualCheck(setUpdateChecking)
                .catch((error: unknown) => console.error("manual update check failed", error));
            },
          }
        : undefined,
    [updatesRunning, updateChecking],
  );
}

/** Start: settings and default path together, then the version and capability answers. */
export function useSettingsLoad(host: SettingsHost, dispatch: SettingsDispatch): void {
  useEffect(() => {
    let live = true;
    Promise.all([host.settings.get(), host.settings.defaultQuickSavePath()]).then(
      ([settings, path]) => {
        if (!live) return;
        const record = asSettingsRecord(settings);
        if (record === null) {
          dispatch({ kind: "load-failed" });
          return;
        }
        dispatch({ kind: "loaded", record, defaultQuickSavePath: typeof path === "string" ? path : "" });
      },
      () => {
        if (live) dispatch({ kind: "load-failed" });
      },
    );
    host.settings.appVersion().then(
      (v) => live && dispatch({ kind: "version", version: typeof v === "string" ? v : "" }),
      () => undefined,
    );
    host.settings.ocrAvailable().then(
      (available) => live && dispatch({ kind: "ocr-available", available: available === true }),
      () => live && dispatch({ kind: "ocr-available", available: false }),
    );
    return () => {
      live = false;
    };
  }, [host, dispatch]);
}

/** Theme: the setting is the only store; the controller reports system changes while it is "system". */
export function useSettingsTheme(
  darkQuery: DarkQuery | null,
  themePref: string,
  applyTheme: (dark: boolean) => void,
): void {
  const theme = useMemo(
    () => new ThemeController({ storage: NO_STORAGE, matchMedia: darkQuery, document: DETACHED_DOCUMENT }),
    [darkQuery],
  );
  useEffect(() => {
    const stop = theme.init();
    const unsubscribe = theme.subscribe((_pref, dark) => applyTheme(dark));
    return () => {
      unsubscribe();
      stop();
    };
  }, [theme, applyTheme]);
  useEffect(() => {
    theme.setPref(themePref);
    applyTheme(theme.isDark());
  }, [theme, themePref, applyTheme]);
}

/** The window's maximised state at start and after every resize, also as the root element's class. */
export function useMaximized(host: SettingsHost): boolean {
  const [maximized, setMaximized] = useState(false);
  useEffect(() => {
    const check = (): void => {
      host.isMaximized().then(
        (value) => setMaximized(value === true),
        () => undefined,
      );
    };
    check();
    window.addEventListener("resize", check);
    return () => window.removeEventListener("resize", check);
  }, [host]);
  useEffect(() => {
    document.documentElement.classList.toggle("maximized", maximized);
  }, [maximized]);
  return maximized;
}

/**
 * Saving, one save at a time: each builds its candidate from the record stored when it runs, shows "saving" in
 * the status line and then what came of it, in the status line and a toast.
 */
export function useSave(
  host: SettingsHost,
  latest: () => SettingsState,
  dispatch: SettingsDispatch,
  showToast: (next: Status) => void,
): SaveStep {
  const queue = useMemo(() => new SerialQueue(), []);
  return useCallback(
    (build) =>
      queue.run(async () => {
        const before = latest().current;
        if (before === null) return false;
        const candidate = build(before);
        dispatch({ kind: "saving", text: getStrings(before.language).settings.saving });
        let answer: unknown;
        try {
          answer = await host.settings.save(candidate);
        } catch (error) {
          answer = { ok: false, error: typeof error === "string" ? error : undefined };
        }
        const result = (answer ?? {}) as { ok?: unknown; config?: unknown; error?: unknown };
        const stored = result.ok === true ? asSettingsRecord(result.config) : null;
        if (stored !== null) {
          dispatch({ kind: "saved", stored });
          showToast({ text: getStrings(stored.language).settings.saved, ok: true });
          return true;
        }
        const words = getStrings(before.language).settings.saveFailed;
        dispatch({
          kind: "save-failed",
          text: typeof result.error === "string" && result.error !== "" ? result.error : words,
        });
        showToast({ text: words, ok: false });
        return false;
      }),
    [queue, host, latest, dispatch, showToast],
  );
}
