// The settings page: header, navigation, the eight panes, saving with status line and toasts. Its state is
// settings_state.ts; the hooks in page_hooks.ts drive it.
import { useCallback, useEffect, useRef, type ReactElement } from "react";
import { getStrings, type Strings } from "../shared/i18n/catalogue";
import { toKitLanguage, WinHeader, type DarkQuery } from "../shared/kit";
import { AccountPane, useAccountPane } from "./AccountPane";
import type { AccountGlue } from "./account/glue";
import { candidateFromForm, formValuesOf, type FormValues } from "./form";
import type { SettingsHost } from "./host";
import { NAV_ICONS } from "./nav_icons";
import {
  useHotkeyPause,
  useMaximized,
  usePageUpdates,
  useSave,
  useSettingsLoad,
  useSettingsState,
  useSettingsTheme,
  useToast,
  type StartPageUpdates,
} from "./page_hooks";
import { AboutPane, BehaviorPane, GeneralPane, HotkeysPane, OutputPane, ShellPane } from "./panes";
import { PANES, type PaneId } from "./settings_state";
import { SyncPane, type SyncPaneHandle } from "./SyncPane";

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

function defaultApplyTheme(dark: boolean): void {
  document.documentElement.setAttribute("data-theme", dark ? "dark" : "light");
}

export function SettingsPage({
  host,
  glue,
  darkQuery = null,
  startUpdates,
  report,
  applyTheme = defaultApplyTheme,
}: SettingsPageProps): ReactElement {
  const { state, dispatch, latest } = useSettingsState();
  const { current, form, pane, recording, status } = state;
  const [toast, showToast] = useToast();
  const contentRef = useRef<HTMLElement>(null);
  const syncRef = useRef<SyncPaneHandle>(null);

  const account = useAccountPane(glue, host);
  useHotkeyPause(host, recording !== null);

  const language = current?.language ?? "en";
  const t = getStrings(language);
  const kitLang = toKitLanguage(language);

  const update = usePageUpdates(startUpdates, language, showToast);
  useSettingsLoad(host, dispatch);
  useSettingsTheme(darkQuery, current?.theme ?? "system", applyTheme);
  const maximized = useMaximized(host);

  useEffect(() => {
    if (report === undefined || current === null) return;
    const labels = [...document.querySelectorAll(".nav-label")].map((node) => node.textContent ?? "");
    report(`nav ${language} ${JSON.stringify(labels)}`);
  }, [report, language, current]);

  useEffect(() => {
    document.title = t.settings.title;
    document.documentElement.lang = language;
  }, [t, language]);

  const save = useSave(host, latest, dispatch, showToast);

  const saveFromForm = useCallback(() => {
    void save((record) => candidateFromForm(record, latest().form ?? formValuesOf(record)));
  }, [save, latest]);

  const updateForm = useCallback((change: Partial<FormValues>) => dispatch({ kind: "form", change }), [dispatch]);
  const setEditing = useCallback((field: keyof FormValues | null) => dispatch({ kind: "editing", field }), [dispatch]);

  const showPane = (next: PaneId): void => {
    dispatch({ kind: "pane", pane: next });
    contentRef.current?.scrollTo?.({ top: 0 });
    if (next === "sync") syncRef.current?.refresh();
  };

  const openExternal = useCallback(
    (url: string) => void host.settings.openExternal(url).catch(() => undefined),
    [host],
  );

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
                onRecording={(name) => dispatch({ kind: "recording", name, hint: t.settings.recordingHint })}
                onCancel={() => dispatch({ kind: "recording-over" })}
                onHotkey={(name, accelerator) => {
                  dispatch({ kind: "recording-over" });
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
                defaultPath={state.defaultQuickSavePath}
                typed={state.typedQuickSavePath}
                onTyped={(text) => dispatch({ kind: "typed-path", text })}
                onChange={updateForm}
                onEditing={setEditing}
                onCommit={() => {
                  dispatch({ kind: "edit-done" });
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
                  void save((record) => ({
                    ...record,
                    behavior: { ...record.behavior, frameShot: true, frameShotFrame: id },
                  }));
                }}
              />
            </section>
            <section id="sec-behavior" className="pane" hidden={pane !== "behavior"}>
              <h2 className="pane-title">{t.settings.sectionBehavior}</h2>
              <BehaviorPane
                t={t}
                form={form}
                ocrAvailable={state.ocrAvailable}
                onSwitch={(change) => {
                  updateForm(change);
                  saveFromForm();
                }}
                onChange={updateForm}
                onEditing={setEditing}
                onCommit={() => {
                  setEditing(null);
                  saveFromForm();
                }}
              />
            </section>
            <section id="sec-about" className="pane" hidden={pane !== "about"}>
              <h2 className="pane-title">{t.settings.sectionAbout}</h2>
              <AboutPane t={t} version={state.version} update={update} onOpenUrl={openExternal} />
            </section>
          </>
        ) : null}
        <p className={`status-line${status?.ok === true ? " is-ok" : ""}`} role="status">
          {state.loadFailed ? getStrings("en").settings.loadFailed : (status?.text ?? "")}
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
