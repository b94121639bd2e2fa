import type { ReactElement, ReactNode } from "react";

export interface SetRowProps {
  label: ReactNode;
  htmlFor?: string | undefined;
  hint?: ReactNode | undefined;
  children?: ReactNode;
}

/** A settings row: label at the left, controls pushed right, an optional hint on a line of its own. */
export function SetRow({ label, htmlFor, hint, children }: SetRowProps): ReactElement {
  return (
    <div className="tvk-row tvk-setrow">
      <label className="tvk-label" {...(htmlFor === undefined ? {} : { htmlFor })}>
        {label}
      </label>
      <div className="tvk-control">{children}</div>
      {hint === undefined || hint === null ? null : <p className="tvk-row-hint">{hint}</p>}
    </div>
  );
}
