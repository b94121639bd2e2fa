#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "kit/result.h"

// The sign-in state as the command line sees it: read from and cleared in the account snapshot file that the
// settings page mirrors its account store into. Any thread; no lock (the file's last writer wins).
namespace varnel::cli {

// The snapshot's text; none when it has no path, does not exist or cannot be read (all mean signed out).
std::optional<std::string> read_account_snapshot_text();

// {configured, email, lastSyncAt, loggedIn} (alphabetical) from the snapshot text at `now` (Unix seconds).
// Signed in whenever a session with access_token and expires_in is found, expired or not. Pure.
nlohmann::json account_view(const std::optional<std::string>& snapshot, std::int64_t now);

// Removes the session and any pending sign-in from the snapshot: true when there was no session. The file is
// rewritten (compact, keys sorted) when other members remain, deleted when nothing remains or it is not a JSON
// object. A failed rewrite or delete is an error text.
Result<bool> clear_account_session();

}  // namespace varnel::cli
