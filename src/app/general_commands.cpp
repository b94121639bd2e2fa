/*
 * Answers the settings page's general commands: reading and saving settings, picking a folder,
 * steering the settings window and opening links. A save runs through settings_save_with, which
 * reaches the desktop only through callbacks; settings_save supplies the real ones. Effects that
 * can be refused come before the answer is built, and a snapshot taken at the start lets them be
 * undone. Links reach the opener only by way of allowed_external_url, which passes https links on
 * as libcurl writes them and mail links as given.
 */
#include "src/app/general_commands.h"

#include <curl/curl.h>

#include <memory>
#include <utility>

#include "desktop/app.h"
#include "desktop/autostart.h"
#include "desktop/dialogs.h"
#include "desktop/opener.h"
#include "desktop/window.h"
#include "kit/logging.h"
#include "src/base/app_identity.h"
#include "src/base/config.h"
#include "src/base/naming.h"
#include "src/app/focus.h"
#include "src/base/paths.h"
#include "src/base/settings.h"
#include "src/app/test_hooks.h"
#include "src/app/tray.h"
#include "src/base/window_labels.h"
#include "src/output/dialog_titles.h"
#include "src/snip/snip_services.h"

namespace varnel {
namespace {

constexpr std::string_view kCommandsTarget = "varnel_app_lib::commands";
constexpr std::string_view kTrayTarget = "varnel_app_lib::tray";
constexpr std::string_view kQuickSaveTemplate = "Screenshot-$yyyyMMdd-HHmmss$.png";

// Views into string literals, so a returned set stays valid for the life of the program.
struct SaveSentences {
  std::string_view duplicate;
  std::string_view register_failed;  // "{key}" stands for the accelerator
  std::string_view write_failed;
};

// The match is exact: "de-DE" or "zh" gets the English sentences.
SaveSentences sentences_for(std::string_view language) {
  if (language == "de") {
    return {"Tastenkürzel dürfen nicht doppelt vergeben werden", "Tastenkürzel konnte nicht registriert werden: {key}",
            "Einstellungen konnten nicht gespeichert werden"};
  }
  if (language == "ja") {
    return {"ショートカットキーは重複できません", "ショートカットキーを登録できませんでした: {key}",
            "設定を保存できませんでした"};
  }
  if (language == "es") {
    return {"Los atajos no pueden repetirse", "No se pudo registrar el atajo: {key}",
            "No se pudo guardar la configuración"};
  }
  if (language == "zh-CN") return {"快捷键不能重复", "无法注册快捷键: {key}", "无法保存设置"};
  return {"Hotkeys must not be duplicated", "Failed to register hotkey: {key}", "Failed to save settings"};
}

nlohmann::ordered_json refused(std::string sentence) {
  nlohmann::ordered_json answer;
  answer["ok"] = false;
  answer["error"] = std::move(sentence);
  return answer;
}

// The outcome is dropped, so a failed autostart change does not refuse the save. Without a default
// entry, enabling does nothing.
void apply_launch_at_login(bool enabled) {
  if (enabled) {
    auto entry = desktop::default_autostart_entry(std::string(kAppIdentifier), std::string(kProductName));
    if (entry) (void)desktop::enable_autostart(*entry);
  } else {
    (void)desktop::disable_autostart(std::string(kAppIdentifier));
  }
}

std::optional<desktop::Window> settings_window() { return desktop::get_window(kSettingsLabel); }

// Lets a unique_ptr own the parser handle, so each early return in allowed_external_url frees it.
struct CurlUrlFree {
  void operator()(CURLU* url) const { curl_url_cleanup(url); }
};

// A part of a parsed URL, or none when the URL does not have it.
std::optional<std::string> url_part(CURLU* url, CURLUPart part) {
  char* text = nullptr;
  if (curl_url_get(url, part, &text, 0) != CURLUE_OK || text == nullptr) return std::nullopt;
  // libcurl allocated the text, so it is copied before curl_free releases it.
  std::string out(text);
  curl_free(text);
  return out;
}

// The bytes are read as unsigned: as signed chars, UTF-8 bytes from 0x80 up would be negative and
// count as control characters.
bool has_forbidden_characters(std::string_view url) {
  for (unsigned char c : url) {
    // Backslashes, blanks and control characters are read differently by different URL parsers.
    if (c <= 0x20 || c == 0x7F || c == '\\') return true;
  }
  return false;
}

std::optional<std::string> allowed_mail_link(std::string_view url) {
  const std::string prefix = "mailto:" + std::string(kSupportEmail);
  if (url == prefix) return std::string(url);
  // Comparing one character past the address makes the "?" mandatory, so a longer domain that
  // merely begins like the supported one is refused.
  if (url.substr(0, prefix.size() + 1) != prefix + "?") return std::nullopt;
  // Only a subject and a body may follow: further recipients (to, cc, bcc) would send the mail elsewhere too.
  std::string_view query = url.substr(prefix.size() + 1);
  // For "subject=Hi&body=Yo" the first pass checks "subject" and drops 11 characters, the second
  // finds no "&" and ends. An empty query passes, but an empty pair, as in "subject=a&&body=b",
  // has an empty name and is refused.
  while (!query.empty()) {
    const auto amp = query.find('&');
    const auto pair = query.substr(0, amp);
    const auto name = pair.substr(0, pair.find('='));
    std::string lower;
    // Only ASCII letters are folded and nothing is percent-decoded, so an encoded name matches
    // neither allowed word.
    for (char c : name) lower += static_cast<char>((c >= 'A' && c <= 'Z') ? c - 'A' + 'a' : c);
    if (lower != "subject" && lower != "body") return std::nullopt;
    // A raw "#" would end the query and start a fragment; text that needs "#" or "@" has to carry
    // it percent-encoded.
    for (char c : pair) {
      if (c == '#' || c == '@') return std::nullopt;
    }
    if (amp == std::string_view::npos) break;
    query.remove_prefix(amp + 1);
  }
  return std::string(url);
}

}  // namespace

std::string hotkey_error_sentence(std::string_view language, const HotkeyError& error) {
  const auto sentences = sentences_for(language);
  if (error.kind == HotkeyError::Kind::Duplicate) return std::string(sentences.duplicate);
  // The accelerator goes in literally, so braces or "{key}" inside it are not filled in again.
  return replace_all(sentences.register_failed, "{key}", error.accelerator);
}

std::string config_write_failed_sentence(std::string_view language) {
  return std::string(sentences_for(language).write_failed);
}

nlohmann::ordered_json settings_get(AppState& state) {
  // Parsing into ordered_json keeps the member order of the serialised text, which plain
  // nlohmann::json would sort by name.
  return nlohmann::ordered_json::parse(serialize_settings(settings_snapshot(state)));
}

// The hotkey and launch-at-login callbacks are called unchecked and must be set; the other two may
// be empty.
nlohmann::ordered_json settings_save_with(AppState& state, const nlohmann::json& candidate,
                                          const SettingsSaveSeams& seams) {
  // Taken before anything changes, as both failure paths restore from it.
  const Settings previous = settings_snapshot(state);
  const Settings next = normalize_settings(candidate);

  // Comes first, so a refusal here leaves launch at login and the stored settings untouched and
  // only the old hotkeys need registering again.
  if (auto registered = seams.register_hotkeys(next.hotkeys); !registered) {
    (void)seams.register_hotkeys(previous.hotkeys);
    return refused(hotkey_error_sentence(next.language, registered.error()));
  }

  seams.set_launch_at_login(next.behavior.launch_at_login);
  // From here on the settings that store_settings hands back are used, not the local copy.
  StoreOutcome stored = store_settings(state, settings_to_value(next));
  if (!stored.written) {
    // Nothing of the refused save stays in force: hotkeys, launch at login and the settings in memory go back.
    VARNEL_ERROR(kCommandsTarget, "config write failed", kit::field("err", stored.written.error()));
    (void)seams.register_hotkeys(previous.hotkeys);
    seams.set_launch_at_login(previous.behavior.launch_at_login);
    (void)store_settings(state, settings_to_value(previous));
    return refused(config_write_failed_sentence(next.language));
  }

  // Reached only once the file is written, so a refused save never trims the history.
  if (seams.apply_history_size) seams.apply_history_size(stored.settings.behavior.history_count);
  if (seams.recreate_tray_icon) {
    // A tray failure still answers ok, because the settings are already stored.
    if (Status tray = seams.recreate_tray_icon(); !tray) {
      VARNEL_ERROR(kTrayTarget, "tray recreate failed", kit::field("err", tray.error()));
    }
  }
  nlohmann::ordered_json answer;
  answer["ok"] = true;
  answer["config"] = nlohmann::ordered_json::parse(serialize_settings(stored.settings));
  return answer;
}

nlohmann::ordered_json settings_save(AppState& state, const nlohmann::json& candidate) {
  SettingsSaveSeams seams;
  seams.register_hotkeys = [](const HotkeySettings& hotkeys) { return register_hotkeys(hotkeys); };
  seams.set_launch_at_login = apply_launch_at_login;
  seams.recreate_tray_icon = [] {
    remove_tray_icon();
    return create_tray_icon();
  };
  seams.apply_history_size = [](std::int64_t history_count) {
    // Without a snip state the new size is stored but not applied here.
    if (const auto holder = desktop::AppHandle{}.state<SnipStateHolder>())
      snip_apply_history_size(*holder, history_count);
  };
  return settings_save_with(state, candidate, seams);
}

std::optional<std::string> settings_choose_quick_save_dir() {
  desktop::FolderDialogOptions options;
  options.title = std::string(current_dialog_titles().choose_folder);
  return desktop::folder_dialog_blocking(std::move(options));
}

std::string settings_default_quick_save_path() {
  std::string folder;
  // The settings page shows this path, so a profile folder is joined the Linux way.
  if (const auto home = paths::home_desktop_dir()) {
    folder = home->string();
  } else if (const auto profile = paths::process_environment().get("USERPROFILE")) {
    folder = (std::filesystem::path(*profile) / "Desktop").string();
  } else {
    folder = paths::profile_desktop_dir();
  }
  // The part between the dollar signs stays unexpanded: the result is a pattern, not the name of a
  // file.
  return folder + "/" + std::string(kQuickSaveTemplate);
}

void settings_window_show() { show_and_focus(); }

void settings_window_minimize() {
  if (auto window = settings_window()) (void)window->minimize();
}

// Minimising keeps the window in existence, which show_and_focus relies on: it finds the window by
// label and does not create one.
void settings_window_close() { settings_window_minimize(); }

void debug_log(std::string_view msg) { kit::log_frontend(msg); }

bool ocr_available() { return true; }

std::optional<std::string> allowed_external_url(std::string_view url) {
  if (has_forbidden_characters(url)) return std::nullopt;
  if (url.substr(0, 7) == "mailto:") return allowed_mail_link(url);
  if (url.substr(0, 8) != "https://") return std::nullopt;

  std::unique_ptr<CURLU, CurlUrlFree> parsed(curl_url());
  // curl_url gives null when memory runs out; the link is then blocked.
  if (!parsed) return std::nullopt;
  const std::string text(url);
  if (curl_url_set(parsed.get(), CURLUPART_URL, text.c_str(), 0) != CURLUE_OK) return std::nullopt;
  if (url_part(parsed.get(), CURLUPART_SCHEME) != "https") return std::nullopt;
  // With flags 0 libcurl reports a port only when the URL spells one out, so even an explicit
  // ":443" is refused.
  if (url_part(parsed.get(), CURLUPART_USER) || url_part(parsed.get(), CURLUPART_PASSWORD) ||
      url_part(parsed.get(), CURLUPART_OPTIONS) || url_part(parsed.get(), CURLUPART_PORT)) {
    return std::nullopt;
  }
  const auto host = url_part(parsed.get(), CURLUPART_HOST);
  if (!host) return std::nullopt;
  const std::string domain(kMakerDomain);
  // The leading dot forces a label boundary: for the domain "a.b", the host "docs.a.b" ends in
  // ".a.b" but "xa.b" does not.
  const std::string subdomain_suffix = "." + domain;
  const bool on_domain = *host == domain;
  const bool on_subdomain =
      host->size() > subdomain_suffix.size() &&
      host->compare(host->size() - subdomain_suffix.size(), subdomain_suffix.size(), subdomain_suffix) == 0;
  if (!on_domain && !on_subdomain) return std::nullopt;
  // The site itself is linked by its root: "https://" + domain + "/" exactly, as written.
  if (on_domain && url.substr(0, 8 + domain.size() + 1) != "https://" + domain + "/") return std::nullopt;
  return url_part(parsed.get(), CURLUPART_URL);
}

Status shell_open_external(std::string_view url) {
  const auto allowed = allowed_external_url(url);
  if (!allowed) return fail("blocked external url: " + std::string(url));
  // Opens the text the check returned, not the caller's argument.
  return desktop::open_url(*allowed);
}

std::string update_version() { return std::string(kAppVersion); }

bool update_auto_check_enabled() { return !test_hooks().test_mode; }

}  // namespace varnel
