import { useId, type ReactElement } from "react";
import { generalLabels } from "./labels";
import { isKitLanguage, KIT_LANGUAGES, kitNativeName, type KitLanguage } from "./languages";
import { SegControl } from "./SegControl";
import { SetRow } from "./SetRow";
import type { ThemePref } from "./theme";

export interface GeneralGroupProps {
  lang?: string | undefined;
  theme: ThemePref | string;
  disabled?: boolean | undefined;
  langs?: readonly string[] | undefined;
  onTheme: (theme: ThemePref) => void;
  onLang: (lang: KitLanguage) => void;
}

const THEMES: readonly ThemePref[] = ["system", "light", "dark"];

/** The kit codes a language list offers: the given ones that are kit languages, else all five. */
export function languageChoices(langs?: readonly string[]): KitLanguage[] {
  const source = langs ?? KIT_LANGUAGES.map((info) => info.code);
  return source.filter((code): code is KitLanguage => isKitLanguage(code));
}

/** Theme and language rows of the general pane. */
export function GeneralGroup({
  lang,
  theme,
  disabled = false,
  langs,
  onTheme,
  onLang,
}: GeneralGroupProps): ReactElement {
  const labels = generalLabels(lang);
  const selectId = useId();
  return (
    <div className="tvk-general">
      <SetRow label={labels.theme}>
        <SegControl
          value={theme}
          options={THEMES.map((value) => ({ value, label: labels[value] }))}
          onChange={onTheme}
          ariaLabel={labels.theme}
          disabled={disabled}
        />
      </SetRow>
      <SetRow label={labels.language} htmlFor={selectId}>
        <select
          id={selectId}
          className="tvk-select"
          value={lang ?? ""}
          disabled={disabled}
          onChange={(event) => {
            const code = event.currentTarget.value;
            if (isKitLanguage(code)) onLang(code);
          }}
        >
          {languageChoices(langs).map((code) => (
            <option key={code} value={code}>
              {kitNativeName(code)}
            </option>
          ))}
        </select>
      </SetRow>
    </div>
  );
}
