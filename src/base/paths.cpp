#include "src/base/paths.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <vector>

#include "kit/utf8.h"
#include "src/base/app_identity.h"

namespace varnel::paths {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kAppFolder = "varnel_app";

class ProcessEnvironment final : public Environment {
 public:
  std::optional<std::string> get(std::string_view name) const override {
    const char* value = std::getenv(std::string(name).c_str());
    if (value == nullptr || !kit::is_valid_utf8(value)) return std::nullopt;
    return std::string(value);
  }
};

// Set and not empty.
std::optional<std::string> non_empty(const Environment& env, std::string_view name) {
  auto value = env.get(name);
  if (!value || value->empty()) return std::nullopt;
  return value;
}

// An XDG base folder: its variable when set to an absolute path (relative values are invalid and ignored),
// else the home folder joined with the usual fallback.
std::optional<fs::path> xdg_dir(const Environment& env, std::string_view variable, std::string_view fallback) {
  if (auto value = non_empty(env, variable); value && fs::path(*value).is_absolute()) return fs::path(*value);
  if (auto home = home_dir(env)) return *home / fs::path(fallback);
  return std::nullopt;
}

}  // namespace

std::optional<fs::path> password_home() {
  long size = sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buffer(size > 0 ? static_cast<std::size_t>(size) : 16384);
  passwd entry{};
  passwd* found = nullptr;
  if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found) != 0 || found == nullptr ||
      found->pw_dir == nullptr || found->pw_dir[0] == '\0')
    return std::nullopt;
  return fs::path(found->pw_dir);
}

std::optional<std::string> MapEnvironment::get(std::string_view name) const {
  const auto it = m_values.find(name);
  if (it == m_values.end() || !kit::is_valid_utf8(it->second)) return std::nullopt;
  return it->second;
}

const Environment& process_environment() {
  static const ProcessEnvironment kEnv;
  return kEnv;
}

std::optional<fs::path> home_dir(const Environment& env) {
  auto home = env.get("HOME");
  if (!home) home = env.get("USERPROFILE");
  if (!home || home->empty()) return std::nullopt;
  return fs::path(*home);
}

std::optional<fs::path> home_desktop_dir(const Environment& env) {
  if (auto home = non_empty(env, "HOME")) return fs::path(*home) / "Desktop";
  return std::nullopt;
}

std::string profile_desktop_dir(const Environment& env) {
  if (const auto profile = env.get("USERPROFILE")) return *profile + "\\Desktop";
  if (const auto home = password_home()) return (*home / "Desktop").string();
  return "Desktop";
}

std::optional<fs::path> user_home(const Environment& env) {
  if (auto value = non_empty(env, "HOME")) return fs::path(*value);
  return password_home();
}

fs::path app_config_dir(const Environment& env) {
  if (auto appdata = non_empty(env, "APPDATA")) return fs::path(*appdata) / kAppFolder;
  if (auto base = xdg_dir(env, "XDG_CONFIG_HOME", ".config")) return *base / kAppFolder;
  return fs::path(kAppFolder);
}

std::optional<fs::path> snip_history_dir(const Environment& env) {
  if (auto cache = non_empty(env, "XDG_CACHE_HOME"); cache && fs::path(*cache).is_absolute())
    return fs::path(*cache) / kAppFolder / "snip-history";
  if (auto home = user_home(env)) return *home / ".cache" / kAppFolder / "snip-history";
  return std::nullopt;
}

fs::path config_file(const Environment& env) { return app_config_dir(env) / "config.json"; }

std::optional<fs::path> sync_data_dir(const Environment& env, SyncDataDefault fallback) {
  if (auto dir = non_empty(env, "SYNC_DATA_DIR")) return fs::path(*dir);
  if (fallback == SyncDataDefault::None) return std::nullopt;
  if (auto appdata = non_empty(env, "APPDATA")) return fs::path(*appdata) / kAppFolder / "sync";
  if (auto base = xdg_dir(env, "XDG_DATA_HOME", ".local/share")) return *base / kAppFolder / "sync";
  return fs::path(kAppFolder) / "sync";
}

std::optional<fs::path> account_snapshot_file(const Environment& env) {
  if (auto path = non_empty(env, "VARNEL_ACCOUNT_SNAPSHOT")) return fs::path(*path);
  if (auto base = xdg_dir(env, "XDG_DATA_HOME", ".local/share")) return *base / kAppFolder / "account-snapshot.json";
  return std::nullopt;
}

Result<fs::path> log_dir(const Environment& env) {
  const fs::path identifier{std::string(kAppIdentifier)};
  if (auto state = non_empty(env, "XDG_STATE_HOME"); state && fs::path(*state).is_absolute())
    return fs::path(*state) / identifier;
  const std::optional<fs::path> home = user_home(env);
  if (!home) return fail("no home directory found for the log folder");
  return *home / ".local" / "state" / identifier;
}

fs::path single_instance_dir(const Environment& env) {
  const std::string identifier{kAppIdentifier};
  if (auto runtime = non_empty(env, "XDG_RUNTIME_DIR"); runtime && fs::path(*runtime).is_absolute())
    return fs::path(*runtime) / identifier;
  fs::path temp = "/tmp";
  if (auto tmpdir = non_empty(env, "TMPDIR"); tmpdir && fs::path(*tmpdir).is_absolute()) temp = *tmpdir;
  return temp / (identifier + "-" + std::to_string(getuid()));
}

}  // namespace varnel::paths
