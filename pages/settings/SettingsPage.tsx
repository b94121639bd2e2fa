// The settings page: header, navigation, the eight panes, saving with status line and toasts.
import { useCallback, useEffect, useMemo, useRef, useState, type ReactElement } from "react";
import { getStrings, type Strings } from "../shared/i18n/catalogue";
import { DETACHED_DOCUMENT, NO_STORAGE, ThemeController, toKitLanguage, WinHeader, type DarkQuery } from "../shared/kit";
import { AccountPane, useAccountPane } from "./AccountPane";
import type { AccountGlue } from "./account/glue";
import {
  asSettingsRecord,
  candidateFromForm,
  formValuesOf,
  type FormValues,
  type SettingsRecord,
} from "./form";
import type { SettingsHost } from "./host";
import { NAV_ICONS } from "./nav_icons";
import { AboutPane, BehaviorPane, GeneralPane, HotkeysPane, OutputPane, ShellPane } from "./panes";
import { SerialQueue } from "./save_queue";
import { SyncPane, type SyncPaneHandle } from "./SyncPane";

export type PaneId = "account" | "sync" | "general" | "hotkeys" | "output" | "shell" | "behavior" | "about";

export const PANES: readonly PaneId[] = ["account", "sync", "general", "hotkeys", "output", "shell", "behavior", "about"];

export function paneLabel(pane: PaneId, t: Strings): string {
  switch (pane) {
    case "account":
      return t.account.sectionAccount;
    case "sync":
      return t.sync.section;
    case "general":
      return t.settings.sectionGeneral;
    case "hotkeys":
      return t.settings.sectionHotkeys;
    case "output":
      return t.settings.sectionOutput;
    case "shell":
      return t.settings.sectionShell;
    case "behavior":
      return t.settings.sectionBehavior;
    case "about":
      return t.settings.sectionAbout;
  }
}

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

export interface Status {
  text: string;
  ok: boolean;
}

/** How the page saves: with a builder that turns the record current when the save runs into a candidate. */
export type SaveStep = (build: (current: SettingsRecord) => SettingsRecord) => Promise<boolean>;

export interface SettingsPageProps {
  host: SettingsHost;
  glue: AccountGlue | null;
  darkQuery?: DarkQuery | null;
  /** Starts the updater (its schedule and dialog); without it the about pane offers no update check. */
  startUpdates?: StartPageUpdates | undefined;
  /** Test mode only: receives one line per shown language (its navigation labels) for the end-to-end tests. */
  report?: ((line: string) => void) | undefined;
  /** Sets the root element's theme attribute; the document's by default. */
  applyTheme?: (dark: boolean) => void;
}

const TOAST_MS = 3500;

function defaultApplyTheme(dark: boolean): void {
  document.documentElement.setAttribute("data-theme", dark ? "dark" : "light");
}

