#pragma once

#include <functional>
#include <optional>
#include <ostream>
#include <span>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "kit/result.h"
#include "src/image/output.h"
#include "src/cli/cli.h"

// The command-line program: its usage, its main function and the commands it runs in its own process.
namespace varnel {

inline constexpr std::string_view CLI_USAGE =
    "Varnel CLI \u2014 用法: varnel <command> [options]\n"
    "\n"
    "commands:\n"
    "  snip --rect x,y,w,h [--out file.png] [--format png|jpg] [--quality 1-100(仅 jpg 生效,默认 90)] [--clipboard]\n"
    "  settings get | settings set --key <dotted.path> --value <value>\n"
    "  pin <imagefile>\n"
    "  unpin --all\n"
    "  auth status | login | logout\n"
    "  help\n"
    "\n"
    "(独立 CLI exe 与 GUI 主程序同目录安装;旧写法 varnel_app --cli <command> 仍兼容)";

// What a command reaches outside this process; the programs wire the real ones.
struct CliPorts {
  std::ostream* out = nullptr;  // standard output
  std::ostream* err = nullptr;  // standard error
  // Set in a process without the GUI's libraries: runs a command that needs them (needs_gui_libraries) in a
  // process that has them, with the same arguments; the exit code when that fails to start.
  std::function<int(std::span<const std::string> args)> delegate;
  // Hands this launch to the running instance or becomes the instance; the exit code when it comes back.
  std::function<int()> run_app;
  // Checks that the clipboard can be reached (an X display to own the selection on); the error text otherwise.
  std::function<Status()> open_clipboard;
  // Puts the image on the clipboard so that it stays there after this process ends.
  std::function<Status(const RgbaImage&)> serve_clipboard_image;
  // An image file (PNG or JPEG) as RGBA; the error is the system's or the decoder's text.
  std::function<Result<RgbaImage>(const std::string& path)> decode_image;
  // `auth status`: the signed-in account as it is printed. `auth logout`: clears the stored session, answering
  // whether one was stored.
  std::function<nlohmann::ordered_json()> account_status;
  std::function<Result<bool>()> clear_account;
};

// pin, unpin --all, auth login and snip --clipboard: the commands that need the application or the clipboard.
bool needs_gui_libraries(const CliCommand& command);

// The command-line program as a light process: std::cout and std::cerr, and every command that needs the GUI's
// libraries replaced by the GUI program beside this executable, in command-line mode (cli_delegate_main).
CliPorts light_cli_ports();

// The program: parses `args` (program name first) and runs the command. Exit code 0 success, 1 a command that
// failed (a message on standard error), 2 no command or arguments that do not parse (also any argument that is
// not valid UTF-8). Main thread.
int cli_main(std::span<const std::string> args, const CliPorts& ports);

// Runs one command in this process without windows; the exit code (0 or 1). Main thread.
int cli_exec(const CliCommand& command, const CliPorts& ports);

}  // namespace varnel
