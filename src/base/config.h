#pragma once

#include <filesystem>
#include <memory>
#include <mutex>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "kit/result.h"
#include "src/base/paths.h"
#include "src/base/settings.h"

namespace varnel {

struct StoreOutcome;

// The application's settings and where they are stored. Thread-safe: the settings lock is held only to copy or
// replace the record, never across file access, and no other lock is taken under it.
class AppState {
 public:
  // `damaged`: the file at `config_path` held content that could not be read as settings; it is kept as
  // "<name>.bad" before the first save replaces it.
  AppState(std::filesystem::path config_path, Settings settings, bool damaged = false);
  AppState(const AppState&) = delete;
  AppState& operator=(const AppState&) = delete;

  // Where config.json lies; fixed when the state is built.
  const std::filesystem::path& config_path() const { return m_config_path; }

 private:
  friend Settings settings_snapshot(const AppState& state);
  friend StoreOutcome store_settings(AppState& state, const nlohmann::json& candidate);

  const std::filesystem::path m_config_path;
  mutable std::mutex m_mutex;
  Settings m_settings;
  bool m_damaged = false;  // guarded by m_mutex
};

// The path of config.json (see paths::config_file for the rules).
std::filesystem::path config_path(const paths::Environment& env = paths::process_environment());

// Reads config.json once: missing, unreadable, non-UTF-8, malformed or non-object content gives the defaults.
// Never fails, logs nothing and touches no file.
std::shared_ptr<AppState> load_config(const paths::Environment& env = paths::process_environment());
std::shared_ptr<AppState> load_config_from(const std::filesystem::path& config_path);

// A complete copy of the current settings. Any thread.
Settings settings_snapshot(const AppState& state);

// What store_settings did: the record now in force, and whether config.json was written.
struct StoreOutcome {
  Settings settings;
  Status written;  // the error text when the file could not be written; the old file is then left whole
};

// Normalises the candidate, writes config.json through a unique temporary file beside it (flushed, then renamed
// over the old file), then replaces the settings in memory, which happens even when the write failed. Any
// thread; callers do not hold the settings lock.
StoreOutcome store_settings(AppState& state, const nlohmann::json& candidate);

}  // namespace varnel
