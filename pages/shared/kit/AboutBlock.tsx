import type { ReactElement } from "react";
import { ExternalLinkIcon } from "./icons";
import { aboutLinks } from "./maker";

export interface AboutLabels {
  appName: string;
  version: string;
  checkUpdate: string;
  checking: string;
  terms: string;
  privacy: string;
  contact: string;
  report: string;
  openLogs?: string | undefined;
  openLogsBtn?: string | undefined;
  aboutHint?: string | undefined;
}

export interface AboutBlockProps {
  labels: AboutLabels;
  appName: string;
  version: string;
  checking?: boolean | undefined;
  updateHidden?: boolean | undefined;
  onUpdateCheck?: (() => void) | undefined;
  onOpenLogs?: (() => void) | undefined;
  onOpenUrl: (url: string) => void;
  reportSubject: string;
}

/** "v" and the version, or "…" alone while the version is not known. */
export function versionText(version: string): string {
  return version === "" ? "…" : `v${version}`;
}

/** The about pane's block: name, version with the update button, the maker's links, logs and a hint. */
export function AboutBlock(props: AboutBlockProps): ReactElement {
  const {
    labels,
    appName,
    version,
    checking = false,
    updateHidden = false,
    onUpdateCheck,
    onOpenLogs,
    onOpenUrl,
  } = props;
  const links = aboutLinks(props.reportSubject);
  const linkRows: [string, string][] = [
    [labels.terms, links.terms],
    [labels.privacy, links.privacy],
    [labels.contact, links.contact],
    [labels.report, links.report],
  ];
  return (
    <div className="tvk-about tvk-about-body">
      <div className="tvk-about-row tvk-about-heading">
        <span className="tvk-about-label">{labels.appName}</span>
        <span className="tvk-about-value">{appName}</span>
      </div>
      <div className="tvk-about-row">
        <span className="tvk-about-label">{labels.version}</span>
        {updateHidden ? null : (
          <>
            <span className="tvk-about-value tvk-about-version">{versionText(version)}</span>
            {onUpdateCheck === undefined ? null : (
              <button type="button" className="tvk-btn" disabled={checking} onClick={onUpdateCheck}>
                {checking ? labels.checking : labels.checkUpdate}
              </button>
            )}
          </>
        )}
      </div>
      {linkRows.map(([label, url]) => (
        <button key={url} type="button" className="tvk-about-link" onClick={() => onOpenUrl(url)}>
          <span>{label}</span>
          <ExternalLinkIcon />
        </button>
      ))}
      {labels.openLogs !== undefined && onOpenLogs !== undefined ? (
        <div className="tvk-about-row">
          <span className="tvk-about-label">{labels.openLogs}</span>
          <button type="button" className="tvk-btn" onClick={onOpenLogs}>
            {labels.openLogsBtn ?? labels.openLogs}
          </button>
        </div>
      ) : null}
      {labels.aboutHint === undefined ? null : <p className="tvk-about-hint">{labels.aboutHint}</p>}
    </div>
  );
}
