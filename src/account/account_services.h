#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "kit/result.h"

// The account glue the application core uses: the sign-in callback URL among launch arguments, the two account
// events for the pages, and the account snapshot file.
namespace varnel {

// The first argument that begins with "varnel://" and whose rest up to the first "?" or "#" is exactly
// "auth/callback", returned whole (query and fragment included). Pure.
std::optional<std::string> find_auth_callback_url(std::span<const std::string> args);

inline constexpr std::string_view kAccountCallbackEvent = "account://callback";
inline constexpr std::string_view kLoginRequestEvent = "account://login-request";

// Both events reach the settings page even when they come before it listens (a sign-in handed over while the
// program starts): until a page listens they are kept, in order, and each reaches a page once.
// Emits "account://callback" with the URL as a JSON string to every listener. Any thread.
Status emit_account_callback(const std::string& url);
// Emits "account://login-request" with a null payload. Any thread.
Status emit_login_request();

// read_snapshot: the snapshot file's text, or none when it has no path or does not exist; fails with the read
// error text.
Result<std::optional<std::string>> read_snapshot();
// write_snapshot: writes the snapshot file (folder created first); fails with the error text.
Status write_snapshot(const std::string& data);

}  // namespace varnel
