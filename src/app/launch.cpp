/*
 * Turns launch arguments and deep-link payloads into calls on a LaunchSeams table, so the
 * decisions can run without a live application. The argument handlers parse a command and look for
 * a sign-in callback URL, then pick the seams to call; the two handlers rank these differently.
 * Deep-link payloads go through a JSON parse and a URL serialiser, and the results are emitted as
 * account callbacks. The last functions build the table over the running application's services
 * and pass it to the same handlers. Nothing is kept here between calls.
 */
#include "src/app/launch.h"

#include <algorithm>
#include <array>
#include <cctype>

#include <nlohmann/json.hpp>

#include "src/account/account_services.h"
#include "src/cli/cli.h"
#include "src/app/focus.h"
#include "src/pin/pin_services.h"
#include "desktop/app.h"

namespace varnel {
namespace {

// Null both when the parse gave no command and when it gave a different one. The pointer refers
// into parse, so parse must outlive it.
template <class T>
const T* command_as(const CliParse& parse) {
  const CliCommand* command = std::get_if<CliCommand>(&parse);
  return command != nullptr ? std::get_if<T>(command) : nullptr;
}

// Calling an empty std::function throws, so an unset seam is skipped here and counts as "do
// nothing".
void call(const std::function<void()>& fn) {
  if (fn) {
    fn();
  }
}

}  // namespace

void handle_second_launch_with(std::span<const std::string> args, const LaunchSeams& seams) {
  // A command wins over any URL in the same list: its launch raises no deep-link event and passes no callback.
  const CliParse parse = parse_cli_args(args);
  if (command_as<PinCli>(parse) != nullptr) {
    // The image is on the clipboard already; the path is not read.
    call(seams.pin_start);
    return;
  }
  if (command_as<UnpinAllCli>(parse) != nullptr) {
    // The ids are collected before the first close, so closing pins cannot disturb the loop. With
    // no pins open the launch still ends here, without focusing a window.
    const std::vector<std::string> ids =
        seams.open_pin_ids_by_z ? seams.open_pin_ids_by_z() : std::vector<std::string>{};
    for (const std::string& id : ids) {
      if (seams.close_pin_keep) {
        seams.close_pin_keep(id);
      }
    }
    return;
  }
  // Only login ends the handling here; an auth command with another action goes on to the URL
  // steps and the focus below.
  if (const AuthCli* auth = command_as<AuthCli>(parse); auth != nullptr && auth->action == "login") {
    call(seams.emit_login_request);
    call(seams.show_and_focus);
    return;
  }
  // A callback URL is one of the scheme URLs, so when the event carried those it has reached the pages once.
  const bool raised = seams.raise_deep_link_event && seams.raise_deep_link_event(args);
  if (const std::optional<std::string> url = find_auth_callback_url(args);
      url && !raised && seams.emit_account_callback) {
    seams.emit_account_callback(*url);
  }
  call(seams.show_and_focus);
}

// The order is the reverse of handle_second_launch_with: a callback URL is looked for first and
// hides any command beside it. Unpin has no branch, and login does not focus the window here.
void handle_own_arguments_with(std::span<const std::string> args, const LaunchSeams& seams) {
  if (const std::optional<std::string> url = find_auth_callback_url(args)) {
    // setup_app clears this seam when it has already emitted the start URLs. The URL must still
    // end the handling, so that the window is focused and no command runs.
    if (seams.emit_account_callback) {
      seams.emit_account_callback(*url);
    }
    call(seams.show_and_focus);
    return;
  }
  const CliParse parse = parse_cli_args(args);
  if (const AuthCli* auth = command_as<AuthCli>(parse); auth != nullptr && auth->action == "login") {
    call(seams.emit_login_request);
  } else if (command_as<PinCli>(parse) != nullptr) {
    call(seams.pin_start);
  }
}

namespace {

// Compares exact bytes, so the scheme must already be in lower case.
bool is_special(std::string_view scheme) {
  return scheme == "http" || scheme == "https" || scheme == "ws" || scheme == "wss" || scheme == "ftp" ||
         scheme == "file";
}

std::string_view default_port(std::string_view scheme) {
  if (scheme == "http" || scheme == "ws") {
    return "80";
  }
  if (scheme == "https" || scheme == "wss") {
    return "443";
  }
  if (scheme == "ftp") {
    return "21";
  }
  return "";
}

// The explicit length keeps the leading NUL in the set; a view built from the bare literal would
// stop there and be empty. Adding a character means raising the length too.
bool forbidden_host_char(unsigned char c) {
  static constexpr std::string_view kForbidden = std::string_view("\0\t\n\r #/:<>?@[\\]^|", 18);
  return kForbidden.find(static_cast<char>(c)) != std::string_view::npos;
}

// The high half of the byte comes first: 0xE9 gives "%E9".
void percent_encode_byte(std::string& out, unsigned char c) {
  static constexpr std::array<char, 16> kHex{'0', '1', '2', '3', '4', '5', '6', '7',
                                             '8', '9', 'A', 'B', 'C', 'D', 'E', 'F'};
  out += '%';
  out += kHex[c >> 4];
  out += kHex[c & 0x0F];
}

// Path, query and fragment: controls, non-ASCII bytes and the characters the URL standard encodes there.
std::string encode_rest(std::string_view rest, bool opaque_path) {
  std::string out;
  out.reserve(rest.size());
  bool in_fragment = false;
  for (unsigned char c : rest) {
    if (c == '#') {
      in_fragment = true;
    }
    const bool control = c < 0x20 || c == 0x7F || c >= 0x80;
    // '%' is not in the list, so escapes already in the text stay as they are. A backtick is
    // encoded only after the first '#': "/a b#`" becomes "/a%20b#%60".
    const bool special = !opaque_path && (c == ' ' || c == '"' || c == '<' || c == '>' || (in_fragment && c == '`'));
    if (control || special) {
      percent_encode_byte(out, c);
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

// An empty port passes and means none was given. The length and digit tests come first, so
// std::stoul gets a short run of digits and cannot throw; 99999 then fails the range test.
bool valid_port(std::string_view port) {
  if (port.size() > 5 || !std::all_of(port.begin(), port.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    return false;
  }
  return port.empty() || std::stoul(std::string(port)) <= 65535;
}

}  // namespace

std::optional<std::string> serialize_absolute_url(std::string_view text) {
  while (!text.empty() && static_cast<unsigned char>(text.front()) <= 0x20) {
    text.remove_prefix(1);
  }
  while (!text.empty() && static_cast<unsigned char>(text.back()) <= 0x20) {
    text.remove_suffix(1);
  }
  std::string input;
  for (char c : text) {
    if (c != '\t' && c != '\n' && c != '\r') {
      input += c;
    }
  }
  const std::size_t colon = input.find(':');
  if (colon == std::string::npos || colon == 0 || std::isalpha(static_cast<unsigned char>(input[0])) == 0) {
    return std::nullopt;
  }
  std::string scheme = input.substr(0, colon);
  for (char& c : scheme) {
    const auto u = static_cast<unsigned char>(c);
    if (std::isalnum(u) == 0 && c != '+' && c != '-' && c != '.') {
      return std::nullopt;
    }
    c = static_cast<char>(std::tolower(u));
  }
  std::string rest = input.substr(colon + 1);
  const bool special = is_special(scheme);
  if (special) {
    std::replace(rest.begin(), rest.end(), '\\', '/');
    if (!rest.starts_with("//")) {
      return std::nullopt;
    }
  }
  // Special schemes without "//" were refused above, so only other schemes get here; "mailto:x"
  // has no host or port to check.
  if (!rest.starts_with("//")) {
    return scheme + ":" + encode_rest(rest, true);
  }
  const std::size_t authority_end = rest.find_first_of("/?#", 2);
  std::string authority = rest.substr(2, authority_end == std::string::npos ? std::string::npos : authority_end - 2);
  std::string tail = authority_end == std::string::npos ? std::string() : rest.substr(authority_end);
  std::string userinfo;
  // The last '@' ends the user info, so the host holds none. The '@' stays with the user info and
  // is written back with it.
  if (const std::size_t at = authority.rfind('@'); at != std::string::npos) {
    userinfo = authority.substr(0, at + 1);
    authority = authority.substr(at + 1);
  }
  std::string host = authority;
  std::string port;
  // Colons inside brackets belong to the address, so the port is looked for only after ']':
  // "[::1]:8080" splits into "[::1]" and "8080".
  if (host.starts_with("[")) {
    const std::size_t close = host.find(']');
    if (close == std::string::npos) {
      return std::nullopt;
    }
    const std::string after = host.substr(close + 1);
    host = host.substr(0, close + 1);
    if (!after.empty()) {
      if (after.front() != ':') {
        return std::nullopt;
      }
      port = after.substr(1);
    }
  } else if (const std::size_t port_colon = host.find(':'); port_colon != std::string::npos) {
    port = host.substr(port_colon + 1);
    host = host.substr(0, port_colon);
  }
  if (!valid_port(port)) {
    return std::nullopt;
  }
  // A bracketed host would fail this test on its own brackets and colons. For special schemes '%'
  // and non-ASCII bytes are refused, since nothing here decodes or converts them.
  if (!host.starts_with("[")) {
    for (unsigned char c : host) {
      if (forbidden_host_char(c) || c < 0x20 || c == 0x7F || (special && (c == '%' || c >= 0x80))) {
        return std::nullopt;
      }
    }
  }
  if (special && scheme != "file" && host.empty()) {
    return std::nullopt;
  }
  if (special) {
    std::transform(host.begin(), host.end(), host.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    if (port == default_port(scheme)) {
      port.clear();
    }
    // Special URLs have at least "/" as their path, so a tail of "?q" becomes "/?q". Other schemes
    // keep the tail without it, and their host keeps its letter case.
    if (tail.empty() || tail.front() != '/') {
      tail.insert(tail.begin(), '/');
    }
  }
  std::string out = scheme + "://" + encode_rest(userinfo, false) + host;
  if (!port.empty()) {
    // Leading zeros are not part of a port's serialisation.
    out += ":" + std::to_string(std::stoul(port));
  }
  return out + encode_rest(tail, false);
}

std::optional<std::vector<std::string>> parse_deep_link_payload(std::string_view payload) {
  // The false argument turns exceptions off; malformed JSON comes back as a discarded value,
  // tested next.
  const nlohmann::json parsed = nlohmann::json::parse(payload, nullptr, false);
  if (parsed.is_discarded() || !parsed.is_array()) {
    return std::nullopt;
  }
  std::vector<std::string> urls;
  for (const nlohmann::json& item : parsed) {
    if (!item.is_string()) {
      return std::nullopt;
    }
    std::optional<std::string> url = serialize_absolute_url(item.get<std::string>());
    if (!url) {
      return std::nullopt;
    }
    urls.push_back(std::move(*url));
  }
  return urls;
}

// The whole payload is parsed before the first emit, so a bad element means no callback at all
// rather than some of them. The URLs are not filtered for sign-in callbacks here.
void handle_deep_link_urls_with(std::string_view payload, const LaunchSeams& seams) {
  const std::optional<std::vector<std::string>> urls = parse_deep_link_payload(payload);
  if (!urls || !seams.emit_account_callback) {
    return;
  }
  for (const std::string& url : *urls) {
    seams.emit_account_callback(url);
  }
}

// Each lambda looks its state up when called, so the table can be built early; with no pin state
// the pin seams do nothing. raise_deep_link_event stays unset, and second_launch_ports adds it for
// queued launches.
LaunchSeams application_launch_seams() {
  LaunchSeams seams;
  seams.pin_start = [] {
    if (const auto holder = desktop::AppHandle{}.state<PinStateHolder>()) {
      pin_start(*holder);
    }
  };
  seams.open_pin_ids_by_z = []() -> std::vector<std::string> {
    const auto holder = desktop::AppHandle{}.state<PinStateHolder>();
    return holder ? open_pin_ids_by_z(*holder) : std::vector<std::string>{};
  };
  seams.close_pin_keep = [](const std::string& id) {
    if (const auto holder = desktop::AppHandle{}.state<PinStateHolder>()) {
      close_pin(*holder, id, false);
    }
  };
  seams.emit_login_request = [] { (void)emit_login_request(); };
  seams.emit_account_callback = [](const std::string& url) { (void)emit_account_callback(url); };
  seams.show_and_focus = [] { show_and_focus(); };
  return seams;
}

// With no deep-link event in these seams, a callback URL among the arguments is emitted directly.
void handle_second_launch(std::span<const std::string> args, const std::string& /*cwd*/) {
  handle_second_launch_with(args, application_launch_seams());
}

void handle_deep_link_urls(std::string_view payload) {
  handle_deep_link_urls_with(payload, application_launch_seams());
}

}  // namespace varnel
