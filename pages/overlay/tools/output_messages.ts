// What the user is told after an output action, from the native answer. Pure: answers in, toast text out.
import { shortenForToast } from "../../toolbar/placement";
import type { ToolbarTexts } from "../../toolbar/toolbar";

export interface Toast {
  text: string;
  kind: "info" | "error";
}

export interface ScanAnswer {
  found: boolean;
  text: string;
  /** False when the text was found but the clipboard write failed; absent from answers that do not say. */
  copied?: boolean;
}

/** Reads a scan answer defensively; anything unexpected counts as not found. */
export function parseScanAnswer(value: unknown): ScanAnswer {
  if (value === null || typeof value !== "object") return { found: false, text: "" };
  const v = value as Record<string, unknown>;
  const answer: ScanAnswer = { found: v.found === true, text: typeof v.text === "string" ? v.text : "" };
  if (v.copied === false || v.clipboard === false) answer.copied = false;
  else if (v.copied === true || v.clipboard === true) answer.copied = true;
  return answer;
}

export function qrToast(texts: ToolbarTexts, answer: ScanAnswer | undefined): Toast {
  if (answer === undefined || !answer.found) return { text: texts.qrNotFound, kind: "info" };
  if (answer.copied === false) return { text: texts.qrCopyFailed, kind: "error" };
  return { text: `${texts.qrFound}: ${shortenForToast(answer.text)}`, kind: "info" };
}

/** Recognition error texts that mean the engine or its language data is missing. */
const ENGINE_MISSING = /(language data|traineddata|tessdata|engine unavailable|not installed|ocr-engine|ocr-init)/i;

/**
 * Text recognition: a found text says how many characters were copied; an empty answer is "no text"; an error
 * text (found false with a text) is a failure of its own, with the install hint when the engine or its data is
 * missing; a failed call is a failure too, not "no text".
 */
export function ocrToast(texts: ToolbarTexts, answer: ScanAnswer | undefined, callError?: string): Toast {
  if (answer === undefined) {
    return {
      text: callError !== undefined && ENGINE_MISSING.test(callError) ? texts.ocrEngineMissing : texts.ocrFailed,
      kind: "error",
    };
  }
  if (answer.found) {
    if (answer.copied === false) return { text: texts.ocrCopyFailed, kind: "error" };
    return { text: texts.ocrCopied(answer.text.length), kind: "info" };
  }
  if (answer.text.trim() === "") return { text: texts.ocrNotFound, kind: "info" };
  return { text: ENGINE_MISSING.test(answer.text) ? texts.ocrEngineMissing : texts.ocrFailed, kind: "error" };
}

export interface SaveAnswer {
  saved: boolean;
  format?: string;
  path?: string;
}

export function parseSaveAnswer(value: unknown): SaveAnswer {
  if (value === null || typeof value !== "object") return { saved: false };
  const v = value as Record<string, unknown>;
  const answer: SaveAnswer = { saved: v.saved === true };
  if (typeof v.format === "string") answer.format = v.format;
  if (typeof v.path === "string") answer.path = v.path;
  return answer;
}

/**
 * A save that wrote nothing: a quick save says so; a dialog save answers "not saved" also when the user
 * cancelled, which is no failure, so only a failed call is reported there.
 */
export function saveToast(texts: ToolbarTexts, mode: string, answer: SaveAnswer | undefined): Toast | undefined {
  if (answer !== undefined && answer.saved) return undefined;
  if (answer === undefined || mode === "quick") return { text: texts.saveFailed, kind: "error" };
  return undefined;
}

/** A failed pin shows the command's own error after the generic text. */
export function pinToast(texts: ToolbarTexts, error: string): Toast {
  const detail = error.trim();
  return { text: detail === "" ? texts.pinFailed : `${texts.pinFailed}: ${detail}`, kind: "error" };
}
