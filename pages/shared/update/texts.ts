// The update dialog's texts, by kit language.
import { toKitLanguage, type KitLanguage } from "../kit/languages";

export interface UpdateDialogTexts {
  title: string;
  later: string;
  updateNow: string;
  downloading: string;
  ready: string;
  install: string;
  error: string;
  retry: string;
}

export const UPDATE_DIALOG_TEXTS: Readonly<Record<KitLanguage, UpdateDialogTexts>> = {
  zh: {
    title: "发现新版本",
    later: "稍后",
    updateNow: "立即更新",
    downloading: "正在下载更新…",
    ready: "更新已下载完成。",
    install: "立即安装并重启",
    error: "更新下载失败。",
    retry: "重试",
  },
  en: {
    title: "New version",
    later: "Later",
    updateNow: "Update now",
    downloading: "Downloading update…",
    ready: "Update downloaded and ready to install.",
    install: "Install and Restart",
    error: "Update download failed.",
    retry: "Retry",
  },
  de: {
    title: "Neue Version",
    later: "Später",
    updateNow: "Jetzt aktualisieren",
    downloading: "Update wird geladen…",
    ready: "Update geladen und bereit zur Installation.",
    install: "Installieren und neu starten",
    error: "Update-Download fehlgeschlagen.",
    retry: "Wiederholen",
  },
  ja: {
    title: "新しいバージョン",
    later: "後で",
    updateNow: "今すぐアップデート",
    downloading: "アップデートをダウンロード中…",
    ready: "アップデートのダウンロードが完了しました。",
    install: "インストールして再起動",
    error: "アップデートのダウンロードに失敗しました。",
    retry: "再試行",
  },
  es: {
    title: "Nueva versión",
    later: "Más tarde",
    updateNow: "Actualizar ahora",
    downloading: "Descargando actualización…",
    ready: "Actualización descargada y lista para instalar.",
    install: "Instalar y reiniciar",
    error: "Error al descargar la actualización.",
    retry: "Reintentar",
  },
};

/** The texts for the settings page's interface language (zh-CN speaks Chinese; anything unknown English). */
export function updateDialogTexts(language: unknown): UpdateDialogTexts {
  return UPDATE_DIALOG_TEXTS[toKitLanguage(language)];
}
