#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

namespace varnel {

// The command language shared by the command-line program and the GUI program's launches. Pure functions, any
// thread.

struct CliRect {
  std::int64_t x = 0;
  std::int64_t y = 0;
  std::int64_t width = 0;
  std::int64_t height = 0;
  friend bool operator==(const CliRect&, const CliRect&) = default;
};

struct SnipCli {
  std::optional<CliRect> rect;
  std::optional<std::string> out;
  std::string format = "png";
  std::optional<int> quality;  // 1..100
  bool clipboard = false;
  friend bool operator==(const SnipCli&, const SnipCli&) = default;
};
struct SettingsGetCli {
  friend bool operator==(const SettingsGetCli&, const SettingsGetCli&) = default;
};
struct SettingsSetCli {
  std::string key;
  std::string value;
  friend bool operator==(const SettingsSetCli&, const SettingsSetCli&) = default;
};
struct PinCli {
  std::optional<std::string> path;
  friend bool operator==(const PinCli&, const PinCli&) = default;
};
struct UnpinAllCli {
  friend bool operator==(const UnpinAllCli&, const UnpinAllCli&) = default;
};
struct AuthCli {
  std::string action = "status";
  friend bool operator==(const AuthCli&, const AuthCli&) = default;
};
struct HelpCli {
  friend bool operator==(const HelpCli&, const HelpCli&) = default;
};

using CliCommand = std::variant<SnipCli, SettingsGetCli, SettingsSetCli, PinCli, UnpinAllCli, AuthCli, HelpCli>;

// No command at all: the caller prints its usage or does nothing.
struct CliNoCommand {
  friend bool operator==(const CliNoCommand&, const CliNoCommand&) = default;
};
// A complete message for the user, fixed Chinese text with the offending value where one is quoted.
struct CliError {
  std::string message;
  friend bool operator==(const CliError&, const CliError&) = default;
};

using CliParse = std::variant<CliNoCommand, CliCommand, CliError>;

// Parses a sub-command and its options (`words` holds at least the sub-command word; an empty list is the
// unknown-sub-command message with an empty word). Never CliNoCommand.
CliParse parse_cli_command(std::span<const std::string> words);

// The command-line program's own arguments, program name first: "--cli" may only come first.
CliParse parse_cli(std::span<const std::string> args);

// A GUI launch's arguments, program name first: the first "--cli" anywhere starts the command.
CliParse parse_cli_args(std::span<const std::string> args);

// Convenience for argv-style input.
std::vector<std::string> cli_args_from_argv(int argc, const char* const* argv);

}  // namespace varnel
