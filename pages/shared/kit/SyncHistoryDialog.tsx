import { useEffect, useState, type ReactElement } from "react";
import { useModalDialog } from "./use_modal_dialog";
import {
  clampPage,
  finalFailureCount,
  historyPages,
  isFinalFailure,
  pageRecords,
  recordLine,
  type HistoryRecord,
} from "./sync_logic";

export interface SyncHistoryLabels {
  title: string;
  empty: string;
  retry: string;
  prev: string;
  next: string;
  close: string;
  countLine: (total: number, failed: number) => string;
  pageOf: (page: number, pages: number) => string;
  statusText: (record: HistoryRecord) => string;
}

export interface SyncHistoryDialogProps {
  open: boolean;
  records: readonly HistoryRecord[];
  labels: SyncHistoryLabels;
  onClose: () => void;
  onRetry: (remotePath: string) => void;
}

/** The upload history: a modal dialog of 50 records a page that opens on page 1 every time. */
export function SyncHistoryDialog({
  open,
  records,
  labels,
  onClose,
  onRetry,
}: SyncHistoryDialogProps): ReactElement | null {
  const [page, setPage] = useState(1);
  const dialog = useModalDialog(open, onClose);

  useEffect(() => {
    if (open) setPage(1);
  }, [open]);

  if (!open) return null;
  const pages = historyPages(records.length);
  const current = clampPage(page, pages);
  return (
    <dialog
      ref={dialog}
      className="tvk-dialog tvk-sync-history"
      aria-label={labels.title}
      onKeyDown={(event) => {
        if (event.key !== "Escape") return;
        event.preventDefault();
        onClose();
      }}
    >
      <h2 className="tvk-dialog-title">{labels.title}</h2>
      <div className="tvk-dialog-body tvk-sync-history-body">
        <p className="field-note">
          {records.length === 0 ? labels.empty : labels.countLine(records.length, finalFailureCount(records))}
        </p>
        <div className="card-group">
          {pageRecords(records, current).map((record, index) => (
            <div key={`${current}-${index}`} className="row tvk-sync-history-row">
              <span className="tvk-sync-history-text">{recordLine(record, labels.statusText(record))}</span>
              {isFinalFailure(record) ? (
                <button type="button" className="tvk-btn" onClick={() => onRetry(record.remotePath)}>
                  {labels.retry}
                </button>
              ) : null}
            </div>
          ))}
        </div>
      </div>
      <div className="tvk-sync-history-footer">
        <span className="tvk-sync-history-page">{labels.pageOf(current, pages)}</span>
        <button
          type="button"
          className="tvk-btn"
          disabled={current <= 1}
          onClick={() => setPage(clampPage(current - 1, pages))}
        >
          {labels.prev}
        </button>
        <button
          type="button"
          className="tvk-btn"
          disabled={current >= pages}
          onClick={() => setPage(clampPage(current + 1, pages))}
        >
          {labels.next}
        </button>
        <button type="button" className="tvk-btn" onClick={onClose}>
          {labels.close}
        </button>
      </div>
    </dialog>
  );
}
