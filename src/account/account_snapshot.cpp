#include "src/account/account_snapshot.h"
#include "src/base/paths.h"

#include <ctime>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <unordered_set>
#include <limits>
#include <vector>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>
#include <system_error>

#include "kit/atomic_file.h"
#include "kit/logging.h"
#include "kit/regular_file.h"
#include "kit/utf8.h"

namespace varnel::account {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

constexpr std::string_view kTarget = "varnel_app_lib::account";
// The page's store holds a session and a verifier: a few kilobytes, a few levels deep.
constexpr std::size_t kMaxSnapshotBytes = std::size_t{4} << 20;
constexpr std::size_t kMaxSnapshotDepth = 64;
constexpr std::string_view kNoFolder = "快照路径缺少目录";

// A parsed text and whether a member was given twice in the objects that matter: the top-level object, and the
// object of the top-level member "account.session". nlohmann keeps the last of two equal keys, as the page's
// JSON.parse does, so duplicates elsewhere change nothing; the session's own members must be unambiguous.
struct ParsedSnapshot {
  json value;
  bool root_twice = false;
  bool session_twice = false;
};

std::optional<ParsedSnapshot> parse_noting_twice(const std::string& text) {
  constexpr std::string_view kSessionKey = "account.session";
  ParsedSnapshot out;
  struct Object {
    std::unordered_set<std::string> keys;
    bool is_session = false;
  };
  std::vector<Object> objects;
  std::string root_key;  // the top-level key whose value is being read
  const json::parser_callback_t note = [&](int, json::parse_event_t event, json& parsed) {
    switch (event) {
      case json::parse_event_t::object_start:
        objects.push_back(Object{{}, objects.size() == 1 && root_key == kSessionKey});
        break;
      case json::parse_event_t::key: {
        if (objects.empty() || !parsed.is_string()) break;
        Object& object = objects.back();
        const std::string& name = parsed.get_ref<const std::string&>();
        const bool twice = !object.keys.insert(name).second;
        if (objects.size() == 1) {
          out.root_twice = out.root_twice || twice;
          root_key = name;
          // A later "account.session" replaces the earlier one, and with it what was noted about it.
          if (name == kSessionKey) out.session_twice = false;
        } else if (object.is_session && twice) {
          out.session_twice = true;
        }
        break;
      }
      case json::parse_event_t::object_end:
        if (!objects.empty()) objects.pop_back();
        break;
      default:
        break;
    }
    return true;
  };
  // The reader ends the text at a NUL byte: whatever follows one would pass unseen.
  if (kit::has_nul_byte(text)) return std::nullopt;
  out.value = json::parse(text, note, false);
  if (out.value.is_discarded()) return std::nullopt;
  return out;
}

std::optional<std::string> email_of(const std::string& token) {
  const auto first = token.find('.');
  if (first == std::string::npos) return std::nullopt;
  const auto second = token.find('.', first + 1);
  std::string piece = token.substr(first + 1, second == std::string::npos ? std::string::npos : second - first - 1);
  // base64url without padding.
  std::string bytes;
  int bits = 0;
  std::uint32_t buffer = 0;
  for (const char c : piece) {
    int value;
    if (c >= 'A' && c <= 'Z')
      value = c - 'A';
    else if (c >= 'a' && c <= 'z')
      value = c - 'a' + 26;
    else if (c >= '0' && c <= '9')
      value = c - '0' + 52;
    else if (c == '-')
      value = 62;
    else if (c == '_')
      value = 63;
    else
      return std::nullopt;
    buffer = (buffer << 6) | static_cast<std::uint32_t>(value);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      bytes.push_back(static_cast<char>((buffer >> bits) & 0xFF));
    }
  }
  if (bits >= 6) return std::nullopt;  // a lone trailing character is no valid encoding
  const json payload = json::parse(bytes, nullptr, false);
  if (!payload.is_object()) return std::nullopt;
  const auto email = payload.find("email");
  if (email == payload.end() || !email->is_string()) return std::nullopt;
  const std::string text = email->get<std::string>();
  if (text.find('@') == std::string::npos) return std::nullopt;
  return text;
}

// An integer member as int64; an unsigned value past its range is refused rather than wrapped negative.
std::optional<std::int64_t> as_int64(const json& value) {
  if (!value.is_number_integer()) return std::nullopt;
  if (value.is_number_unsigned() &&
      value.get<std::uint64_t>() > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
    return std::nullopt;
  }
  return value.get<std::int64_t>();
}

std::string errno_message(const std::string& what, int error) { return what + ": " + std::strerror(error); }

}  // namespace

