// The general, hotkeys, output, device-frame, behavior and about panes.
import { useEffect, useId, useState, type ReactElement, type ReactNode } from "react";
import { FRAMES, composeFrame, frameName, loadFrameImage, type DeviceFrame } from "../frames";
import type { Strings } from "../shared/i18n/catalogue";
import { AboutBlock, GeneralGroup, SetRow, type KitLanguage, type ThemePref } from "../shared/kit";
import {
  browseResult,
  homeOfDefaultQuickSavePath,
  quickSavePreview,
  storedLanguage,
  HOTKEY_NAMES,
  type FormValues,
  type HotkeyName,
  type HotkeyRecord,
} from "./form";
import { recorderAction } from "./hotkey_recorder";
import type { UpdateSeam } from "./page_hooks";

function Card({ children, className }: { children: ReactNode; className?: string }): ReactElement {
  return <div className={`card${className === undefined ? "" : ` ${className}`}`}>{children}</div>;
}

function Advanced({ t, children }: { t: Strings; children: ReactNode }): ReactElement {
  return (
    <details className="advanced">
      <summary>{t.settings.advanced}</summary>
      <Card>{children}</Card>
    </details>
  );
}

export function GeneralPane(props: {
  lang: KitLanguage;
  theme: string;
  onTheme: (theme: ThemePref) => void;
  onLanguage: (language: string) => void;
}): ReactElement {
  return (
    <Card>
      <GeneralGroup
        lang={props.lang}
        theme={props.theme}
        onTheme={props.onTheme}
        onLang={(code) => props.onLanguage(storedLanguage(code))}
      />
    </Card>
  );
}

const HOTKEY_LABELS: Record<HotkeyName, (t: Strings) => [string, string]> = {
  snip: (t) => [t.settings.snip, t.settings.snipHotkeyAria],
  pin: (t) => [t.settings.pin, t.settings.pinHotkeyAria],
  togglePins: (t) => [t.settings.togglePins, t.settings.togglePinsHotkeyAria],
  toggleClickThrough: (t) => [t.settings.toggleClickThrough, t.settings.toggleClickThroughHotkeyAria],
};

export function HotkeysPane(props: {
  t: Strings;
  hotkeys: HotkeyRecord;
  recording: string | null;
  onRecording: (name: HotkeyName | null) => void;
  onCancel: () => void;
  onHotkey: (name: HotkeyName, accelerator: string) => void;
}): ReactElement {
  const { t } = props;
  const base = useId();
  return (
    <Card>
      {HOTKEY_NAMES.map((name) => {
        const [label, aria] = HOTKEY_LABELS[name](t);
        const id = `${base}-${name}`;
        return (
          <SetRow key={name} label={label} htmlFor={id}>
            <input
              id={id}
              type="text"
              readOnly
              data-hotkey={name}
              aria-label={aria}
              className={`hotkey-field${props.recording === name ? " is-recording" : ""}`}
              value={props.hotkeys[name]}
              onFocus={() => props.onRecording(name)}
              onBlur={() => {
                if (props.recording === name) props.onRecording(null);
              }}
              onKeyDown={(event) => {
                // Nothing typed here reaches the field, Tab included: it is recorded, not a focus move.
                event.preventDefault();
                if (props.recording !== name) return;
                const action = recorderAction(event);
                if (action.kind === "wait") return;
                if (action.kind === "cancel") props.onCancel();
                else if (action.kind === "clear") props.onHotkey(name, "");
                else props.onHotkey(name, action.accelerator);
              }}
            />
          </SetRow>
        );
      })}
    </Card>
  );
}

