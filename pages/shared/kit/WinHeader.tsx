import type { ReactElement } from "react";
import { dragRegionProps } from "../conventions";
import { currentHostIsMac } from "./host";
import { CloseIcon, MaximizeIcon, MinimizeIcon, RestoreIcon } from "./icons";
import { winHeaderLabels } from "./labels";

export interface WinHeaderProps {
  title: string;
  lang?: string | undefined;
  onMinimize: () => void;
  onMaximize?: (() => void) | undefined;
  maximized?: boolean | undefined;
  onClose: () => void;
}

/** The window's title bar: a drag region with the title and, off macOS, its own window buttons. */
export function WinHeader({
  title,
  lang,
  onMinimize,
  onMaximize,
  maximized = false,
  onClose,
}: WinHeaderProps): ReactElement {
  const labels = winHeaderLabels(lang);
  const mac = currentHostIsMac();
  const maxLabel = maximized ? labels.restore : labels.maximize;
  return (
    <header className="tvk-winheader" {...dragRegionProps} {...(mac ? { "data-macos": "true" } : {})}>
      <div className="tvk-winheader-brand" {...dragRegionProps}>
        {title}
      </div>
      {mac ? null : (
        <div className="tvk-winheader-controls">
          <button type="button" aria-label={labels.minimize} title={labels.minimize} onClick={onMinimize}>
            <MinimizeIcon />
          </button>
          {onMaximize === undefined ? null : (
            <button type="button" aria-label={maxLabel} title={maxLabel} onClick={onMaximize}>
              {maximized ? <RestoreIcon /> : <MaximizeIcon />}
            </button>
          )}
          <button
            type="button"
            className="tvk-winheader-close"
            aria-label={labels.close}
            title={labels.close}
            onClick={onClose}
          >
            <CloseIcon />
          </button>
        </div>
      )}
    </header>
  );
}
