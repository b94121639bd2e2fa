#include "src/base/config.h"

#include <cstdio>
#include <system_error>

#include <nlohmann/json.hpp>

#include "kit/atomic_file.h"
#include "kit/logging.h"
#include "kit/utf8.h"

namespace varnel {
namespace {

namespace fs = std::filesystem;
constexpr std::string_view kTarget = "varnel_app_lib::config";

bool read_whole_file(const fs::path& path, std::string& out) {
  std::FILE* file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) return false;
  char buf[65536];
  std::size_t n = 0;
  while ((n = std::fread(buf, 1, sizeof buf, file)) > 0) out.append(buf, n);
  const bool ok = std::ferror(file) == 0;
  std::fclose(file);
  return ok;
}

struct ReadOutcome {
  Settings settings;
  bool damaged = false;
};

ReadOutcome read_settings(const fs::path& path) {
  std::string text;
  if (!read_whole_file(path, text)) return {default_settings(), false};
  // The JSON reader would skip a byte-order mark; the file format has none, so such a file is not accepted.
  if (!kit::is_valid_utf8(text) || text.starts_with("\xEF\xBB\xBF")) return {default_settings(), true};
  nlohmann::json value = nlohmann::json::parse(text, nullptr, false);
  if (value.is_discarded() || !value.is_object()) return {default_settings(), true};
  return {normalize_settings(value), false};
}

// "config.json" -> "config.json.tmp"; "settings.txt" -> "settings.json.tmp"; "config" -> "config.json.tmp".
fs::path temp_base(const fs::path& config) {
  fs::path base = config;
  base.replace_extension(".json.tmp");
  return base;
}

void keep_damaged_file(const fs::path& config) {
  std::error_code ec;
  if (!fs::exists(config, ec)) return;
  fs::path backup = config;
  backup += ".bad";
  fs::copy_file(config, backup, fs::copy_options::overwrite_existing, ec);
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
