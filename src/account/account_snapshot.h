#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "kit/result.h"

// The account snapshot file the settings page mirrors its account store into, and what native code reads from
// it: the session, the account view, the clearing of the session.
namespace varnel::account {

// The session as native code reads it.
struct SessionView {
  std::string access_token;
  std::int64_t expires_in = 0;
  std::int64_t obtained_at = 0;  // 0 when missing
};

// access_token (text) and expires_in (integer) required, obtained_at optional; unknown members ignored; a member
// of the wrong type or given twice makes the session unreadable. Members given twice cannot survive a parse into
// nlohmann::json, so callers that read text use parse_session_view.
std::optional<SessionView> read_session_view(const nlohmann::json& value);
std::optional<SessionView> parse_session_view(const std::string& text);

// {configured, email, lastSyncAt, loggedIn} for a snapshot text (none: signed out) at `now` (Unix seconds).
nlohmann::ordered_json account_view(const std::optional<std::string>& snapshot, std::int64_t now);

// Reads the file: none when it does not exist; the system's message when it cannot be read or is not UTF-8.
Result<std::optional<std::string>> read_account_snapshot(const std::filesystem::path& path);

// Writes the file atomically: the folder (created 0700 when missing) must be named by the path, the file and its
// temporary are 0600.
Status write_account_snapshot(const std::filesystem::path& path, const std::string& text);

// Removes the session and the pending verifier from the snapshot at `path` (none: nothing to clear). The value is
// true when there was no session; a failed rewrite or delete is an error, because the session then stays.
Result<bool> clear_account_session(const std::optional<std::filesystem::path>& path);

// `auth status` as the command line prints it: the account view of the stored snapshot at this moment; an
// unreadable snapshot reads as signed out.
nlohmann::ordered_json stored_account_view();
// `auth logout`: clears the stored session (clear_account_session on the program's snapshot file).
Result<bool> clear_stored_account();

}  // namespace varnel::account
