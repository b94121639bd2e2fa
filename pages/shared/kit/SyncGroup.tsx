import { useEffect, useId, useImperativeHandle, useRef, useState, type ReactElement, type Ref } from "react";
import { SetRow } from "./SetRow";
import { statusLine, type StatusLineLabels, type SyncStatusView } from "./sync_logic";

export interface SyncConfig {
  enabled: boolean;
  serverUrl: string;
  username: string;
  remoteDir: string;
}

export interface SyncChange {
  enabled?: boolean;
  serverUrl?: string;
  username?: string;
  remoteDir?: string;
  password?: string;
}

export interface SyncGroupLabels extends StatusLineLabels {
  enable: string;
  serverUrl: string;
  serverUrlPlaceholder: string;
  username: string;
  password: string;
  passwordPlaceholder: string;
  passwordStored: string;
  passwordNotStored: string;
  remoteDir: string;
  remoteDirPlaceholder: string;
  actions: string;
  testConnection: string;
  testing: string;
  syncNow: string;
  syncing: string;
  failedPending: (n: number) => string;
  historyTitle: string;
  historyEmpty: string;
  historyViewAll: string;
}

/** What the fields hold right now, for a page that saves the card before an action. */
export interface SyncDraft {
  enabled: boolean;
  serverUrl: string;
  username: string;
  remoteDir: string;
  password: string;
}

export interface SyncGroupHandle {
  read(): SyncDraft;
  clearPassword(): void;
}

export interface SyncGroupProps {
  config: SyncConfig;
  hasPassword: boolean;
  status: SyncStatusView | null;
  busy: "test" | "now" | null;
  message: string | null;
  historyCount: number;
  labels: SyncGroupLabels;
  onPersist: (change: SyncChange) => void;
  onTest: () => void;
  onSyncNow: () => void;
  onOpenHistory: () => void;
  handleRef?: Ref<SyncGroupHandle> | undefined;
}

/**
 * A text field's draft: it shows the settings value until the user edits it and keeps what was typed
 * while the field has the focus. A settings value that changes while the field is not being edited (the
 * settings arriving after the first render, a save) replaces the draft.
 */
function useFieldDraft(value: string): {
  draft: string;
  setDraft: (text: string) => void;
  focus: () => void;
  blur: () => void;
  current: () => string;
} {
  const [draft, setDraftState] = useState(value);
  const editing = useRef(false);
  const latest = useRef(value);
  useEffect(() => {
    if (!editing.current) {
      latest.current = value;
      setDraftState(value);
    }
  }, [value]);
  return {
    draft,
    setDraft: (text) => {
      latest.current = text;
      setDraftState(text);
    },
    focus: () => {
      editing.current = true;
    },
    blur: () => {
      editing.current = false;
    },
    current: () => latest.current,
  };
}

