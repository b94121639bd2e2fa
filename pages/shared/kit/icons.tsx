// Small stroked line drawings in the current text colour (16-unit grid; 24 for the person).
import type { ReactElement } from "react";

const stroke = {
  fill: "none",
  stroke: "currentColor",
  strokeWidth: 1.5,
  strokeLinecap: "round",
  strokeLinejoin: "round",
} as const;

export function MinimizeIcon(): ReactElement {
  return (
    <svg className="tvk-icon" viewBox="0 0 16 16" aria-hidden="true">
      <path d="M3.5 8h9" {...stroke} />
    </svg>
  );
}

export function MaximizeIcon(): ReactElement {
  return (
    <svg className="tvk-icon" viewBox="0 0 16 16" aria-hidden="true">
      <rect x="3.5" y="3.5" width="9" height="9" rx="1" {...stroke} />
    </svg>
  );
}

export function RestoreIcon(): ReactElement {
  return (
    <svg className="tvk-icon" viewBox="0 0 16 16" aria-hidden="true">
      <rect x="3" y="5.5" width="7.5" height="7.5" rx="1" {...stroke} />
      <path d="M5.5 5.5V4a1 1 0 0 1 1-1H12a1 1 0 0 1 1 1v5.5a1 1 0 0 1-1 1h-1.5" {...stroke} />
    </svg>
  );
}

export function CloseIcon(): ReactElement {
  return (
    <svg className="tvk-icon" viewBox="0 0 16 16" aria-hidden="true">
      <path d="M4 4l8 8M12 4l-8 8" {...stroke} />
    </svg>
  );
}

export function ExternalLinkIcon(): ReactElement {
  return (
    <svg className="tvk-icon" viewBox="0 0 16 16" aria-hidden="true">
      <path d="M9 3h4v4M13 3L7.5 8.5M12 9.5V12a1 1 0 0 1-1 1H4a1 1 0 0 1-1-1V5a1 1 0 0 1 1-1h2.5" {...stroke} />
    </svg>
  );
}

export function PersonIcon(): ReactElement {
  return (
    <svg className="tvk-icon tvk-icon-person" viewBox="0 0 24 24" aria-hidden="true">
      <circle cx="12" cy="12" r="10" {...stroke} />
      <circle cx="12" cy="10" r="3.5" {...stroke} />
      <path d="M5.5 19c1.4-2.6 3.8-4 6.5-4s5.1 1.4 6.5 4" {...stroke} />
    </svg>
  );
}
