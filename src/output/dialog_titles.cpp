/*
 * Picks the save and folder dialogs' titles by the configured language, falling back to English.
 */
#include "src/output/dialog_titles.h"

#include "desktop/app.h"
#include "src/base/config.h"

namespace varnel {

DialogTitles dialog_titles(std::string_view language) {
  // Tags must match exactly, case included: "zh-CN" is listed, but "zh-TW" or "de-AT" reaches the
  // English return.
  if (language == "zh-CN" || language == "zh") return {"保存截图", "选择快速保存目录"};
  if (language == "de") return {"Screenshot speichern", "Ordner für Schnellspeichern wählen"};
  if (language == "ja") return {"スクリーンショットを保存", "クイック保存先のフォルダーを選択"};
  if (language == "es") return {"Guardar captura", "Elegir carpeta de guardado rápido"};
  return {"Save Screenshot", "Choose Quick-Save Directory"};
}

DialogTitles current_dialog_titles() {
  // Without an app state there is no language setting to read.
  if (const auto state = desktop::AppHandle{}.state<AppState>())
    return dialog_titles(settings_snapshot(*state).language);
  return dialog_titles("en");
}

}  // namespace varnel