/** The sync pane's rows: switch, server, account, password, remote folder, actions, status, history. */
export function SyncGroup(props: SyncGroupProps): ReactElement {
  const {
    config,
    hasPassword,
    status,
    busy,
    message,
    historyCount,
    labels,
    onPersist,
    onTest,
    onSyncNow,
    onOpenHistory,
  } = props;
  const ids = { enable: useId(), server: useId(), user: useId(), password: useId(), remote: useId() };
  const server = useFieldDraft(config.serverUrl);
  const user = useFieldDraft(config.username);
  const remote = useFieldDraft(config.remoteDir);
  const [password, setPassword] = useState("");
  const passwordRef = useRef("");
  const setPasswordText = (text: string): void => {
    passwordRef.current = text;
    setPassword(text);
  };

  useImperativeHandle(
    props.handleRef,
    () => ({
      read: () => ({
        enabled: config.enabled,
        serverUrl: server.current(),
        username: user.current(),
        remoteDir: remote.current(),
        password: passwordRef.current,
      }),
      clearPassword: () => setPasswordText(""),
    }),
    [config.enabled, server, user, remote],
  );

  const failedPending = status?.failedPending ?? 0;
  return (
    <div className="tvk-sync">
      <SetRow label={labels.enable} htmlFor={ids.enable}>
        <input
          id={ids.enable}
          type="checkbox"
          checked={config.enabled}
          onChange={(event) => onPersist({ enabled: event.currentTarget.checked })}
        />
      </SetRow>
      <SetRow label={labels.serverUrl} htmlFor={ids.server}>
        <input
          id={ids.server}
          type="text"
          value={server.draft}
          placeholder={labels.serverUrlPlaceholder}
          spellCheck={false}
          onFocus={server.focus}
          onChange={(event) => server.setDraft(event.currentTarget.value)}
          onBlur={(event) => {
            server.blur();
            const text = event.currentTarget.value.trim();
            if (text !== config.serverUrl) onPersist({ serverUrl: text });
          }}
        />
      </SetRow>
      <SetRow label={labels.username} htmlFor={ids.user}>
        <input
          id={ids.user}
          type="text"
          value={user.draft}
          autoComplete="off"
          spellCheck={false}
          onFocus={user.focus}
          onChange={(event) => user.setDraft(event.currentTarget.value)}
          onBlur={(event) => {
            user.blur();
            const text = event.currentTarget.value.trim();
            if (text !== config.username) onPersist({ username: text });
          }}
        />
      </SetRow>
      <SetRow label={labels.password} htmlFor={ids.password}>
        <input
          id={ids.password}
          type="password"
          value={password}
          autoComplete="new-password"
          placeholder={labels.passwordPlaceholder}
          onChange={(event) => setPasswordText(event.currentTarget.value)}
          onKeyDown={(event) => {
            if (event.key !== "Enter") return;
            event.preventDefault();
            const text = event.currentTarget.value;
            setPasswordText("");
            onPersist({ password: text });
          }}
        />
        <span className="tvk-row-hint">{hasPassword ? labels.passwordStored : labels.passwordNotStored}</span>
      </SetRow>
      <SetRow label={labels.remoteDir} htmlFor={ids.remote}>
        <input
          id={ids.remote}
          type="text"
          value={remote.draft}
          placeholder={labels.remoteDirPlaceholder}
          spellCheck={false}
          onFocus={remote.focus}
          onChange={(event) => remote.setDraft(event.currentTarget.value)}
          onBlur={(event) => {
            remote.blur();
            const text = event.currentTarget.value.trim();
            if (text !== "" && text !== config.remoteDir) onPersist({ remoteDir: text });
          }}
        />
      </SetRow>
      <SetRow label={labels.actions}>
        <button type="button" className="tvk-btn" disabled={busy !== null} onClick={onTest}>
          {busy === "test" ? labels.testing : labels.testConnection}
        </button>
        <button type="button" className="tvk-btn" disabled={busy !== null} onClick={onSyncNow}>
          {busy === "now" ? labels.syncing : labels.syncNow}
        </button>
      </SetRow>
      <p className="tvk-sync-line tvk-sync-status" aria-live="polite">
        {statusLine(status, labels)}
      </p>
      {message === null || message === "" ? null : (
        <p className="tvk-sync-line tvk-sync-message" aria-live="polite">
          {message}
        </p>
      )}
      {failedPending > 0 ? (
        <p className="tvk-sync-line tvk-sync-pending">{labels.failedPending(failedPending)}</p>
      ) : null}
      {status?.storeProblem ? (
        <p className="tvk-sync-line tvk-sync-pending tvk-sync-unstored" role="alert">
          {status.storeProblem}
        </p>
      ) : null}
      {status?.setAside ? (
        <p className="tvk-sync-line tvk-sync-pending tvk-sync-set-aside" role="status">
          {status.setAside}
        </p>
      ) : null}
      <p className="tvk-sync-line tvk-sync-history-title">{labels.historyTitle}</p>
      <div className="tvk-row tvk-sync-history-row">
        <span className="tvk-sync-history-count">{historyCount > 0 ? String(historyCount) : labels.historyEmpty}</span>
        {historyCount > 0 ? (
          <button type="button" className="tvk-btn" onClick={onOpenHistory}>
            {labels.historyViewAll}
          </button>
        ) : null}
      </div>
    </div>
  );
}
