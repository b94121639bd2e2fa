#pragma once

#include <filesystem>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "kit/result.h"
#include "src/app/hotkeys.h"

namespace varnel {

class AppState;  // src/config.h

// The maker's web domain and support address that shell_open_external allows.
inline constexpr std::string_view kMakerDomain = "varnel.app";
inline constexpr std::string_view kSupportEmail = "support@varnel.app";

// settings_get: the current settings, the members in config.json's order. Main thread.
nlohmann::ordered_json settings_get(AppState& state);

// settings_save: normalises candidate, registers its hotkeys (the previous ones again on failure), applies launch
// at login, stores config.json; answers {"ok":true,"config":...} or {"ok":false,"error":sentence} in the language
// of the normalised candidate, also when config.json cannot be written. Never fails. Main thread.
nlohmann::ordered_json settings_save(AppState& state, const nlohmann::json& candidate);

// What settings_save needs from the desktop, replaceable in tests.
struct SettingsSaveSeams {
  std::function<Result<void, HotkeyError>(const HotkeySettings&)> register_hotkeys;
  std::function<void(bool enabled)> set_launch_at_login;
  // Removes the "main-tray" icon and builds it anew; the save's last step. Its failure is logged, not answered.
  std::function<Status()> recreate_tray_icon;
  // Puts a saved history size in force at once (a smaller one trims the snip history). Empty: nothing.
  std::function<void(std::int64_t history_count)> apply_history_size;
};
nlohmann::ordered_json settings_save_with(AppState& state, const nlohmann::json& candidate,
                                          const SettingsSaveSeams& seams);

// The two sentences of a refused save, chosen by the settings language ("de", "ja", "es", "zh-CN", else English).
std::string hotkey_error_sentence(std::string_view language, const HotkeyError& error);
// The sentence of a save whose config.json could not be written, in the same languages.
std::string config_write_failed_sentence(std::string_view language);

// settings_choose_quick_save_dir: shows a folder picker (on the main thread) and waits for it; the folder, or none
// when cancelled or failed. Call from a worker thread, never from the main thread.
std::optional<std::string> settings_choose_quick_save_dir();

// settings_default_quick_save_path: the desktop folder followed by "/Screenshot-$yyyyMMdd-HHmmss$.png"; the folder
// is home_desktop_dir, else $USERPROFILE/Desktop, else the Desktop folder of the home in the password database.
std::string settings_default_quick_save_path();

// settings_window_show / _minimize / _close (close minimises). Main thread.
void settings_window_show();
void settings_window_minimize();
void settings_window_close();

// debug_log: msg as an info event of the target "frontend". Any thread.
void debug_log(std::string_view msg);

// ocr_available: always true.
bool ocr_available();

// The URL to hand the opener when url is allowed: https on the maker's domain root or a subdomain (no user info,
// no port), or a mailto of the support address with an optional query; re-serialised. None when blocked.
std::optional<std::string> allowed_external_url(std::string_view url);

// shell_open_external: opens an allowed URL with the default handler; fails with "blocked external url: " and the
// URL, or the opener's error text. Main thread.
Status shell_open_external(std::string_view url);

// update_version: the packaged version, e.g. "0.12.1".
std::string update_version();

// update_auto_check_enabled: false only in test mode (test_hooks()).
bool update_auto_check_enabled();

}  // namespace varnel
