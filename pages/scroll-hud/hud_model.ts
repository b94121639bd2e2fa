import type { Strings } from "../shared/i18n/catalogue";

/** One status answer of snip_scroll_status. */
export interface ScrollStep {
  kind: string;
  dy: number;
  frames: number;
  height: number;
}

export interface ScrollStatus {
  phase: string;
  frames: number;
  width: number;
  height: number;
  ready: boolean;
  lastStep?: ScrollStep | undefined;
  reason: string | null;
  error: string | null;
}

export type Tone = "ok" | "warn" | null;
export type ActionId = "cancel" | "copy" | "save" | "close";

export interface HudAction {
  id: ActionId;
  label: string;
  title: string;
  primary: boolean;
  /** The finish action sent for it. */
  finish: string;
}

export interface HudView {
  title: string;
  main: string;
  hint: string;
  feedback: string;
  tone: Tone;
  /** "image": the thumbnail (placeholder text when none); "text": only the placeholder; "empty": nothing. */
  thumb: "image" | "text" | "empty";
  thumbText: string;
  actions: HudAction[];
}

/** The key that decides whether a status is rendered again (dy alone does not count). */
export function renderKey(s: ScrollStatus): string {
  return [s.phase, s.ready, s.frames, s.height, s.lastStep?.kind ?? "", s.reason ?? "", s.error ?? ""].join("|");
}

/** Reads a status answer defensively; null when it is not one. */
export function parseStatus(value: unknown): ScrollStatus | null {
  if (typeof value !== "object" || value === null) return null;
  const v = value as Record<string, unknown>;
  if (typeof v.phase !== "string") return null;
  const num = (x: unknown): number => (typeof x === "number" && Number.isFinite(x) ? x : 0);
  const text = (x: unknown): string | null => (typeof x === "string" ? x : null);
  let lastStep: ScrollStep | undefined;
  if (typeof v.lastStep === "object" && v.lastStep !== null) {
    const s = v.lastStep as Record<string, unknown>;
    lastStep = { kind: String(s.kind ?? ""), dy: num(s.dy), frames: num(s.frames), height: num(s.height) };
  }
  return {
    phase: v.phase,
    frames: num(v.frames),
    width: num(v.width),
    height: num(v.height),
    ready: v.ready === true,
    lastStep,
    reason: text(v.reason),
    error: text(v.error),
  };
}

function reasonText(t: Strings, reason: string | null): string | null {
  if (reason === null) return null;
  const reasons = t.scroll.reasons as Record<string, string>;
  return Object.prototype.hasOwnProperty.call(reasons, reason) ? (reasons[reason] ?? null) : null;
}

function feedbackOf(t: Strings, step: ScrollStep | undefined): { text: string; tone: Tone } {
  switch (step?.kind) {
    case "progress":
      return {
        text: `${t.scroll.plusPx(step.dy)} · ${t.scroll.progress(step.frames, step.height)}`,
        tone: "ok",
      };
    case "source_failed":
      return { text: t.scroll.sourceFailed, tone: "warn" };
    case "scroll_failed":
      return { text: t.scroll.scrollFailed, tone: "warn" };
    // A frame that matches nothing kept: the capture goes on as soon as a frame overlaps what is kept, which
    // ends where the preview ends.
    case "gap":
      return { text: `${t.scroll.reasons.gap} — ${t.scroll.scrollBack}`, tone: "warn" };
    default:
      return { text: "", tone: null };
  }
}

/** What the HUD shows for a status; null for a phase it does not know (only the actions are emptied). */
export function hudView(s: ScrollStatus, t: Strings): HudView | null {
  const cancel: HudAction = {
    id: "cancel",
    label: t.scroll.cancel,
    title: t.scroll.cancel,
    primary: false,
    finish: "cancel",
  };
  switch (s.phase) {
    case "capturing":
    case "idle": {
      const fb = feedbackOf(t, s.lastStep);
      return {
        title: t.scroll.capturing,
        main: s.ready ? t.scroll.progress(s.frames, s.height) : t.scroll.preparing,
        hint: t.scroll.hint,
        feedback: fb.text,
        tone: fb.tone,
        thumb: s.ready ? "image" : "text",
        thumbText: t.scroll.preparing,
        actions: [cancel],
      };
    }
    case "done": {
      // A capture that ended for any reason but the page's end says why, so a cut-short image is not mistaken
      // for the whole page.
      const why = s.reason !== null && s.reason !== "bottom" ? reasonText(t, s.reason) : null;
      return {
        title: t.scroll.done,
        main: t.scroll.size(s.width, s.height),
        hint: "",
        feedback: why ?? "",
        tone: why === null ? null : "warn",
        thumb: "image",
        thumbText: "",
        // Cancel too: an image that cannot be copied or saved must not keep the user in the capture.
        actions: [
          { id: "copy", label: t.scroll.copy, title: t.scroll.copyTitle, primary: true, finish: "copy" },
          { id: "save", label: t.scroll.save, title: t.scroll.save, primary: false, finish: "save-dialog" },
          cancel,
        ],
      };
    }
    case "cancelled":
      return {
        title: t.scroll.cancelled,
        main: "",
        hint: "",
        feedback: "",
        tone: null,
        thumb: "empty",
        thumbText: "",
        actions: [{ id: "close", label: t.scroll.close, title: t.scroll.close, primary: true, finish: "cancel" }],
      };
    case "error":
      return {
        title: t.scroll.failed,
        main: reasonText(t, s.reason) ?? s.error ?? s.reason ?? "",
        hint: "",
        feedback: "",
        tone: null,
        thumb: "image",
        thumbText: "",
        // The session is still open behind a failed capture: Close ends it.
        actions: [{ id: "close", label: t.scroll.close, title: t.scroll.close, primary: true, finish: "cancel" }],
      };
    default:
      return null;
  }
}

/**
 * The finish actions of the Escape key for the last phase seen, tried in order until one is handled. Done, it
 * copies, and a copy that fails ends the capture with a cancel. Capturing, it cuts the capture short (a stop the
 * engine is busy for is still delivered by it right after). The last phase seen may be old (a poll slow to come back
 * on a busy machine reads idle while the capture already runs, or capturing after it ended by itself), so a capture
 * that may be running is stopped first, a finished one copied, and only what has nothing to keep is cancelled.
 */
export function escapeActions(lastPhase: string): string[] {
  if (lastPhase === "done") return ["copy", "cancel"];
  if (lastPhase === "capturing" || lastPhase === "idle") return ["stop", "copy", "cancel"];
  return ["cancel"];
}

/** Whether the thumbnail is fetched for a phase. */
export function wantsThumbnail(phase: string): boolean {
  return phase === "capturing" || phase === "done" || phase === "error";
}
