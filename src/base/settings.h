#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

namespace varnel {

// The four global hotkeys, as accelerator texts.
struct HotkeySettings {
  std::string snip = "F1";
  std::string pin = "F3";
  std::string toggle_pins = "Shift+F3";
  std::string toggle_click_through = "Alt+Shift+X";
  bool operator==(const HotkeySettings&) const = default;
};

struct OutputSettings {
  std::int64_t jpeg_quality = 90;                          // 0..100
  std::string naming_template = "Screenshot-{timestamp}";  // at most 80 characters
  std::string quick_save_path;                             // at most 240 characters; empty: the default location
  bool operator==(const OutputSettings&) const = default;
};

struct BehaviorSettings {
  bool cancel_on_blur = true;
  std::int64_t restore_pin_count = 1;  // 0..20
  std::int64_t history_count = 50;     // 0..200
  bool launch_at_login = false;
  bool ocr_enabled = true;
  bool frame_shot = false;
  std::string frame_shot_frame = "macbook";  // at most 40 characters
  bool operator==(const BehaviorSettings&) const = default;
};

struct SyncSettings {
  bool enabled = false;
  std::string server_url;             // at most 500 characters
  std::string username;               // at most 120 characters
  std::string remote_dir = "Varnel";  // relative, no "." or ".." pieces
  bool operator==(const SyncSettings&) const = default;
};

// The application's one configuration record. Plain data: built on one thread, handed to any other by copy.
struct Settings {
  std::string language = "en";
  std::string theme = "system";
  HotkeySettings hotkeys;
  OutputSettings output;
  BehaviorSettings behavior;
  SyncSettings sync;
  bool operator==(const Settings&) const = default;
};

// The record of defaults.
Settings default_settings();

// Turns any JSON value into a valid record, field by field; never fails, never clamps.
Settings normalize_settings(const nlohmann::json& value);

// Appends the compact JSON form (members in declaration order, no white space) to `out`.
void serialize_settings(const Settings& settings, std::string& out);
std::string serialize_settings(const Settings& settings);

// Appends `"name":{...}` with enabled, serverUrl, username, remoteDir in that order.
void serialize_sync_config(std::string& out, std::string_view name, const SyncSettings& sync);

// The pretty form written to config.json: two-space indentation, no line break after the last brace.
std::string settings_pretty_json(const Settings& settings);

// The record as a JSON object tree, only ever read back through normalize_settings.
nlohmann::json settings_to_value(const Settings& settings);

}  // namespace varnel
