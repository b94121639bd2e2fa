// The sync pane: the sync card on the kit's blocks, its actions and the upload history dialog.
import { forwardRef, useCallback, useEffect, useImperativeHandle, useRef, useState, type ReactElement } from "react";
import type { Strings } from "../shared/i18n/catalogue";
import {
  SyncCard,
  SyncHistoryDialog,
  syncGroupLabels,
  syncHistoryLabels,
  type HistoryRecord,
  type SyncChange,
  type SyncGroupHandle,
} from "../shared/kit";
import type { SyncRecord } from "./form";
import type { SettingsHost } from "./host";
import type { SaveStep } from "./page_hooks";
import {
  draftGroup,
  mapRejection,
  missingItem,
  sameGroup,
  statusView,
  syncResultMessage,
  type RawSyncStatus,
} from "./sync_pane_logic";

export interface SyncPaneHandle {
  refresh(): void;
}

interface Message {
  text: string;
  ok: boolean;
}

export interface SyncPaneProps {
  host: SettingsHost;
  t: Strings;
  group: SyncRecord;
  save: SaveStep;
}

export const SyncPane = forwardRef<SyncPaneHandle, SyncPaneProps>(function SyncPane(
  { host, t, group, save },
  ref,
): ReactElement {
  const [status, setStatus] = useState<RawSyncStatus | null>(null);
  const [history, setHistory] = useState<HistoryRecord[]>([]);
  const [historyOpen, setHistoryOpen] = useState(false);
  const [busy, setBusy] = useState<"test" | "now" | null>(null);
  const busyRef = useRef<"test" | "now" | null>(null);
  const [message, setMessage] = useState<Message | null>(null);
  const card = useRef<SyncGroupHandle>(null);
  const groupRef = useRef(group);
  groupRef.current = group;
  const sync = t.sync;

  const refresh = useCallback(() => {
    host.invoke<RawSyncStatus>("sync_status").then(
      (answer) => setStatus(answer ?? null),
      () => setStatus(null),
    );
    host.invoke<HistoryRecord[]>("sync_history").then(
      (answer) => setHistory(Array.isArray(answer) ? answer : []),
      () => setHistory([]),
    );
  }, [host]);

  useImperativeHandle(ref, () => ({ refresh }), [refresh]);
  useEffect(() => refresh(), [refresh]);

  const hasPassword = status?.hasPassword === true;

  const storePassword = async (password: string, success: string): Promise<boolean> => {
    try {
      await host.invoke("sync_set_password", { password });
      setMessage({ text: success, ok: true });
      refresh();
      return true;
    } catch (error) {
      const mapped = mapRejection(String(error), sync);
      setMessage({ text: mapped.known ? mapped.text : `${sync.passwordStoreFailed}: ${mapped.text}`, ok: false });
      return false;
    }
  };

  /** Saves a change of the group onto the record current when the save runs, so queued changes add up. */
  const saveGroupChange = async (change: Partial<SyncRecord>): Promise<boolean> => {
    const ok = await save((record) => ({ ...record, sync: { ...record.sync, ...change } }));
    refresh();
    return ok;
  };

  const persist = (change: SyncChange): void => {
    if (change.password !== undefined) {
      if (change.password !== "") void storePassword(change.password, sync.passwordSaved);
      else if (hasPassword) void storePassword("", sync.passwordCleared);
      return;
    }
    const { password: _ignored, ...rest } = change;
    void saveGroupChange(rest);
  };

  /** Saves what the card shows before an action; false (with the message set) when that failed. */
  const saveCard = async (): Promise<boolean> => {
    const draft = card.current?.read();
    if (draft === undefined) return false;
    const next = draftGroup(draft, groupRef.current);
    if (!sameGroup(next, groupRef.current)) {
      const saved = await save((record) => ({ ...record, sync: next }));
      if (!saved) {
        setMessage({ text: t.settings.saveFailed, ok: false });
        return false;
      }
    }
    if (draft.password !== "") {
      const stored = await storePassword(draft.password, sync.passwordSaved);
      if (stored) card.current?.clearPassword();
      else setMessage({ text: t.settings.saveFailed, ok: false });
      return stored;
    }
    return true;
  };

  const runAction = async (kind: "test" | "now"): Promise<void> => {
    if (busyRef.current !== null) return;
    busyRef.current = kind;
    setBusy(kind);
    setMessage(null);
    try {
      const draft = card.current?.read();
      const missing = draft === undefined ? null : missingItem(draft, hasPassword, sync);
      if (missing !== null) {
        setMessage({ text: missing, ok: false });
        return;
      }
      if (!(await saveCard())) return;
      try {
        if (kind === "test") {
          await host.invoke("sync_test_connection");
          setMessage({ text: sync.testOk, ok: true });
        } else {
          const answer = await host.invoke<{ uploaded?: number; failed?: number; error?: string | null }>("sync", {});
          setMessage(syncResultMessage(answer ?? {}, sync));
        }
      } catch (error) {
        setMessage({ text: mapRejection(String(error), sync).text, ok: false });
      }
    } finally {
      busyRef.current = null;
      setBusy(null);
      refresh();
    }
  };

  const retry = (remotePath: string): void => {
    host
      .invoke<boolean>("sync_retry", { remotePath })
      .then(
        (done) =>
          setMessage(
            done === true ? { text: sync.historyRetried, ok: true } : { text: sync.historyRetryFailed, ok: false },
          ),
        (error: unknown) => setMessage({ text: mapRejection(String(error), sync).text, ok: false }),
      )
      .finally(refresh);
  };

  return (
    <>
      <p className="pane-note">{sync.note}</p>
      <div className={`card sync-card${message === null ? "" : message.ok ? " msg-ok" : " msg-error"}`}>
        <SyncCard
          config={group}
          hasPassword={hasPassword}
          status={statusView(status, sync)}
          busy={busy}
          message={message?.text ?? null}
          historyCount={history.length}
          labels={syncGroupLabels(sync)}
          onPersist={persist}
          onTest={() => void runAction("test")}
          onSyncNow={() => void runAction("now")}
          onOpenHistory={() => setHistoryOpen(true)}
          handleRef={card}
        />
      </div>
      <SyncHistoryDialog
        open={historyOpen}
        records={history}
        labels={syncHistoryLabels(sync)}
        onClose={() => setHistoryOpen(false)}
        onRetry={retry}
      />
    </>
  );
});
