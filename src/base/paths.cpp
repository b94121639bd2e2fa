/*
 * Works out the program's folders and files from environment variables, without creating or
 * looking at any of them. Each rule tries its sources in order and the first usable one wins. The
 * variables come through the Environment passed in, but the password database and the user id are
 * asked of the system whichever Environment is given. Two home rules exist side by side: one
 * accepts USERPROFILE and then gives up, the other goes on to the password database. The display
 * key separates the folders of instances on different displays.
 */
#include "src/base/paths.h"

#include <pwd.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <functional>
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
    // A string_view need not end in a null byte, which getenv requires, hence the temporary
    // string.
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
  // A relative value falls through to the home folder just as an unset one does.
  if (auto value = non_empty(env, variable); value && fs::path(*value).is_absolute()) return fs::path(*value);
  if (auto home = home_dir(env)) return *home / fs::path(fallback);
  return std::nullopt;
}

// Changes ASCII letters only, whatever the locale; the bytes of multi-byte characters pass
// unchanged.
std::string lower(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(),
                 [](unsigned char c) { return static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c); });
  return out;
}

}  // namespace

std::optional<fs::path> password_home() {
  // sysconf gives -1 when the system names no limit; 16384 bytes are used then.
  long size = sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buffer(size > 0 ? static_cast<std::size_t>(size) : 16384);
  passwd entry{};
  passwd* found = nullptr;
  // A user without an entry is reported by a zero return with a null result, so both are checked.
  // The entry's strings lie in the local buffer, which is why the folder is copied into a path
  // before returning.
  if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found) != 0 || found == nullptr ||
      found->pw_dir == nullptr || found->pw_dir[0] == '\0')
    return std::nullopt;
  return fs::path(found->pw_dir);
}

// Applies the same UTF-8 rule as the process environment, so tests see the same values refused.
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
  // USERPROFILE is asked only when HOME gives no value at all. A HOME that is set but empty stops
  // the search and yields none.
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
  // Without any base folder the result is relative, and so depends on the working directory.
  return fs::path(kAppFolder);
}

std::optional<fs::path> snip_history_dir(const Environment& env) {
  // One folder per instance, and there is one instance per display: an instance empties its folder at start.
  const std::string key = display_key(env);
  const std::string name = key.empty() ? "snip-history" : "snip-history-" + key;
  if (auto cache = non_empty(env, "XDG_CACHE_HOME"); cache && fs::path(*cache).is_absolute())
    return fs::path(*cache) / kAppFolder / name;
  if (auto home = user_home(env)) return *home / ".cache" / kAppFolder / name;
  return std::nullopt;
}

fs::path config_file(const Environment& env) {
  if (auto path = non_empty(env, "E2E_CONFIG_PATH")) return fs::path(*path);
  return app_config_dir(env) / "config.json";
}

std::optional<fs::path> sync_data_dir(const Environment& env, SyncDataDefault fallback) {
  if (auto dir = non_empty(env, "SYNC_DATA_DIR")) return fs::path(*dir);
  // Checked after the variable, so SYNC_DATA_DIR still names a folder when the default is None.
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

// For example "tcp/Host:010.1" splits at the colon, drops the screen, lowers the host and removes
// its protocol and the leading zero, giving "host_10".
std::string display_key_of(std::string_view display) {
  if (display.empty()) return {};
  // The last colon counts because a host may hold colons itself: "::1:0" has the host "::1" and
  // the number 0, and its key is "%3a%3a1_0".
  const std::size_t colon = display.rfind(':');
  std::string_view number = colon == std::string_view::npos ? std::string_view() : display.substr(colon + 1);
  number = number.substr(0, number.find('.'));  // the screen is part of the same display
  const bool numbered =
      !number.empty() && std::all_of(number.begin(), number.end(), [](char c) { return c >= '0' && c <= '9'; });
  std::string plain;
  if (numbered) {
    std::string host = lower(display.substr(0, colon));
    std::string protocol;
    if (const std::size_t slash = host.find('/'); slash != std::string::npos) {
      protocol = host.substr(0, slash);
      host.erase(0, slash + 1);
    }
    // Leading zeros go, so ":00" and ":0" share a key. A number made of zeros alone keeps its last
    // digit rather than becoming empty.
    const std::size_t first = number.find_first_not_of('0');
    const std::string digits(first == std::string_view::npos ? number.substr(number.size() - 1) : number.substr(first));
    // The server's own socket: no host, the host "unix", or the protocol "unix" or "local".
    const bool local = host.empty() || host == "unix" || protocol == "unix" || protocol == "local";
    plain = local ? digits : host + "_" + digits;
  } else {
    plain = std::string(display);  // not a display name Xlib knows: taken as it is
  }
  // A file name: what is not a lower-case letter, digit, ".", "-" or "_" is written as "%" and two hex digits.
  std::string key;
  // The unsigned type keeps the shift below within 0 to 15 for bytes above 0x7F. "%" is escaped
  // too, so two different names cannot give the same text here.
  for (const unsigned char c : plain) {
    if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == '-' || c == '_') {
      key += static_cast<char>(c);
    } else {
      static constexpr char kHex[] = "0123456789abcdef";
      key += '%';
      key += kHex[c >> 4];
      key += kHex[c & 0x0F];
    }
  }
  // A socket's path has little room: a long key (a long host name) is replaced by a digest of it.
  if (key.size() > kMaxDisplayKey) {
    char digest[17];
    std::snprintf(digest, sizeof digest, "%016llx", static_cast<unsigned long long>(std::hash<std::string>{}(key)));
    key = std::string("h") + digest;
  }
  return key;
}

std::string display_key(const Environment& env) { return display_key_of(env.get("DISPLAY").value_or("")); }

// The runtime folder already belongs to one user. The temporary folder may be shared, so the user
// id becomes part of the name there and keeps users apart. Relative values of either variable are
// passed over.
fs::path single_instance_dir(const Environment& env) {
  const std::string identifier{kAppIdentifier};
  if (auto runtime = non_empty(env, "XDG_RUNTIME_DIR"); runtime && fs::path(*runtime).is_absolute())
    return fs::path(*runtime) / identifier;
  fs::path temp = "/tmp";
  if (auto tmpdir = non_empty(env, "TMPDIR"); tmpdir && fs::path(*tmpdir).is_absolute()) temp = *tmpdir;
  return temp / (identifier + "-" + std::to_string(getuid()));
}

}  // namespace varnel::paths
