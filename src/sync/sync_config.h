#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "kit/result.h"
#include "kit/sync_error.h"
#include "src/base/settings.h"

// Whether the sync settings describe a usable WebDAV server, and the URL rules behind that decision.
namespace varnel {

// What the check needs of a parsed server URL.
struct ServerUrl {
  std::string scheme;          // lower case
  bool has_user_info = false;  // "user:password@" before the host
};

// Parses an absolute URL as browsers do (blanks and control characters at both ends removed). The error is the
// parser's message, e.g. "relative URL without a base" or "invalid port number".
Result<ServerUrl> parse_server_url(std::string_view text);

// The first failing rule: empty URL, unparsable URL, a scheme other than http/https, user info in the URL (the
// password would be kept in config.json and shown in error texts), blank user name. Pure.
std::optional<kit::SyncError> check_sync_config(const SyncSettings& settings);

// Unicode white space removed at both ends (ASCII white space when the text is not UTF-8).
std::string trim_text(std::string_view text);

}  // namespace varnel
