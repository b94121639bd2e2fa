// The UI kit: components, theme controller and language table of the settings and tray-menu pages.
// Pages link the kit style sheet (ui-kit.css) and, where they use the kit's token sheet, tokens.css.
export { AboutBlock, versionText, type AboutBlockProps, type AboutLabels } from "./AboutBlock";
export { AccountBlock, type AccountBlockProps } from "./AccountBlock";
export { GeneralGroup, languageChoices, type GeneralGroupProps } from "./GeneralGroup";
export { currentHostIsMac, isMacHost } from "./host";
export { accountLabels, generalLabels, trayMenuName, winHeaderLabels } from "./labels";
export {
  isKitLanguage,
  KIT_LANGUAGES,
  kitLanguageTag,
  kitNativeName,
  resolveKitLanguage,
  toKitLanguage,
  toSettingsLanguage,
  type KitLanguage,
  type KitLanguageInfo,
} from "./languages";
export { aboutLinks, MAKER_SITE_URL, MAKER_SUPPORT_EMAIL } from "./maker";
export { SegControl, type SegControlProps, type SegOption } from "./SegControl";
export { SetRow, type SetRowProps } from "./SetRow";
export {
  SyncGroup,
  type SyncChange,
  type SyncConfig,
  type SyncDraft,
  type SyncGroupHandle,
  type SyncGroupLabels,
  type SyncGroupProps,
} from "./SyncGroup";
export { SyncHistoryDialog, type SyncHistoryDialogProps, type SyncHistoryLabels } from "./SyncHistoryDialog";
export {
  historyStatusText,
  REMOTE_DIR_PLACEHOLDER,
  SERVER_URL_PLACEHOLDER,
  syncGroupLabels,
  syncHistoryLabels,
} from "./sync_labels";
export * from "./sync_logic";
export {
  DEFAULT_THEME_STORAGE_KEY,
  DETACHED_DOCUMENT,
  isThemePref,
  NO_STORAGE,
  ThemeController,
  type DarkQuery,
  type ThemeControllerOptions,
  type ThemeDocument,
  type ThemeListener,
  type ThemePref,
  type ThemeStorage,
} from "./theme";
export {
  TrayMenu,
  type TrayMenuEntry,
  type TrayMenuItem,
  type TrayMenuProps,
  type TrayMenuSeparator,
} from "./TrayMenu";
export { WinHeader, type WinHeaderProps } from "./WinHeader";

// The names the sync and account panes use for the same blocks.
export { AccountBlock as AccountCard } from "./AccountBlock";
export { SyncGroup as SyncCard } from "./SyncGroup";