export function OutputPane(props: {
  t: Strings;
  form: FormValues;
  stored: string;
  defaultPath: string;
  typed: string | null;
  onTyped: (text: string) => void;
  onChange: (change: Partial<FormValues>) => void;
  onEditing: (field: keyof FormValues) => void;
  onCommit: () => void;
  onBrowse: () => Promise<string | null>;
}): ReactElement {
  const { t, form } = props;
  const ids = { path: useId(), jpeg: useId(), naming: useId() };
  const source = props.typed !== null ? props.typed : props.stored !== "" ? props.stored : props.defaultPath;
  const preview =
    props.typed === "" || source === ""
      ? ""
      : t.settings.quickSavePreview(
          quickSavePreview(source, new Date(), homeOfDefaultQuickSavePath(props.defaultPath)),
        );
  return (
    <>
      <Card>
        <div className="row row-stack">
          <div className="row-main">
            <label className="tvk-label" htmlFor={ids.path}>
              {t.settings.quickSavePath}
            </label>
            <div className="row-controls">
              <input
                id={ids.path}
                type="text"
                className="wide-field"
                spellCheck={false}
                value={form.quickSavePath}
                placeholder="/home/you/Desktop/Screenshot_$yyyy-MM-dd_HH-mm-ss$.png"
                onFocus={() => props.onEditing("quickSavePath")}
                onChange={(event) => props.onTyped(event.currentTarget.value)}
                onBlur={props.onCommit}
              />
              <button
                type="button"
                className="tvk-btn"
                onClick={() => {
                  void props.onBrowse().then((folder) => {
                    if (folder === null) return;
                    props.onTyped(browseResult(folder, form.quickSavePath));
                    props.onCommit();
                  });
                }}
              >
                {t.settings.chooseDir}
              </button>
            </div>
          </div>
          <p className="row-note preview-line" aria-live="polite">
            {preview}
          </p>
          <p className="row-note">{t.settings.quickSaveNote}</p>
        </div>
      </Card>
      <Advanced t={t}>
        <SetRow label={t.settings.jpegQuality} htmlFor={ids.jpeg}>
          <input
            id={ids.jpeg}
            type="number"
            min={0}
            max={100}
            value={form.jpegQuality}
            onFocus={() => props.onEditing("jpegQuality")}
            onChange={(event) => props.onChange({ jpegQuality: event.currentTarget.value })}
            onBlur={props.onCommit}
          />
        </SetRow>
        <SetRow label={t.settings.namingTemplate} htmlFor={ids.naming}>
          <input
            id={ids.naming}
            type="text"
            spellCheck={false}
            value={form.namingTemplate}
            onFocus={() => props.onEditing("namingTemplate")}
            onChange={(event) => props.onChange({ namingTemplate: event.currentTarget.value })}
            onBlur={props.onCommit}
          />
        </SetRow>
      </Advanced>
    </>
  );
}

let placeholderCanvas: HTMLCanvasElement | null = null;

/** The image every frame preview is drawn around: made once per page. */
function placeholder(): HTMLCanvasElement {
  if (placeholderCanvas !== null) return placeholderCanvas;
  const canvas = document.createElement("canvas");
  canvas.width = 640;
  canvas.height = 400;
  const ctx = canvas.getContext("2d");
  if (ctx !== null) {
    const gradient = ctx.createLinearGradient(0, 0, 640, 400);
    gradient.addColorStop(0, "#3b82f6");
    gradient.addColorStop(1, "#1f5fbf");
    ctx.fillStyle = gradient;
    ctx.fillRect(0, 0, 640, 400);
    ctx.fillStyle = "rgba(255,255,255,0.95)";
    ctx.fillRect(52, 48, 536, 304);
    ctx.fillStyle = "#cbd5e1";
    for (let i = 0; i < 5; i += 1) ctx.fillRect(76, 92 + 46 * i, 488 - 56 * i, 18);
  }
  placeholderCanvas = canvas;
  return canvas;
}

function FramePreview({ frame, language }: { frame: DeviceFrame; language: string }): ReactElement {
  const [src, setSrc] = useState<string | null>(null);
  useEffect(() => {
    let live = true;
    loadFrameImage(frame).then(
      (image) => {
        if (!live) return;
        try {
          setSrc(composeFrame(placeholder(), frame, image, language).toDataURL("image/png"));
        } catch {
          console.warn("shell preview render failed");
        }
      },
      () => console.warn("shell preview render failed"),
    );
    return () => {
      live = false;
    };
  }, [frame, language]);
  return <div className="frame-preview">{src === null ? null : <img src={src} alt="" draggable={false} />}</div>;
}

