import type { ReactElement } from "react";

export interface SegOption<T extends string> {
  value: T;
  label: string;
  disabled?: boolean | undefined;
}

export interface SegControlProps<T extends string> {
  value: T | string;
  options: readonly SegOption<T>[];
  onChange: (value: T) => void;
  ariaLabel: string;
  disabled?: boolean | undefined;
}

/** A group of buttons of which the one whose value equals value is pressed. */
export function SegControl<T extends string>({
  value,
  options,
  onChange,
  ariaLabel,
  disabled = false,
}: SegControlProps<T>): ReactElement {
  return (
    <div className="tvk-seg" role="group" aria-label={ariaLabel} aria-disabled={disabled ? "true" : undefined}>
      {options.map((option) => (
        <button
          key={option.value}
          type="button"
          className="tvk-seg-opt"
          aria-pressed={option.value === value}
          disabled={disabled || option.disabled === true}
          onClick={() => onChange(option.value)}
        >
          {option.label}
        </button>
      ))}
    </div>
  );
}
