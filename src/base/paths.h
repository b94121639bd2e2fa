#pragma once

#include <cstddef>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "kit/result.h"

// Every file-system location the program uses on Linux comes from here, so tests can point all of them into a
// temporary folder through the environment.
namespace varnel::paths {

// Reads environment variables; a port so the path rules are tested without touching the process environment.
class Environment {
 public:
  virtual ~Environment() = default;
  // The value when the variable is set and is valid UTF-8 (empty values included), else nullopt.
  virtual std::optional<std::string> get(std::string_view name) const = 0;
};

// The process environment (getenv). Thread-safe as long as nobody calls setenv meanwhile.
const Environment& process_environment();

// A fixed set of variables, for tests.
class MapEnvironment : public Environment {
 public:
  MapEnvironment() = default;
  MapEnvironment(std::initializer_list<std::pair<const std::string, std::string>> values) : m_values(values) {}
  void set(std::string name, std::string value) { m_values[std::move(name)] = std::move(value); }
  std::optional<std::string> get(std::string_view name) const override;

 private:
  std::map<std::string, std::string, std::less<>> m_values;
};

// config.json: E2E_CONFIG_PATH as written when set and not empty (in and out of test mode, for both programs);
// else $APPDATA/varnel_app/config.json when APPDATA is set and not empty; else
// $XDG_CONFIG_HOME (or <home>/.config)/varnel_app/config.json; else varnel_app/config.json (relative).
std::filesystem::path config_file(const Environment& env = process_environment());

// The folder that holds config.json (the "application folder").
std::filesystem::path app_config_dir(const Environment& env = process_environment());

// Whether the sync data has a folder when SYNC_DATA_DIR names none: the user's (Usual), or none, so nothing is kept
// on disk (what the composition root picks in test mode).
enum class SyncDataDefault { Usual, None };

// The sync data folder: SYNC_DATA_DIR when set and not empty; else none when `fallback` is None; else
// $APPDATA/varnel_app/sync; else $XDG_DATA_HOME (or <home>/.local/share)/varnel_app/sync; else varnel_app/sync
// (relative).
std::optional<std::filesystem::path> sync_data_dir(const Environment& env = process_environment(),
                                                   SyncDataDefault fallback = SyncDataDefault::Usual);

// account-snapshot.json: VARNEL_ACCOUNT_SNAPSHOT when set and not empty; else
// $XDG_DATA_HOME (or <home>/.local/share)/varnel_app/account-snapshot.json; nullopt without a home folder.
std::optional<std::filesystem::path> account_snapshot_file(const Environment& env = process_environment());

// The private folder of the snip history's images while the program runs: $XDG_CACHE_HOME (an absolute path, else
// <home>/.cache, home as user_home gives it)/varnel_app/snip-history-<display key> (snip-history without a
// display); none without a home folder.
std::optional<std::filesystem::path> snip_history_dir(const Environment& env = process_environment());

// The log folder: $XDG_STATE_HOME (or <home>/.local/state)/com.varnel.app, home being HOME when set and not
// empty, else the password database's entry of the current user. An error when no home folder is found.
Result<std::filesystem::path> log_dir(const Environment& env = process_environment());

// The running instance belongs to one user on one X display. The display's key, a file-name part: DISPLAY with its
// screen number dropped, one key for the forms of the local server (":0", ":0.0", "unix:0", "unix/:0" all give
// "0"), the host kept for a display elsewhere ("Host:10.0" gives "host_10"); bytes other than lower-case letters,
// digits, ".", "-" and "_" as "%xx"; a key longer than kMaxDisplayKey replaced by "h" and 16 hex digits of its
// hash. Empty without a display. Pure.
inline constexpr std::size_t kMaxDisplayKey = 32;
std::string display_key_of(std::string_view display);
// The key of this process's display (DISPLAY).
std::string display_key(const Environment& env = process_environment());

// The single-instance channel's folder (to be created 0700 by its user): $XDG_RUNTIME_DIR/com.varnel.app, or
// <temp dir>/com.varnel.app-<uid> when XDG_RUNTIME_DIR is unset.
std::filesystem::path single_instance_dir(const Environment& env = process_environment());

// The user's home folder from the password database (getpwuid_r of the real user id); nullopt when it has none.
std::optional<std::filesystem::path> password_home();

// HOME when set, valid UTF-8 and not empty, else password_home(): the home of paths that must never fall back to
// anything but this user's own folder.
std::optional<std::filesystem::path> user_home(const Environment& env = process_environment());

// The user's home folder as the config rules read it: HOME, or USERPROFILE when HOME is unset or not UTF-8;
// an empty value counts as none.
std::optional<std::filesystem::path> home_dir(const Environment& env = process_environment());

// The desktop folder: $HOME/Desktop when HOME is set, valid UTF-8 and not empty; else none.
std::optional<std::filesystem::path> home_desktop_dir(const Environment& env = process_environment());

// The desktop folder when home_desktop_dir gives none: $USERPROFILE followed by "\Desktop" when USERPROFILE is set
// and valid UTF-8, else the Desktop folder of the user's home in the password database, else "Desktop" (relative).
std::string profile_desktop_dir(const Environment& env = process_environment());

}  // namespace varnel::paths
