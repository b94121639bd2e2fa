#include "src/base/config.h"

#include <system_error>

#include <nlohmann/json.hpp>

#include "kit/atomic_file.h"
#include "kit/logging.h"
#include "kit/regular_file.h"
#include "kit/utf8.h"

namespace varnel {
namespace {

namespace fs = std::filesystem;
constexpr std::string_view kTarget = "varnel_app_lib::config";

// Settings are a few kilobytes and a few levels deep; anything far beyond is not a config this program wrote.
constexpr std::size_t kMaxConfigBytes = std::size_t{1} << 20;
constexpr std::size_t kMaxConfigDepth = 64;

struct ReadOutcome {
  Settings settings;
  bool damaged = false;
};

ReadOutcome read_settings(const fs::path& path) {
  auto text = kit::read_regular_file(path, kMaxConfigBytes);
  if (!text) {
    const kit::FileReadError kind = text.error().kind;
    // A FIFO, a device or an oversized file is set aside at the next save like a corrupt one; a missing or
    // unreadable file is left alone.
    const bool damaged = kind == kit::FileReadError::NotRegular || kind == kit::FileReadError::TooLarge;
    if (damaged) {
      VARNEL_WARN(kTarget, "config refused", kit::field("path", path), kit::field("err", text.error().message));
    }
    return {default_settings(), damaged};
  }
  if (!kit::is_valid_utf8(*text)) return {default_settings(), true};
  // An editor may put a byte-order mark in front of the JSON when the user edits the file by hand: read the JSON
  // behind it (the next save writes the file without one).
  std::string_view json_text = *text;
  if (json_text.starts_with("\xEF\xBB\xBF")) json_text.remove_prefix(3);
  auto value = kit::parse_json_within_depth(json_text, kMaxConfigDepth);
  if (!value || !value->is_object()) return {default_settings(), true};
  return {normalize_settings(*value), false};
}

// "config.json" -> "config.json.tmp"; "settings.txt" -> "settings.json.tmp"; "config" -> "config.json.tmp".
fs::path temp_base(const fs::path& config) {
  fs::path base = config;
  base.replace_extension(".json.tmp");
  return base;
}

void keep_damaged_file(const fs::path& config) {
  std::error_code ec;
  const fs::file_status entry = fs::symlink_status(config, ec);
  if (ec || !fs::exists(entry)) return;
  fs::path backup = config;
  backup += ".bad";
  // A regular file is copied as it stands; anything else (a FIFO, a link to a device) cannot be copied, so the
  // entry itself is moved aside and the save then writes a regular file in its place.
  if (fs::is_regular_file(fs::status(config, ec))) {
    fs::copy_file(config, backup, fs::copy_options::overwrite_existing, ec);
  } else {
    fs::rename(config, backup, ec);
  }
  if (ec) {
    VARNEL_ERROR(kTarget, "damaged config could not be kept", kit::field("path", config),
                 kit::field("err", ec.message()));
    return;
  }
  VARNEL_WARN(kTarget, "damaged config kept before it is replaced", kit::field("path", config),
              kit::field("backup", backup));
}

}  // namespace

AppState::AppState(fs::path config_path, Settings settings, bool damaged)
    : m_config_path(std::move(config_path)), m_settings(std::move(settings)), m_damaged(damaged) {}

fs::path config_path(const paths::Environment& env) { return paths::config_file(env); }

std::shared_ptr<AppState> load_config_from(const fs::path& path) {
  ReadOutcome read = read_settings(path);
  return std::make_shared<AppState>(path, std::move(read.settings), read.damaged);
}

std::shared_ptr<AppState> load_config(const paths::Environment& env) { return load_config_from(config_path(env)); }

Settings settings_snapshot(const AppState& state) {
  std::lock_guard lock(state.m_mutex);
  return state.m_settings;
}

StoreOutcome store_settings(AppState& state, const nlohmann::json& candidate) {
  Settings settings = normalize_settings(candidate);
  bool damaged = false;
  {
    std::lock_guard lock(state.m_mutex);
    damaged = std::exchange(state.m_damaged, false);
  }
  if (damaged) keep_damaged_file(state.m_config_path);

  Status written =
      kit::write_file_atomically(state.m_config_path, settings_pretty_json(settings), temp_base(state.m_config_path));
  if (!written) {
    VARNEL_ERROR(kTarget, "config write failed", kit::field("path", state.m_config_path),
                 kit::field("err", written.error()));
  }
  Settings copy = settings;
  {
    std::lock_guard lock(state.m_mutex);
    state.m_settings = std::move(copy);
  }
  return StoreOutcome{std::move(settings), std::move(written)};
}

}  // namespace varnel
