// Line icons of the navigation (16-unit grid, current text colour).
import type { ReactElement } from "react";

const s = {
  fill: "none",
  stroke: "currentColor",
  strokeWidth: 1.4,
  strokeLinecap: "round",
  strokeLinejoin: "round",
} as const;

function Icon({ children }: { children: ReactElement | ReactElement[] }): ReactElement {
  return (
    <svg className="nav-icon" viewBox="0 0 16 16" width="16" height="16" aria-hidden="true">
      {children}
    </svg>
  );
}

export const NAV_ICONS: Record<string, () => ReactElement> = {
  account: () => (
    <Icon>
      <circle cx="8" cy="5.5" r="2.8" {...s} />
      <path d="M2.8 14c.9-2.6 2.9-3.9 5.2-3.9s4.3 1.3 5.2 3.9" {...s} />
    </Icon>
  ),
  sync: () => (
    <Icon>
      <path d="M4.5 11.5h7a2.5 2.5 0 0 0 .4-5A3.6 3.6 0 0 0 5 5.6a3 3 0 0 0-.5 5.9z" {...s} />
      <path d="M8 12.8V8.2M6.3 9.8 8 8.1l1.7 1.7" {...s} />
    </Icon>
  ),
  general: () => (
    <Icon>
      <path d="M2.5 4.5h6M11.5 4.5h2M2.5 11.5h2M7.5 11.5h6" {...s} />
      <circle cx="10" cy="4.5" r="1.5" {...s} />
      <circle cx="6" cy="11.5" r="1.5" {...s} />
    </Icon>
  ),
  hotkeys: () => (
    <Icon>
      <rect x="1.8" y="4" width="12.4" height="8" rx="1.6" {...s} />
      <path d="M4.5 6.7h.01M7 6.7h.01M9.5 6.7h.01M12 6.7h-.5M5.5 9.5h5" {...s} />
    </Icon>
  ),
  output: () => (
    <Icon>
      <path
        d="M2.5 4.8c0-.7.5-1.3 1.2-1.3h2.7l1.3 1.5h4.6c.7 0 1.2.5 1.2 1.2v5.6c0 .7-.5 1.2-1.2 1.2H3.7c-.7 0-1.2-.5-1.2-1.2z"
        {...s}
      />
    </Icon>
  ),
  shell: () => (
    <Icon>
      <rect x="3" y="2.8" width="10" height="7.4" rx="1.2" {...s} />
      <path d="M1.5 12.8h13" {...s} />
    </Icon>
  ),
  behavior: () => (
    <Icon>
      <circle cx="8" cy="8" r="2" {...s} />
      <path
        d="M8 1.8v1.6M8 12.6v1.6M14.2 8h-1.6M3.4 8H1.8M12.4 3.6l-1.1 1.1M4.7 11.3l-1.1 1.1M12.4 12.4l-1.1-1.1M4.7 4.7 3.6 3.6"
        {...s}
      />
    </Icon>
  ),
  about: () => (
    <Icon>
      <circle cx="8" cy="8" r="6" {...s} />
      <path d="M8 7.2v3.8M8 5h.01" {...s} />
    </Icon>
  ),
};
