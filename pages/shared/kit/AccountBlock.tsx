import type { ReactElement } from "react";
import { PersonIcon } from "./icons";
import { accountLabels } from "./labels";
import { kitLanguageTag } from "./languages";
import { avatarLetter, formatAccountDate } from "./sync_logic";

export interface AccountBlockProps {
  lang?: string | undefined;
  loading?: boolean | undefined;
  busy?: boolean | undefined;
  error?: string | null | undefined;
  signedIn: boolean;
  email?: string | null | undefined;
  lastSyncAt?: number | null | undefined;
  onSignin: () => void;
  onLogout: () => void;
}

/** The account pane's block: loading, an invitation to sign in, or the signed-in identity. */
export function AccountBlock(props: AccountBlockProps): ReactElement {
  const { lang, loading = false, busy = false, error, signedIn, email, lastSyncAt, onSignin, onLogout } = props;
  const labels = accountLabels(lang);
  const errorLine =
    error === undefined || error === null || error === "" ? null : <p className="tvk-account-error">{error}</p>;
  let content: ReactElement;
  if (loading) {
    content = (
      <>
        <p className="tvk-account-hint">{labels.loading}</p>
        {errorLine}
      </>
    );
  } else if (!signedIn) {
    content = (
      <>
        <div className="tvk-account-empty">
          <PersonIcon />
          <div className="tvk-account-empty-title">{labels.emptyTitle}</div>
          <button type="button" className="tvk-btn tvk-btn-primary" disabled={busy} onClick={onSignin}>
            {busy ? labels.opening : labels.signin}
          </button>
        </div>
        {errorLine}
      </>
    );
  } else {
    const address = email ?? "";
    const date =
      lastSyncAt === undefined || lastSyncAt === null
        ? labels.dash
        : formatAccountDate(lastSyncAt, kitLanguageTag(lang));
    content = (
      <>
        <div className="tvk-account-row tvk-account-identity">
          <span className="tvk-account-avatar" aria-hidden="true">
            {avatarLetter(address)}
          </span>
          <span className="tvk-account-email" title={address}>
            {address}
          </span>
        </div>
        <div className="tvk-account-row">
          <span className="tvk-account-label">{labels.lastSync}</span>
          <span className="tvk-account-value">{date}</span>
        </div>
        <div className="tvk-account-row">
          <span className="tvk-account-label">{labels.logout}</span>
          <button type="button" className="tvk-btn" disabled={busy} onClick={onLogout}>
            {labels.logout}
          </button>
        </div>
        {errorLine}
      </>
    );
  }
  return <div className="tvk-account tvk-account-body">{content}</div>;
}
