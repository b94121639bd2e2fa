/*
 * Decides whether the sync settings can be used, and if not, with which error. The server URL is
 * taken apart step by step: outer blanks, scheme, authority, user info, port and last the host,
 * which is decoded, converted to ASCII and checked as a name or an address. The parser reports
 * just the scheme and whether user info was present, and leaves the choice of allowed schemes to
 * the settings check. Nothing here touches the network or keeps state between calls.
 */
#include "src/sync/sync_config.h"

#include <arpa/inet.h>
#include <idn2.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "kit/utf8.h"
#include "src/sync/percent_coding.h"

namespace varnel {
namespace {

// Without the cast, bytes of UTF-8 text would be negative where char is signed and would be
// trimmed as blanks.
bool is_c0_or_space(char c) { return static_cast<unsigned char>(c) <= 0x20; }

// Compares in lower case only, so the scheme must be lowered first.
bool is_special(std::string_view scheme) {
  return scheme == "http" || scheme == "https" || scheme == "ws" || scheme == "wss" || scheme == "ftp";
}

std::string lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// One IPv4 part: decimal, 0x hexadecimal or 0-led octal; nullopt when it is none of them.
std::optional<std::uint64_t> ipv4_number(std::string_view part) {
  // The prefix picks the base: "0x1F" is 31 and "017" is 15, while a single "0" stays decimal.
  int base = 10;
  if (part.size() >= 2 && part[0] == '0' && (part[1] == 'x' || part[1] == 'X')) {
    base = 16;
    part.remove_prefix(2);
  } else if (part.size() >= 2 && part[0] == '0') {
    base = 8;
    part.remove_prefix(1);
  }
  // Reached by "0x" with no digits after it, which counts as zero.
  if (part.empty()) return 0;
  std::uint64_t value = 0;
  for (char c : part) {
    const int digit = hex_value(c);
    // hex_value accepts digits up to 15, so the base has to be tested too: "08" is refused as
    // octal.
    if (digit < 0 || digit >= base) return std::nullopt;
    value = value * static_cast<std::uint64_t>(base) + static_cast<std::uint64_t>(digit);
    if (value > (std::uint64_t{1} << 40)) return value;  // already too large; stop growing
  }
  return value;
}

// Returns at least one part, even for an empty host, so callers may use back() right away. "a.b."
// gives "a", "b" and an empty part. The parts are views into `host`.
std::vector<std::string_view> split_dots(std::string_view host) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  for (;;) {
    const std::size_t dot = host.find('.', start);
    parts.push_back(host.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start));
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  return parts;
}

// The host "ends in a number": its last label (a trailing empty one ignored) is digits or 0x hex.
bool ends_in_number(std::string_view host) {
  std::vector<std::string_view> parts = split_dots(host);
  if (parts.back().empty()) {
    if (parts.size() == 1) return false;
    parts.pop_back();
  }
  const std::string_view last = parts.back();
  // Digits alone are enough here, whatever their base: "09" counts as a number and is then refused
  // by ipv4_number as bad octal.
  if (!last.empty() && last.find_first_not_of("0123456789") == std::string_view::npos) return true;
  return last.size() >= 2 && last[0] == '0' && (last[1] == 'x' || last[1] == 'X') &&
         last.substr(2).find_first_not_of("0123456789abcdefABCDEF") == std::string_view::npos;
}

bool valid_ipv4(std::string_view host) {
  std::vector<std::string_view> parts = split_dots(host);
  if (parts.back().empty() && parts.size() > 1) parts.pop_back();
  if (parts.size() > 4) return false;
  std::vector<std::uint64_t> numbers;
  for (std::string_view part : parts) {
    if (part.empty()) return false;
    std::optional<std::uint64_t> number = ipv4_number(part);
    if (!number) return false;
    numbers.push_back(*number);
  }
  for (std::size_t i = 0; i + 1 < numbers.size(); ++i) {
    if (numbers[i] > 255) return false;
  }
  // The last number fills all the bytes that the earlier ones leave. In "127.1" there are two
  // numbers, so the last may go up to 2^24 - 1; with four it must stay below 256, and a single one
  // below 2^32.
  return numbers.back() < (std::uint64_t{1} << (8 * (5 - numbers.size())));
}

// Runs on the decoded host, so an escaped "%2F" is caught as a slash. A "%" still present, as in
// "a%zz", is refused as well.
bool forbidden_domain_char(unsigned char c) {
  if (c <= 0x20 || c == 0x7F) return true;
  switch (c) {
    case '#':
    case '/':
    case ':':
    case '<':
    case '>':
    case '?':
    case '@':
    case '[':
    case '\\':
    case ']':
    case '^':
    case '|':
    case '%':
      return true;
    default:
      return false;
  }
}

Status check_host(std::string_view raw) {
  if (raw.empty()) return fail("empty host");
  if (raw.front() == '[') {
    if (raw.back() != ']') return fail("invalid IPv6 address");
    // "[]" leaves an empty text here, which inet_pton refuses.
    const std::string inside(raw.substr(1, raw.size() - 2));
    in6_addr address{};
    if (inet_pton(AF_INET6, inside.c_str(), &address) != 1) return fail("invalid IPv6 address");
    return ok();
  }
  std::string host = percent_decode(raw);
  if (!kit::is_valid_utf8(host)) return fail("invalid international domain name");
  const bool ascii = std::all_of(host.begin(), host.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
  if (!ascii) {
    char* converted = nullptr;
    // Turns a name such as "bücher.de" into "xn--bcher-kva.de". Nontransitional processing keeps
    // letters such as "ß" apart from "ss". The result belongs to libidn2, so it is copied and then
    // released with idn2_free.
    if (idn2_to_ascii_8z(host.c_str(), &converted, IDN2_NONTRANSITIONAL) != IDN2_OK || converted == nullptr) {
      return fail("invalid international domain name");
    }
    host = converted;
    idn2_free(converted);
  }
  host = lower(host);
  if (host.empty()) return fail("empty host");
  for (char c : host) {
    if (forbidden_domain_char(static_cast<unsigned char>(c))) return fail("invalid domain character");
  }
  // Only a host whose last label is a number must be an IPv4 address: "1.2.3.example" passes as a
  // name, while "example.1" fails.
  if (ends_in_number(host) && !valid_ipv4(host)) return fail("invalid IPv4 address");
  return ok();
}

}  // namespace

// The Unicode trim is used on valid UTF-8 only; other bytes lose just the ASCII white space at
// both ends.
std::string trim_text(std::string_view text) {
  if (kit::is_valid_utf8(text)) return std::string(kit::trim_unicode_white_space(text));
  const std::size_t first = text.find_first_not_of(" \t\r\n\f\v");
  if (first == std::string_view::npos) return {};
  const std::size_t last = text.find_last_not_of(" \t\r\n\f\v");
  return std::string(text.substr(first, last - first + 1));
}

Result<ServerUrl> parse_server_url(std::string_view text) {
  while (!text.empty() && is_c0_or_space(text.front())) text.remove_prefix(1);
  while (!text.empty() && is_c0_or_space(text.back())) text.remove_suffix(1);
  // Tabs and line breaks are dropped anywhere, even inside the scheme. The views below point into
  // this string, so it must stay unchanged until the function returns.
  std::string input;
  for (char c : text) {
    if (c != '\t' && c != '\n' && c != '\r') input.push_back(c);
  }
  if (input.size() > 0xFFFFFFFFull) return fail("URLs more than 4 GB are not supported");

  const std::size_t colon = input.find(':');
  // The test for `colon > 0` comes before input[0] is read. "example.com/dav" has no colon and
  // fails here, whereas "localhost:8080" passes with "localhost" as its scheme and is turned down
  // later by check_sync_config.
  const bool scheme_ok = colon != std::string::npos && colon > 0 &&
                         std::isalpha(static_cast<unsigned char>(input[0])) &&
                         std::all_of(input.begin(), input.begin() + static_cast<std::ptrdiff_t>(colon), [](char c) {
                           return std::isalnum(static_cast<unsigned char>(c)) || c == '+' || c == '-' || c == '.';
                         });
  if (!scheme_ok) return fail("relative URL without a base");
  ServerUrl url;
  url.scheme = lower(std::string_view(input).substr(0, colon));
  if (!is_special(url.scheme)) return url;  // other schemes are refused by the scheme rule, not here

  std::string_view rest = std::string_view(input).substr(colon + 1);
  while (!rest.empty() && (rest.front() == '/' || rest.front() == '\\')) rest.remove_prefix(1);
  const std::size_t end = rest.find_first_of("/\\?#");
  std::string_view authority = rest.substr(0, end);
  // The last "@" ends the user info, so in "a@b@host" the host is "host". An empty name and
  // password, as in "@host" or ":@host", do not count as user info.
  if (const std::size_t at = authority.rfind('@'); at != std::string_view::npos) {
    url.has_user_info = at > 0 && authority.substr(0, at) != ":";
    authority.remove_prefix(at + 1);
  }
  std::string_view host = authority;
  std::string_view port;
  // Brackets are handled before the search for a port, since an IPv6 address has colons of its
  // own: "[::1]:8080" splits into "[::1]" and "8080".
  if (!authority.empty() && authority.front() == '[') {
    const std::size_t close = authority.find(']');
    if (close == std::string_view::npos) return fail("invalid IPv6 address");
    host = authority.substr(0, close + 1);
    std::string_view after = authority.substr(close + 1);
    if (!after.empty()) {
      if (after.front() != ':') return fail("invalid IPv6 address");
      port = after.substr(1);
    }
  } else if (const std::size_t port_colon = authority.find(':'); port_colon != std::string_view::npos) {
    host = authority.substr(0, port_colon);
    port = authority.substr(port_colon + 1);
  }
  if (!port.empty()) {
    if (port.find_first_not_of("0123456789") != std::string_view::npos) return fail("invalid port number");
    // Leading zeros do not count against the length: "000080" is port 80, and "000" leaves no
    // digits and passes as zero. At most five digits reach strtoul, so it cannot overflow. An
    // empty port, as in "host:", skips this block.
    const std::string_view digits = port.substr(std::min(port.find_first_not_of('0'), port.size()));
    if (digits.size() > 5 || (!digits.empty() && std::strtoul(std::string(digits).c_str(), nullptr, 10) > 65535)) {
      return fail("invalid port number");
    }
  }
  if (Status host_ok = check_host(host); !host_ok) return fail(host_ok.error());
  return url;
}

// Returns nullopt when the settings can be used. The first failing test decides the error, so a
// bad URL is reported before a missing user name.
std::optional<kit::SyncError> check_sync_config(const SyncSettings& settings) {
  using kit::SyncError;
  if (settings.server_url.empty()) return SyncError::invalid_url("server url is empty");
  Result<ServerUrl> url = parse_server_url(settings.server_url);
  if (!url) return SyncError::invalid_url("parse failed: " + url.error());
  if (url->scheme != "http" && url->scheme != "https") {
    return SyncError::invalid_url("scheme must be http/https, got " + url->scheme);
  }
  if (url->has_user_info) return SyncError::invalid_url("user name or password in the server url");
  // Trimmed for this test only: a name made of blanks counts as missing, but the settings keep it
  // as it was typed.
  if (trim_text(settings.username).empty()) return SyncError::not_configured();
  return std::nullopt;
}

}  // namespace varnel
