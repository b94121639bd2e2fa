// The labels the settings page gives the sync blocks, taken from the catalogue's sync group.
import type { Strings } from "../i18n/catalogue";
import type { SyncGroupLabels } from "./SyncGroup";
import type { SyncHistoryLabels } from "./SyncHistoryDialog";
import type { HistoryRecord } from "./sync_logic";

/** The example WebDAV address shown in the empty server field. */
export const SERVER_URL_PLACEHOLDER = "https://dav.example.com/remote.php/dav/files/me/";
export const REMOTE_DIR_PLACEHOLDER = "Varnel";

type SyncStrings = Strings["sync"];

export function syncGroupLabels(sync: SyncStrings): SyncGroupLabels {
  return {
    enable: sync.enable,
    serverUrl: sync.serverUrl,
    serverUrlPlaceholder: SERVER_URL_PLACEHOLDER,
    username: sync.username,
    password: sync.password,
    passwordPlaceholder: sync.passwordPlaceholder,
    passwordStored: sync.passwordStored,
    passwordNotStored: sync.passwordNotStored,
    remoteDir: sync.remoteDir,
    remoteDirPlaceholder: REMOTE_DIR_PLACEHOLDER,
    actions: sync.actions,
    testConnection: sync.testConnection,
    testing: sync.testing,
    syncNow: sync.syncNow,
    syncing: sync.syncing,
    phaseDisabled: sync.phaseDisabled,
    phaseNotConfigured: sync.phaseNotConfigured,
    phaseIdle: sync.phaseIdle,
    phaseSyncing: (n) => sync.phaseSyncing(n),
    lastSync: (time) => sync.lastSync(time),
    neverSynced: sync.neverSynced,
    failedPending: (n) => sync.failedPending(n),
    historyTitle: sync.historyTitle,
    historyEmpty: sync.historyEmpty,
    historyViewAll: sync.historyViewAll,
  };
}

/** "success" → uploaded; given up → failed; otherwise still retrying. */
export function historyStatusText(record: HistoryRecord, sync: SyncStrings): string {
  if (record.status === "success") return sync.historyStatusSuccess;
  return record.finalOutcome === true ? sync.historyStatusFailed : sync.historyStatusRetrying;
}

export function syncHistoryLabels(sync: SyncStrings): SyncHistoryLabels {
  return {
    title: sync.historyTitle,
    empty: sync.historyEmpty,
    retry: sync.historyRetry,
    prev: sync.historyPrev,
    next: sync.historyNext,
    close: sync.historyClose,
    countLine: (total, failed) => sync.historyCountLine(total, failed),
    pageOf: (page, pages) => sync.historyPageOf(page, pages),
    statusText: (record) => historyStatusText(record, sync),
  };
}
