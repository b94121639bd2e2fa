// Pure rules of the sync pane: rejection texts, the check before an action, the saved card's group.
import type { Strings } from "../shared/i18n/catalogue";
import type { SyncDraft, SyncStatusView } from "../shared/kit";
import type { SyncRecord } from "./form";

type SyncStrings = Strings["sync"];

const CODE_KEYS: Record<string, keyof SyncStrings> = {
  sync_not_configured: "errNotConfigured",
  sync_invalid_url: "errInvalidUrl",
  sync_auth_failed: "errAuthFailed",
  sync_not_found: "errNotFound",
  sync_network: "errNetwork",
  sync_server_error: "errServerError",
  sync_io: "errIo",
  sync_no_free_name: "errNoFreeName",
  sync_username_missing: "errUsernameMissing",
  sync_disabled: "syncOffFailed",
};

/** Words for a rejection text, and whether its code was known. */
export function mapRejection(text: string, sync: SyncStrings): { text: string; known: boolean } {
  const colon = text.indexOf(":");
  const code = (colon < 0 ? text : text.slice(0, colon)).trim();
  const key = CODE_KEYS[code];
  if (key === undefined) return { text, known: false };
  const words = sync[key] as string;
  const detail = colon < 0 ? "" : text.slice(colon + 1).trim();
  return { text: detail === "" ? words : `${words} (${detail})`, known: true };
}

/** The first missing item before Test connection or Sync now, as its message; null when nothing is missing. */
export function missingItem(draft: SyncDraft, hasPassword: boolean, sync: SyncStrings): string | null {
  if (draft.serverUrl.trim() === "") return sync.missingServer;
  if (draft.username.trim() === "") return sync.missingUsername;
  if (draft.password === "" && !hasPassword) return sync.missingPassword;
  return null;
}

/** The group the card's fields describe: trimmed texts, the saved folder when the field is empty. */
export function draftGroup(draft: SyncDraft, saved: SyncRecord): SyncRecord {
  const remote = draft.remoteDir.trim();
  return {
    enabled: draft.enabled,
    serverUrl: draft.serverUrl.trim(),
    username: draft.username.trim(),
    remoteDir: remote === "" ? saved.remoteDir : remote,
  };
}

export function sameGroup(a: SyncRecord, b: SyncRecord): boolean {
  return (
    a.enabled === b.enabled && a.serverUrl === b.serverUrl && a.username === b.username && a.remoteDir === b.remoteDir
  );
}

/** What a pass's answer shows: uploaded, or uploaded with failures and the mapped error. */
export function syncResultMessage(
  answer: { uploaded?: number; failed?: number; error?: string | null },
  sync: SyncStrings,
): { text: string; ok: boolean } {
  const uploaded = answer.uploaded ?? 0;
  const failed = answer.failed ?? 0;
  if (failed > 0) {
    const error = answer.error === undefined || answer.error === null ? "" : mapRejection(answer.error, sync).text;
    return { text: sync.resultFailed(uploaded, failed, error), ok: false };
  }
  return { text: sync.resultOk(uploaded), ok: true };
}

export interface RawSyncStatus {
  phase?: { phase?: string; pending?: number } | string;
  last?: { finishedAt?: string } | null;
  hasPassword?: boolean;
  failedPending?: number;
  unstored?: number;
  storeError?: string | null;
  setAside?: { blobs?: number; index?: boolean; folder?: string } | null;
}

/** The status answer as the card shows it; captures held in memory for want of disk space in words. */
export function statusView(raw: RawSyncStatus | null, sync: SyncStrings): SyncStatusView | null {
  if (raw === null || typeof raw !== "object") return null;
  const phase = typeof raw.phase === "string" ? { phase: raw.phase } : (raw.phase ?? {});
  return {
    phase: phase.phase ?? "idle",
    pending: typeof phase === "object" && "pending" in phase ? (phase.pending ?? 0) : 0,
    lastAt: raw.last?.finishedAt ?? null,
    failedPending: raw.failedPending ?? 0,
    storeProblem: storeProblem(raw, sync),
    setAside: setAsideNotice(raw, sync),
  };
}

function setAsideNotice(raw: RawSyncStatus, sync: SyncStrings): string | null {
  const aside = raw.setAside;
  if (aside === null || aside === undefined || typeof aside !== "object") return null;
  const blobs = aside.blobs ?? 0;
  const folder = aside.folder ?? "";
  if (aside.index === true) return sync.indexSetAside(blobs, folder);
  return blobs > 0 ? sync.setAside(blobs, folder) : null;
}

function storeProblem(raw: RawSyncStatus, sync: SyncStrings): string | null {
  const unstored = raw.unstored ?? 0;
  const error = typeof raw.storeError === "string" ? mapRejection(raw.storeError, sync).text : "";
  if (unstored === 0 && error === "") return null;
  return unstored > 0 ? sync.unstored(unstored, error) : error;
}
