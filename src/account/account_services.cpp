/*
 * Picks the sign-in URL out of launch arguments, emits the two account events, and wraps the
 * snapshot file functions with path lookup and logging. The path is looked up anew on each call;
 * without one a read counts as logged out, while a write fails so that the caller learns nothing
 * was stored.
 */
#include "src/account/account_services.h"

#include <system_error>

#include "desktop/events.h"
#include "kit/logging.h"
#include "kit/utf8.h"
#include "src/account/account_snapshot.h"
#include "src/base/paths.h"

namespace varnel {

std::optional<std::string> find_auth_callback_url(std::span<const std::string> args) {
  constexpr std::string_view kScheme = "varnel://";
  for (const std::string& arg : args) {
    const std::string_view text(arg);
    if (!text.starts_with(kScheme)) {
      continue;
    }
    std::string_view rest = text.substr(kScheme.size());
    rest = rest.substr(0, rest.find_first_of("?#"));
    if (rest == "auth/callback") {
      return arg;
    }
  }
  return std::nullopt;
}

Status emit_account_callback(const std::string& url) {
  // Launch arguments are bytes; a text that is not UTF-8 cannot travel as a JSON string.
  if (!kit::is_valid_utf8(url)) {
    return fail("account callback url is not valid UTF-8");
  }
  desktop::emit_kept(std::string(kAccountCallbackEvent), nlohmann::json(url));
  return ok();
}

Status emit_login_request() {
  desktop::emit_kept(std::string(kLoginRequestEvent), nullptr);
  return ok();
}

namespace {
constexpr std::string_view kNoSnapshotDir = "无法解析快照目录(APPDATA/HOME 均缺失)且环境变量未覆盖";
}

Result<std::optional<std::string>> read_snapshot() {
  const std::optional<std::filesystem::path> path = paths::account_snapshot_file();
  if (!path) {
    VARNEL_WARN("varnel_app_lib::account", "account snapshot path unresolvable, treating as logged out");
    // A success holding no text, the same result as for a missing file, so callers handle both as
    // one case.
    return std::optional<std::string>{};
  }
  return account::read_account_snapshot(*path);
}

Status write_snapshot(const std::string& data) {
  const std::optional<std::filesystem::path> path = paths::account_snapshot_file();
  if (!path) {
    VARNEL_ERROR("varnel_app_lib::account", "account snapshot write failed", kit::field("err", kNoSnapshotDir));
    return fail(std::string(kNoSnapshotDir));
  }
  Status written = account::write_account_snapshot(*path, data);
  if (!written) {
    VARNEL_ERROR("varnel_app_lib::account", "account snapshot write failed", kit::field("err", written.error()));
    return written;
  }
  return ok();
}

}  // namespace varnel
