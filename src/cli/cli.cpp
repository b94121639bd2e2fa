/*
 * Turns a program's argument list into a typed command, a message for the user, or the answer that
 * no command was given. The entry points differ in where they accept "--cli"; both cut the list
 * down to the sub-command word and what follows, and parse_cli_command picks the parser by that
 * word. Numbers in options go through small readers that answer with an empty optional or
 * not-a-number, which the option parsers turn into messages. No state is kept between calls, and
 * parsing stops at the first error.
 */
#include "src/cli/cli.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <string_view>

#include "kit/utf8.h"

namespace varnel {
namespace {

constexpr std::string_view kCliNeedsCommand = "--cli 需要一个子命令";

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

// White space as Unicode defines it (a full-width space typed with a Chinese input method included).
std::string_view trim(std::string_view s) {
  // Text that is not valid UTF-8 still gets its ASCII white space trimmed by the loops below, byte
  // by byte.
  if (kit::is_valid_utf8(s)) {
    return kit::trim_unicode_white_space(s);
  }
  while (!s.empty() && is_space(s.front())) {
    s.remove_prefix(1);
  }
  while (!s.empty() && is_space(s.back())) {
    s.remove_suffix(1);
  }
  return s;
}

// The power of ten of the first significant digit of a syntactically valid decimal number text.
long long decimal_magnitude(std::string_view text) {
  const std::size_t e = text.find_first_of("eE");
  const std::string_view mantissa = text.substr(0, e);
  // Tells overflow from underflow when the value itself cannot be held: "1e400" gives 400,
  // "0.001e-400" gives -3 - 400 = -403.
  long long exponent = 0;
  if (e != std::string_view::npos) {
    std::string_view digits = text.substr(e + 1);
    const bool negative = !digits.empty() && digits.front() == '-';
    if (!digits.empty() && (digits.front() == '-' || digits.front() == '+')) {
      digits.remove_prefix(1);
    }
    for (char c : digits) {
      // The cap keeps a very long exponent from overflowing the integer; its sign is still right
      // for the caller, which looks only at that.
      exponent = std::min(exponent * 10 + (c - '0'), 1000000000LL);
    }
    exponent = negative ? -exponent : exponent;
  }
  const std::size_t point = mantissa.find('.');
  const std::size_t int_len = point == std::string_view::npos ? mantissa.size() : point;
  for (std::size_t i = 0; i < mantissa.size(); ++i) {
    const char c = mantissa[i];
    if (c >= '1' && c <= '9') {
      const long long position =
          i < int_len ? static_cast<long long>(int_len - i - 1) : -static_cast<long long>(i - int_len);
      return position + exponent;
    }
  }
  return -1;
}

// Reads a whole piece as a 64-bit float: an optional sign, decimal digits with fraction and exponent, or the
// words inf/infinity/nan. Anything that does not read is not-a-number.
double read_float(std::string_view piece) {
  std::string_view body = piece;
  bool negative = false;
  if (!body.empty() && (body.front() == '+' || body.front() == '-')) {
    negative = body.front() == '-';
    body.remove_prefix(1);
  }
  // from_chars takes a "-" of its own, so without this check a doubled sign such as "+-5" would be
  // read as a number.
  if (body.empty() || body.front() == '+' || body.front() == '-') {
    return std::numeric_limits<double>::quiet_NaN();
  }
  double value = 0.0;
  const auto [end, ec] = std::from_chars(body.data(), body.data() + body.size(), value);
  // Every character must be used, so "12px" is rejected. Out of range is let through here because
  // the text is still a well-formed number.
  if (end != body.data() + body.size() || (ec != std::errc() && ec != std::errc::result_out_of_range)) {
    return std::numeric_limits<double>::quiet_NaN();
  }
  // from_chars leaves `value` untouched when the number is out of range, so the result has to be
  // set here.
  if (ec == std::errc::result_out_of_range) {
    // A decimal reader with correct rounding gives infinity on overflow and zero on underflow.
    value = decimal_magnitude(body) >= 0 ? std::numeric_limits<double>::infinity() : 0.0;
  }
  return negative ? -value : value;
}

// Casting a double outside the 64-bit range is undefined, hence the clamping first. The upper
// literal is not representable as a double and becomes 2^63, so ">=" is needed to catch that
// value. Not-a-number passes both tests, so callers must rule it out beforehand.
std::int64_t saturate_round(double value) {
  const double rounded = std::round(value);  // halves away from zero
  if (rounded >= 9223372036854775807.0) {
    return std::numeric_limits<std::int64_t>::max();
  }
  if (rounded <= -9223372036854775808.0) {
    return std::numeric_limits<std::int64_t>::min();
  }
  return static_cast<std::int64_t>(rounded);
}

// Splits at every comma and needs exactly four finite numbers; an empty piece reads as
// not-a-number, and a trailing comma makes a fifth piece, so both are refused. Negative origins
// become 0 and sizes below 1 become 1: "-5,10.5,0,200" gives x 0, y 11, width 1, height 200.
std::optional<CliRect> read_rect(std::string_view value) {
  std::vector<double> pieces;
  std::size_t start = 0;
  while (true) {
    const std::size_t comma = value.find(',', start);
    const std::string_view piece =
        value.substr(start, comma == std::string_view::npos ? std::string_view::npos : comma - start);
    pieces.push_back(read_float(trim(piece)));
    if (comma == std::string_view::npos) {
      break;
    }
    start = comma + 1;
  }
  if (pieces.size() != 4) {
    return std::nullopt;
  }
  for (double p : pieces) {
    if (!std::isfinite(p)) {
      return std::nullopt;
    }
  }
  return CliRect{saturate_round(std::max(pieces[0], 0.0)), saturate_round(std::max(pieces[1], 0.0)),
                 saturate_round(std::max(pieces[2], 1.0)), saturate_round(std::max(pieces[3], 1.0))};
}

// An unsigned 8-bit decimal: digits only after one optional "+", at most 255.
std::optional<int> read_u8(std::string_view word) {
  if (!word.empty() && word.front() == '+') {
    word.remove_prefix(1);
  }
  if (word.empty()) {
    return std::nullopt;
  }
  int value = 0;
  for (char c : word) {
    if (c < '0' || c > '9') {
      return std::nullopt;
    }
    value = value * 10 + (c - '0');
    // Checked after each digit, so a long run of digits stops before the int can overflow.
    if (value > 255) {
      return std::nullopt;
    }
  }
  return value;
}

// An option takes the next word as its value whatever it looks like, so "--out --clipboard" names
// an output and does not set the clipboard flag. A repeated option keeps its last value, and
// unknown words are skipped. The format is passed on unchecked.
CliParse parse_snip(std::span<const std::string> words) {
  SnipCli snip;
  std::size_t i = 1;
  while (i < words.size()) {
    const std::string& word = words[i];
    const bool has_next = i + 1 < words.size();
    if (word == "--out") {
      if (!has_next) {
        return CliError{"--out 需要一个值"};
      }
      snip.out = words[i + 1];
      i += 2;
    } else if (word == "--rect") {
      if (!has_next) {
        return CliError{"--rect 需要一个值"};
      }
      const std::string& value = words[i + 1];
      const std::optional<CliRect> rect = read_rect(value);
      if (!rect) {
        return CliError{"--rect 需要格式 x,y,w,h(数字),收到:「" + value + "」"};
      }
      snip.rect = rect;
      i += 2;
    } else if (word == "--format") {
      if (!has_next) {
        return CliError{"--format 需要一个值"};
      }
      snip.format = words[i + 1];
      i += 2;
    } else if (word == "--quality") {
      if (!has_next) {
        return CliError{"--quality 需要一个值"};
      }
      const std::string& value = words[i + 1];
      const std::optional<int> quality = read_u8(value);
      if (!quality || *quality < 1 || *quality > 100) {
        return CliError{"--quality 需要 1-100 的整数,收到:「" + value + "」"};
      }
      snip.quality = quality;
      i += 2;
    } else {
      if (word == "--clipboard") {
        snip.clipboard = true;
      }
      i += 1;
    }
  }
  return CliCommand{std::move(snip)};
}

// The word after the first exact `flag` of the whole list.
std::optional<std::string> value_after(std::span<const std::string> words, std::string_view flag) {
  for (std::size_t i = 0; i < words.size(); ++i) {
    if (words[i] == flag) {
      if (i + 1 < words.size()) {
        return words[i + 1];
      }
      return std::nullopt;
    }
  }
  return std::nullopt;
}

// The two flags are searched for separately, so they may come in either order; the key is checked
// first, so its message wins when both are missing. Words after "get" are ignored.
CliParse parse_settings(std::span<const std::string> words) {
  if (words.size() >= 2 && words[1] == "get") {
    return CliCommand{SettingsGetCli{}};
  }
  if (words.size() >= 2 && words[1] == "set") {
    std::optional<std::string> key = value_after(words, "--key");
    if (!key) {
      return CliError{"--key 需要一个值"};
    }
    std::optional<std::string> value = value_after(words, "--value");
    if (!value) {
      return CliError{"--value 需要一个值"};
    }
    return CliCommand{SettingsSetCli{std::move(*key), std::move(*value)}};
  }
  return CliError{"settings 需要 get 或 set 子命令"};
}

}  // namespace

CliParse parse_cli_command(std::span<const std::string> words) {
  if (words.empty()) {
    return CliError{"未知子命令: "};
  }
  const std::string& head = words[0];
  if (head == "snip") {
    return parse_snip(words);
  }
  if (head == "settings") {
    return parse_settings(words);
  }
  if (head == "pin") {
    // A word starting with "--" is not taken as a path; the command then carries none.
    if (words.size() >= 2 && !words[1].starts_with("--")) {
      return CliCommand{PinCli{words[1]}};
    }
    return CliCommand{PinCli{}};
  }
  if (head == "unpin") {
    for (const std::string& word : words) {
      if (word == "--all") {
        return CliCommand{UnpinAllCli{}};
      }
    }
    return CliError{"unpin 需要 --all(单图 unpin 暂不支持)"};
  }
  if (head == "auth") {
    // The action word is passed on as typed, without a check here.
    return CliCommand{AuthCli{words.size() >= 2 ? words[1] : std::string("status")}};
  }
  if (head == "help") {
    return CliCommand{HelpCli{}};
  }
  return CliError{"未知子命令: " + head};
}

// Only the word right after the program name counts as "--cli"; further on it is an ordinary word
// for the sub-command's parser.
CliParse parse_cli(std::span<const std::string> args) {
  if (args.size() <= 1) {
    return CliNoCommand{};
  }
  if (args[1] == "--cli") {
    if (args.size() == 2) {
      return CliError{std::string(kCliNeedsCommand)};
    }
    return parse_cli_command(args.subspan(2));
  }
  return parse_cli_command(args.subspan(1));
}

// Words before the first "--cli" are dropped: {"app", "x.png", "--cli", "snip"} parses just
// "snip". Without that flag the first argument is itself read as the sub-command.
CliParse parse_cli_args(std::span<const std::string> args) {
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (args[i] == "--cli") {
      if (i + 1 == args.size()) {
        return CliError{std::string(kCliNeedsCommand)};
      }
      return parse_cli_command(args.subspan(i + 1));
    }
  }
  return parse_cli(args);
}

std::vector<std::string> cli_args_from_argv(int argc, const char* const* argv) {
  std::vector<std::string> args;
  for (int i = 0; i < argc; ++i) {
    // A null entry becomes an empty string, so the positions of the other arguments stay the same
    // and no string is built from a null pointer.
    args.emplace_back(argv[i] != nullptr ? argv[i] : "");
  }
  return args;
}

}  // namespace varnel
