// Pure rules of the sync and account blocks: paging, record rows, the status line, the avatar letter.

export const HISTORY_PAGE_SIZE = 50;

export interface HistoryRecord {
  remotePath: string;
  status: string;
  finalOutcome?: boolean | null | undefined;
  attempts: number;
  finishedAt: string;
  error?: string | null | undefined;
}

export interface SyncStatusView {
  phase: string;
  pending?: number | null | undefined;
  lastAt?: string | null | undefined;
  failedPending?: number | null | undefined;
  /** Uploads held in memory only, in words; shown while present. */
  storeProblem?: string | null | undefined;
  /** What the outbox kept aside at start for the user to recover, in words; shown while it lies there. */
  setAside?: string | null | undefined;
}

/** The number of pages: the record count over 50, rounded up, and at least 1. */
export function historyPages(count: number): number {
  return Math.max(1, Math.ceil(count / HISTORY_PAGE_SIZE));
}

/** The page held between 1 and the number of pages. */
export function clampPage(page: number, pages: number): number {
  return Math.min(Math.max(1, Math.trunc(page)), Math.max(1, pages));
}

export function pageRecords<T>(records: readonly T[], page: number): T[] {
  const start = (clampPage(page, historyPages(records.length)) - 1) * HISTORY_PAGE_SIZE;
  return records.slice(start, start + HISTORY_PAGE_SIZE);
}

/** A record given up for good: failed with its final outcome set; only those can be retried. */
export function isFinalFailure(record: HistoryRecord): boolean {
  return record.status === "failed" && record.finalOutcome === true;
}

export function finalFailureCount(records: readonly HistoryRecord[]): number {
  return records.filter(isFinalFailure).length;
}

/** The last "/"-separated segment of a remote path. */
export function lastSegment(path: string): string {
  const parts = path.split("/");
  return parts[parts.length - 1] ?? path;
}

/** One history row: name · status [×attempts] · finishedAt [· error]. */
export function recordLine(record: HistoryRecord, statusText: string): string {
  let line = `${lastSegment(record.remotePath)} · ${statusText}`;
  if (record.attempts > 1) line += ` ×${record.attempts}`;
  line += ` · ${record.finishedAt}`;
  if (record.error !== undefined && record.error !== null && record.error !== "") line += ` · ${record.error}`;
  return line;
}

export interface StatusLineLabels {
  phaseDisabled: string;
  phaseNotConfigured: string;
  phaseIdle: string;
  phaseSyncing: (n: number) => string;
  lastSync: (time: string) => string;
  neverSynced: string;
}

/** Phase text, " · ", last-sync text; empty without a status. */
export function statusLine(status: SyncStatusView | null | undefined, labels: StatusLineLabels): string {
  if (status === null || status === undefined) return "";
  let phase: string;
  switch (status.phase) {
    case "disabled":
      phase = labels.phaseDisabled;
      break;
    case "notConfigured":
      phase = labels.phaseNotConfigured;
      break;
    case "syncing":
      phase = labels.phaseSyncing(status.pending ?? 0);
      break;
    default:
      phase = labels.phaseIdle;
  }
  const last =
    status.lastAt !== undefined && status.lastAt !== null && status.lastAt !== ""
      ? labels.lastSync(status.lastAt)
      : labels.neverSynced;
  return `${phase} · ${last}`;
}

/** The avatar letter: the first character of the trimmed address in upper case, "?" when empty. */
export function avatarLetter(email: string | null | undefined): string {
  const first = Array.from((email ?? "").trim())[0];
  return first === undefined ? "?" : first.toUpperCase();
}

/** A date of seconds since the epoch as year, short month and day in the given language tag. */
export function formatAccountDate(seconds: number, tag: string): string {
  return new Date(seconds * 1000).toLocaleDateString(tag, { year: "numeric", month: "short", day: "numeric" });
}
