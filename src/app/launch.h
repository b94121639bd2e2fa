#pragma once

#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

// What a launch asks of the running application: a later launch's argument list (through the single-instance
// channel), the first launch's own arguments, and deep-link URLs.
namespace varnel {

// The operations the launch handlers drive; the program wires the real ones, tests record the calls.
struct LaunchSeams {
  std::function<void()> pin_start;
  std::function<std::vector<std::string>()> open_pin_ids_by_z;  // lowest z-order first
  std::function<void(const std::string& id)> close_pin_keep;    // closes a pin and keeps it restorable
  std::function<void()> emit_login_request;
  std::function<void(const std::string& url)> emit_account_callback;
  std::function<void()> show_and_focus;
  // Raises the deep-link facility's event for the scheme URLs among a later launch's arguments (its listener
  // passes each to emit_account_callback); answers whether there were any. Unset: the facility is not there.
  std::function<bool(std::span<const std::string> args)> raise_deep_link_event;
};

// A later launch (program name first; the working directory is not used): pin pins, unpin --all closes every open
// pin lowest first, auth login asks the pages for a sign-in and focuses the settings window, each ignoring any URL
// among the arguments; anything else raises the deep-link event for its scheme URLs, passes a sign-in callback URL
// to the pages (unless that event passed it on already) and focuses the settings window.
void handle_second_launch_with(std::span<const std::string> args, const LaunchSeams& seams);

// The first launch's own arguments, at the end of the set-up: a sign-in callback URL goes to the pages and the
// settings window is focused; otherwise auth login asks for a sign-in and pin pins; anything else does nothing.
void handle_own_arguments_with(std::span<const std::string> args, const LaunchSeams& seams);

// The URLs of a "deep-link://new-url" payload (a JSON array of absolute URL strings), each in its serialised
// form; none when the payload is not such an array (one bad element spoils the whole event). Pure.
std::optional<std::vector<std::string>> parse_deep_link_payload(std::string_view payload);

// An absolute URL in its serialised form (scheme and a special scheme's host in lower case, surrounding blanks
// and controls removed, tabs and line breaks dropped); none when the text is not an absolute URL. Pure.
std::optional<std::string> serialize_absolute_url(std::string_view text);

// Each URL of the payload goes to the pages as an account callback; nothing is shown or focused.
void handle_deep_link_urls_with(std::string_view payload, const LaunchSeams& seams);

// The seams over the running application's services. Any thread.
LaunchSeams application_launch_seams();

// The program's handlers: run on a worker thread (second launch) or the emitting thread (deep links).
void handle_second_launch(std::span<const std::string> args, const std::string& cwd);
void handle_deep_link_urls(std::string_view payload);

}  // namespace varnel