export function ShellPane(props: {
  t: Strings;
  language: string;
  frameShot: boolean;
  selected: string;
  onFrameShot: (on: boolean) => void;
  onFrame: (id: string) => void;
}): ReactElement {
  const { t } = props;
  const id = useId();
  return (
    <Card>
      <SetRow label={t.settings.frameShot} htmlFor={id} hint={t.settings.frameShotNote}>
        <input
          id={id}
          type="checkbox"
          checked={props.frameShot}
          onChange={(event) => props.onFrameShot(event.currentTarget.checked)}
        />
      </SetRow>
      <div className="frame-grid">
        {FRAMES.map((frame) => {
          const on = frame.id === props.selected;
          return (
            <button
              key={frame.id}
              type="button"
              className={`frame-card${on ? " on" : ""}`}
              aria-pressed={on}
              data-frame={frame.id}
              onClick={() => props.onFrame(frame.id)}
            >
              <FramePreview frame={frame} language={props.language} />
              <span className="frame-name">{frameName(frame, props.language)}</span>
            </button>
          );
        })}
      </div>
    </Card>
  );
}

export function BehaviorPane(props: {
  t: Strings;
  form: FormValues;
  ocrAvailable: boolean | null;
  onSwitch: (change: Partial<FormValues>) => void;
  onChange: (change: Partial<FormValues>) => void;
  onEditing: (field: keyof FormValues) => void;
  onCommit: () => void;
}): ReactElement {
  const { t, form } = props;
  const ids = { blur: useId(), login: useId(), ocr: useId(), pins: useId(), history: useId() };
  const note =
    props.ocrAvailable === null ? "" : props.ocrAvailable ? t.settings.ocrEngineNote : t.toolbar.ocrEngineMissing;
  return (
    <>
      <Card>
        <SetRow label={t.settings.cancelOnBlur} htmlFor={ids.blur}>
          <input
            id={ids.blur}
            type="checkbox"
            checked={form.cancelOnBlur}
            onChange={(e) => props.onSwitch({ cancelOnBlur: e.currentTarget.checked })}
          />
        </SetRow>
        <SetRow label={t.settings.launchAtLogin} htmlFor={ids.login}>
          <input
            id={ids.login}
            type="checkbox"
            checked={form.launchAtLogin}
            onChange={(e) => props.onSwitch({ launchAtLogin: e.currentTarget.checked })}
          />
        </SetRow>
        <SetRow label={t.settings.ocrEnabled} htmlFor={ids.ocr} hint={note}>
          <input
            id={ids.ocr}
            type="checkbox"
            checked={form.ocrEnabled}
            onChange={(e) => props.onSwitch({ ocrEnabled: e.currentTarget.checked })}
          />
        </SetRow>
      </Card>
      <Advanced t={t}>
        <SetRow label={t.settings.restorePinCount} htmlFor={ids.pins}>
          <input
            id={ids.pins}
            type="number"
            min={0}
            max={20}
            value={form.restorePinCount}
            onFocus={() => props.onEditing("restorePinCount")}
            onChange={(e) => props.onChange({ restorePinCount: e.currentTarget.value })}
            onBlur={props.onCommit}
          />
        </SetRow>
        <SetRow label={t.settings.historyCount} htmlFor={ids.history}>
          <input
            id={ids.history}
            type="number"
            min={0}
            max={200}
            value={form.historyCount}
            onFocus={() => props.onEditing("historyCount")}
            onChange={(e) => props.onChange({ historyCount: e.currentTarget.value })}
            onBlur={props.onCommit}
          />
        </SetRow>
      </Advanced>
    </>
  );
}

export function AboutPane(props: {
  t: Strings;
  version: string;
  update: UpdateSeam | undefined;
  onOpenUrl: (url: string) => void;
}): ReactElement {
  const { t, update } = props;
  return (
    <Card>
      <AboutBlock
        labels={{
          appName: t.settings.appName,
          version: t.settings.appVersion,
          checkUpdate: t.settings.checkUpdate,
          checking: t.settings.checking,
          terms: t.settings.aboutTerms,
          privacy: t.settings.aboutPrivacy,
          contact: t.settings.aboutContact,
          report: t.settings.aboutReport,
        }}
        appName="Varnel"
        version={props.version}
        checking={update?.checking ?? false}
        onUpdateCheck={update === undefined ? undefined : () => update.check()}
        onOpenUrl={props.onOpenUrl}
        reportSubject="Varnel Problem Report"
      />
    </Card>
  );
}
