import { useRef, useSyncExternalStore, type ReactElement } from "react";
import { useModalDialog } from "../kit/use_modal_dialog";
import type { UpdateController } from "./controller";
import { updateDialogTexts } from "./texts";

export interface UpdateDialogProps {
  controller: UpdateController;
  /** The settings page's interface language ("zh-CN", "en", ...). */
  language: string;
}

/** The modal update dialog: open whenever the controller's phase is not "idle". */
export function UpdateDialog({ controller, language }: UpdateDialogProps): ReactElement | null {
  const snapshot = useSyncExternalStore(controller.subscribe, controller.getSnapshot);
  const open = snapshot.phase !== "idle";
  const phaseRef = useRef(snapshot.phase);
  phaseRef.current = snapshot.phase;

  // Escape dismisses an offer or a failure and does nothing while downloading or ready.
  const onEscape = (): void => {
    if (phaseRef.current === "offered" || phaseRef.current === "error") controller.dismiss();
  };
  const dialog = useModalDialog(open, onEscape);

  if (!open) return null;
  const texts = updateDialogTexts(language);
  const title = `${texts.title} ${snapshot.version ?? ""}`;
  const { phase } = snapshot;
  const showProgress = phase === "downloading" || phase === "ready";
  const status =
    phase === "downloading"
      ? `${texts.downloading} ${snapshot.percent}%`
      : phase === "ready"
        ? texts.ready
        : phase === "error"
          ? texts.error
          : "";

  return (
    <dialog
      ref={dialog}
      className="tvk-dialog tvk-update"
      aria-label={title}
      onKeyDown={(event) => {
        if (event.key !== "Escape") return;
        event.preventDefault();
        onEscape();
      }}
    >
      <h2 className="tvk-dialog-title">{title}</h2>
      <div className="tvk-dialog-body">
        {phase === "offered" && snapshot.notes !== "" ? <p className="tvk-update-notes">{snapshot.notes}</p> : null}
        {showProgress ? (
          <div
            className="tvk-update-progress"
            role="progressbar"
            aria-valuemin={0}
            aria-valuemax={100}
            aria-valuenow={phase === "ready" ? 100 : snapshot.percent}
          >
            <div
              className="tvk-update-progress-bar"
              style={{ width: `${phase === "ready" ? 100 : snapshot.percent}%` }}
            />
          </div>
        ) : null}
        <p className={phase === "error" ? "tvk-update-status is-error" : "tvk-update-status"} aria-live="polite">
          {status}
        </p>
      </div>
      {phase === "offered" || phase === "error" ? (
        <div className="tvk-dialog-actions">
          <button type="button" className="tvk-btn" onClick={controller.dismiss}>
            {texts.later}
          </button>
          {phase === "offered" ? (
            <button type="button" className="tvk-btn tvk-btn-primary" onClick={controller.accept}>
              {texts.updateNow}
            </button>
          ) : (
            <button type="button" className="tvk-btn tvk-btn-primary" onClick={controller.retry}>
              {texts.retry}
            </button>
          )}
        </div>
      ) : null}
      {phase === "ready" ? (
        <div className="tvk-dialog-actions">
          <button type="button" className="tvk-btn tvk-btn-primary" onClick={controller.installAndRelaunch}>
            {texts.install}
          </button>
        </div>
      ) : null}
    </dialog>
  );
}