export function SettingsPage({ host, glue, darkQuery = null, startUpdates, report, applyTheme = defaultApplyTheme }: SettingsPageProps): ReactElement {
  const [current, setCurrent] = useState<SettingsRecord | null>(null);
  const currentRef = useRef<SettingsRecord | null>(null);
  const [loadFailed, setLoadFailed] = useState(false);
  const [form, setForm] = useState<FormValues | null>(null);
  const formRef = useRef<FormValues | null>(null);
  const [formGeneration, setFormGeneration] = useState(0);
  const [defaultQuickSavePath, setDefaultQuickSavePath] = useState("");
  const [typedQuickSavePath, setTypedQuickSavePath] = useState<string | null>(null);
  const [status, setStatus] = useState<Status | null>(null);
  const [toast, setToast] = useState<Status | null>(null);
  const [pane, setPane] = useState<PaneId>("general");
  const [recording, setRecording] = useState<string | null>(null);
  const [version, setVersion] = useState("");
  const [ocrAvailable, setOcrAvailable] = useState<boolean | null>(null);
  const [maximized, setMaximized] = useState(false);
  const contentRef = useRef<HTMLElement>(null);
  const syncRef = useRef<SyncPaneHandle>(null);
  const editingRef = useRef<keyof FormValues | null>(null);
  const queue = useMemo(() => new SerialQueue(), []);
  const toastTimer = useRef<ReturnType<typeof setTimeout> | null>(null);

  const account = useAccountPane(glue, host);

  // While a hotkey field records, the global hotkeys let go of their keys: otherwise the key pressed to record
  // (F1) would start a capture instead of reaching the field. Taken again when recording ends or the page goes.
  const isRecording = recording !== null;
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

  const language = current?.language ?? "en";
  const t = getStrings(language);
  const kitLang = toKitLanguage(language);

  const setCurrentRecord = useCallback((record: SettingsRecord) => {
    currentRef.current = record;
    setCurrent(record);
  }, []);

  const setFormValues = useCallback((values: FormValues) => {
    formRef.current = values;
    setForm(values);
  }, []);

  const showToast = useCallback((next: Status) => {
    setToast(next);
    if (toastTimer.current !== null) clearTimeout(toastTimer.current);
    toastTimer.current = setTimeout(() => setToast(null), TOAST_MS);
  }, []);

  useEffect(
    () => () => {
      if (toastTimer.current !== null) clearTimeout(toastTimer.current);
    },
    [],
  );

  // The updater runs once for the page's life; its dialog lives in an element of its own at the end of the body.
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

  const update = useMemo<UpdateSeam | undefined>(
    () =>
      updatesRunning
        ? {
            checking: updateChecking,
            check: () => {
              const parts = updatesRef.current;
              if (parts === null) return;
              parts.manualCheck(setUpdateChecking).catch((error: unknown) => console.error("manual update check failed", error));
            },
          }
        : undefined,
    [updatesRunning, updateChecking],
  );

  // Start: settings and default path together, then the version and capability answers.
  useEffect(() => {
    let live = true;
    Promise.all([host.settings.get(), host.settings.defaultQuickSavePath()]).then(
      ([settings, path]) => {
        if (!live) return;
        const record = asSettingsRecord(settings);
        if (record === null) {
          setLoadFailed(true);
          return;
        }
        setCurrentRecord(record);
        setFormValues(formValuesOf(record));
        setDefaultQuickSavePath(typeof path === "string" ? path : "");
      },
      () => {
        if (live) setLoadFailed(true);
      },
    );
    host.settings.appVersion().then(
      (v) => live && setVersion(typeof v === "string" ? v : ""),
      () => undefined,
    );
    host.settings.ocrAvailable().then(
      (available) => live && setOcrAvailable(available === true),
      () => live && setOcrAvailable(false),
    );
    return () => {
      live = false;
    };
  }, [host, setCurrentRecord, setFormValues]);

  // A failed save rebuilds the form from the last good record.
  useEffect(() => {
    if (formGeneration === 0 || currentRef.current === null) return;
    setFormValues(formValuesOf(currentRef.current));
  }, [formGeneration, setFormValues]);

  // Theme: the setting is the only store; the controller reports system changes while it is "system".
  const theme = useMemo(() => new ThemeController({ storage: NO_STORAGE, matchMedia: darkQuery, document: DETACHED_DOCUMENT }), [darkQuery]);
  useEffect(() => {
    const stop = theme.init();
    const unsubscribe = theme.subscribe((_pref, dark) => applyTheme(dark));
    return () => {
      unsubscribe();
      stop();
    };
  }, [theme, applyTheme]);
  const themePref = current?.theme ?? "system";
  useEffect(() => {
    theme.setPref(themePref);
    applyTheme(theme.isDark());
  }, [theme, themePref, applyTheme]);

  useEffect(() => {
    if (report === undefined || current === null) return;
    const labels = [...document.querySelectorAll(".nav-label")].map((node) => node.textContent ?? "");
    report(`nav ${language} ${JSON.stringify(labels)}`);
  }, [report, language, current]);

  useEffect(() => {
    document.title = t.settings.title;
    document.documentElement.lang = language;
  }, [t, language]);

  // Maximised state at start and after every resize.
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

  const save: SaveStep = useCallback(
    (build) =>
      queue.run(async () => {
        const before = currentRef.current;
        if (before === null) return false;
        const candidate = build(before);
        setStatus({ text: getStrings(before.language).settings.saving, ok: true });
        let answer: unknown;
        try {
          answer = await host.settings.save(candidate);
        } catch (error) {
          answer = { ok: false, error: typeof error === "string" ? error : undefined };
        }
        const result = (answer ?? {}) as { ok?: unknown; config?: unknown; error?: unknown };
        const stored = result.ok === true ? asSettingsRecord(result.config) : null;
        setRecording(null);
        setTypedQuickSavePath(null);
        if (stored !== null) {
          setCurrentRecord(stored);
          // The form shows what was stored, except the field the user is typing in right now.
          const shown = formValuesOf(stored);
          const editing = editingRef.current;
          const now = formRef.current;
          if (editing !== null && now !== null && editing !== "hotkeys") {
            setFormValues({ ...shown, [editing]: now[editing] });
          } else {
            setFormValues(shown);
          }
          setStatus(null);
          showToast({ text: getStrings(stored.language).settings.saved, ok: true });
          return true;
        }
        const words = getStrings(before.language).settings.saveFailed;
        setFormGeneration((g) => g + 1);
        setStatus({ text: typeof result.error === "string" && result.error !== "" ? result.error : words, ok: false });
        showToast({ text: words, ok: false });
        return false;
      }),
    [queue, host, setCurrentRecord, setFormValues, showToast],
  );

  const saveFromForm = useCallback(() => {
    void save((record) => candidateFromForm(record, formRef.current ?? formValuesOf(record)));
  }, [save]);

  const updateForm = useCallback(
    (change: Partial<FormValues>) => {
      const base = formRef.current;
      if (base === null) return;
      setFormValues({ ...base, ...change });
    },
    [setFormValues],
  );

  const showPane = (next: PaneId): void => {
    setPane(next);
    contentRef.current?.scrollTo?.({ top: 0 });
    if (next === "sync") syncRef.current?.refresh();
  };

  const openExternal = useCallback((url: string) => void host.settings.openExternal(url).catch(() => undefined), [host]);

  const formReady = current !== null && form !== null;
  return (
    <div className="app">
      <WinHeader
        title="Varnel"
        lang={kitLang}
        onMinimize={() => void host.window.minimize().catch(() => undefined)}
        onMaximize={() => host.toggleMaximize()}
        maximized={maximized}
        onClose={() => void host.window.close().catch(() => undefined)}
      />
      <nav className="nav" aria-label={t.settings.heading}>
        {PANES.map((id) => {
          const Icon = NAV_ICONS[id];
          const label = paneLabel(id, t);
          return (
            <button
              key={id}
              type="button"
              className={`nav-item${pane === id ? " is-active" : ""}`}
              data-pane={id}
              aria-current={pane === id ? "page" : undefined}
              aria-label={label}
              onClick={() => showPane(id)}
            >
              {Icon === undefined ? null : <Icon />}
              <span className="nav-label">{label}</span>
            </button>
          );
        })}
      </nav>
      <main className="content" ref={contentRef}>
        <h1 className="page-heading">{t.settings.heading}</h1>
        {formReady ? (
          <>
            <section id="sec-account" className="pane" hidden={pane !== "account"}>
              <h2 className="pane-title">{t.account.sectionAccount}</h2>
              <AccountPane account={account} lang={kitLang} t={t} />
            </section>
            <section id="sec-sync" className="pane" hidden={pane !== "sync"}>
              <h2 className="pane-title">{t.sync.section}</h2>
              <SyncPane ref={syncRef} host={host} t={t} group={current.sync} save={save} />
            </section>
            <section id="sec-general" className="pane" hidden={pane !== "general"}>
              <h2 className="pane-title">{t.settings.sectionGeneral}</h2>
              <GeneralPane
                lang={kitLang}
                theme={current.theme}
                onTheme={(value) => void save((record) => ({ ...record, theme: value }))}
                onLanguage={(value) => void save((record) => ({ ...record, language: value }))}
              />
            </section>
            <section id="sec-hotkeys" className="pane" hidden={pane !== "hotkeys"}>
              <h2 className="pane-title">{t.settings.sectionHotkeys}</h2>
              <HotkeysPane
                t={t}
                hotkeys={form.hotkeys}
                recording={recording}
                onRecording={(name) => {
                  setRecording(name);
                  editingRef.current = name === null ? null : "hotkeys";
                  setStatus(name === null ? null : { text: t.settings.recordingHint, ok: true });
                }}
                onCancel={() => {
                  setRecording(null);
                  setStatus(null);
                }}
                onHotkey={(name, accelerator) => {
                  setRecording(null);
                  setStatus(null);
                  void save((record) => ({ ...record, hotkeys: { ...record.hotkeys, [name]: accelerator } }));
                }}
              />
            </section>
            <section id="sec-output" className="pane" hidden={pane !== "output"}>
              <h2 className="pane-title">{t.settings.sectionOutput}</h2>
              <OutputPane
                t={t}
                form={form}
                stored={current.output.quickSavePath}
                defaultPath={defaultQuickSavePath}
                typed={typedQuickSavePath}
                onTyped={(text) => {
                  setTypedQuickSavePath(text);
                  updateForm({ quickSavePath: text });
                }}
                onChange={updateForm}
                onEditing={(field) => {
                  editingRef.current = field;
                }}
                onCommit={() => {
                  editingRef.current = null;
                  setTypedQuickSavePath(null);
                  saveFromForm();
                }}
                onBrowse={async () => {
                  const folder = await host.settings.chooseQuickSaveDir().catch(() => null);
                  return typeof folder === "string" && folder !== "" ? folder : null;
                }}
              />
            </section>
            <section id="sec-shell" className="pane" hidden={pane !== "shell"}>
              <h2 className="pane-title">{t.settings.sectionShell}</h2>
              <ShellPane
                t={t}
                language={language}
                frameShot={form.frameShot}
                selected={current.behavior.frameShotFrame}
                onFrameShot={(on) => {
                  updateForm({ frameShot: on });
                  saveFromForm();
                }}
                onFrame={(id) => {
                  updateForm({ frameShot: true });
                  void save((record) => ({ ...record, behavior: { ...record.behavior, frameShot: true, frameShotFrame: id } }));
                }}
              />
            </section>
            <section id="sec-behavior" className="pane" hidden={pane !== "behavior"}>
              <h2 className="pane-title">{t.settings.sectionBehavior}</h2>
              <BehaviorPane
                t={t}
                form={form}
                ocrAvailable={ocrAvailable}
                onSwitch={(change) => {
                  updateForm(change);
                  saveFromForm();
                }}
                onChange={updateForm}
                onEditing={(field) => {
                  editingRef.current = field;
                }}
                onCommit={() => {
                  editingRef.current = null;
                  saveFromForm();
                }}
              />
            </section>
            <section id="sec-about" className="pane" hidden={pane !== "about"}>
              <h2 className="pane-title">{t.settings.sectionAbout}</h2>
              <AboutPane t={t} version={version} update={update} onOpenUrl={openExternal} />
            </section>
          </>
        ) : null}
        <p className={`status-line${status?.ok === true ? " is-ok" : ""}`} role="status">
          {loadFailed ? getStrings("en").settings.loadFailed : (status?.text ?? "")}
        </p>
      </main>
      {toast === null ? null : (
        <div className={`toast${toast.ok ? "" : " is-error"}`} role="status" aria-live="polite">
          {toast.text}
        </div>
      )}
    </div>
  );
}
