import type { ReactElement } from "react";
import { trayMenuName } from "./labels";

export interface TrayMenuSeparator {
  sep: true;
}

export interface TrayMenuItem {
  action: string;
  label: string;
  hint?: string | undefined;
  hotkey?: string | undefined;
  danger?: boolean | undefined;
}

export type TrayMenuEntry = TrayMenuSeparator | TrayMenuItem;

export interface TrayMenuProps {
  items: readonly TrayMenuEntry[];
  onAction: (action: string) => void;
  brand?: string | undefined;
  version?: string | undefined;
  lang?: string | undefined;
}

function isSeparator(entry: TrayMenuEntry): entry is TrayMenuSeparator {
  return "sep" in entry;
}

/** The tray menu card: an optional brand row, then items and separators in order. */
export function TrayMenu({ items, onAction, brand, version, lang }: TrayMenuProps): ReactElement {
  return (
    <div className="tvk-traymenu" role="menu" aria-label={trayMenuName(lang)}>
      {brand === undefined ? null : (
        <div className="tvk-traymenu-brand">
          <span className="tvk-traymenu-logo" aria-hidden="true" />
          <span className="tvk-traymenu-brand-text">{brand}</span>
          {version === undefined ? null : <span className="tvk-traymenu-version">{version}</span>}
        </div>
      )}
      {items.map((entry, index) =>
        isSeparator(entry) ? (
          <div key={`sep-${index}`} className="tvk-traymenu-sep" role="separator" />
        ) : (
          <div
            key={`${entry.action}-${index}`}
            className={entry.danger === true ? "tvk-traymenu-item is-danger" : "tvk-traymenu-item"}
            role="menuitem"
            data-action={entry.action}
            onClick={() => onAction(entry.action)}
          >
            <span className="tvk-traymenu-label">{entry.label}</span>
            {entry.hint === undefined ? null : <span className="tvk-traymenu-hint">{entry.hint}</span>}
            {entry.hotkey === undefined ? null : <span className="tvk-traymenu-hotkey">{entry.hotkey}</span>}
          </div>
        ),
      )}
    </div>
  );
}