std::optional<SessionView> read_session_view(const json& value) {
  if (!value.is_object()) return std::nullopt;
  SessionView view;
  const auto token = value.find("access_token");
  const auto expires = value.find("expires_in");
  if (token == value.end() || !token->is_string()) return std::nullopt;
  if (expires == value.end()) return std::nullopt;
  const auto expires_in = as_int64(*expires);
  if (!expires_in) return std::nullopt;
  view.access_token = token->get<std::string>();
  view.expires_in = *expires_in;
  if (const auto obtained = value.find("obtained_at"); obtained != value.end()) {
    const auto at = as_int64(*obtained);
    if (!at) return std::nullopt;
    view.obtained_at = *at;
  }
  return view;
}

std::optional<SessionView> parse_session_view(const std::string& text) {
  const auto parsed = parse_noting_twice(text);
  if (!parsed || parsed->root_twice) return std::nullopt;
  return read_session_view(parsed->value);
}

nlohmann::ordered_json account_view(const std::optional<std::string>& snapshot, std::int64_t now) {
  (void)now;  // an expired token still counts as signed in; the page refreshes it
  nlohmann::ordered_json out;
  out["configured"] = true;
  out["email"] = nullptr;
  out["lastSyncAt"] = nullptr;
  out["loggedIn"] = false;
  if (!snapshot) return out;
  const auto parsed = parse_noting_twice(*snapshot);
  if (!parsed || !parsed->value.is_object()) return out;
  const json& root = parsed->value;

  // Only the session's own members must not repeat; a key repeated elsewhere in the file is the page's business.
  std::optional<SessionView> session;
  if (const auto member = root.find("account.session"); member != root.end()) {
    if (member->is_string())
      session = parse_session_view(member->get<std::string>());
    else if (member->is_object() && !parsed->session_twice)
      session = read_session_view(*member);
  } else if (root.contains("access_token") && !parsed->root_twice) {
    session = read_session_view(root);
  }
  if (!session) return out;
  out["loggedIn"] = true;
  out["lastSyncAt"] = session->obtained_at;
  if (auto email = email_of(session->access_token)) out["email"] = *email;
  return out;
}

Result<std::optional<std::string>> read_account_snapshot(const fs::path& path) {
  auto text = kit::read_regular_file(path, kMaxSnapshotBytes);
  if (!text) {
    if (text.error().kind == kit::FileReadError::Missing) return std::optional<std::string>{};
    return fail(path.string() + ": " + text.error().message);
  }
  if (!kit::is_valid_utf8(*text)) return fail("stream did not contain valid UTF-8");
  if (!kit::json_depth_within(*text, kMaxSnapshotDepth)) return fail(path.string() + ": nested too deeply");
  return std::optional<std::string>(std::move(*text));
}

Status write_account_snapshot(const fs::path& path, const std::string& text) {
  const fs::path parent = path.parent_path();
  if (parent.empty()) return fail(std::string(kNoFolder));
  // The folder holds tokens: a folder made here is for its owner only. A folder that exists already keeps its
  // mode (it may be the home folder or another folder the user shares); only the file is kept private.
  std::error_code ec;
  if (!parent.parent_path().empty()) fs::create_directories(parent.parent_path(), ec);
  if (::mkdir(parent.c_str(), 0700) != 0 && errno != EEXIST) {
    return fail(errno_message("create " + parent.string(), errno));
  }
  std::string name = path.filename().string();
  if (!kit::is_valid_utf8(name)) name = "account-snapshot.json";
  return kit::write_file_atomically(path, text, parent / (name + ".tmp"), mode_t{0600});
}

Result<bool> clear_account_session(const std::optional<fs::path>& path) {
  if (!path) return true;
  const auto text = read_account_snapshot(*path);
  if (!text || !*text) return true;
  // A file that is no JSON object holds no session; it is deleted like an emptied one.
  auto root = kit::has_nul_byte(**text) ? json(json::value_t::discarded) : json::parse(**text, nullptr, false);
  const bool had_none = !root.is_object() || root.erase("account.session") == 0;
  if (root.is_object()) root.erase("account.pkce.verifier");
  if (root.is_object() && !root.empty()) {
    // nlohmann::json keeps object keys sorted, so the compact dump lists them alphabetically.
    if (Status written = write_account_snapshot(*path, root.dump()); !written) {
      VARNEL_ERROR(kTarget, "account snapshot write failed", kit::field("err", written.error()));
      return fail(written.error());
    }
    return had_none;
  }
  std::error_code ec;
  fs::remove(*path, ec);
  if (ec) {
    VARNEL_ERROR(kTarget, "account snapshot write failed", kit::field("err", ec.message()));
    return fail(ec.message());
  }
  return had_none;
}

nlohmann::ordered_json stored_account_view() {
  const std::optional<std::filesystem::path> path = paths::account_snapshot_file();
  const Result<std::optional<std::string>> text =
      path ? read_account_snapshot(*path) : Result<std::optional<std::string>>(std::optional<std::string>{});
  return account_view(text ? *text : std::nullopt, std::time(nullptr));
}

Result<bool> clear_stored_account() { return clear_account_session(paths::account_snapshot_file()); }

}  // namespace varnel::account
