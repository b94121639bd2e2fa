// The command line's arguments (the input split at NUL bytes), as the command-line program and the GUI's
// launch read them.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "src/cli/cli.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  std::vector<std::string> args{"varnel"};
  std::size_t start = 0;
  for (std::size_t i = 0; i <= text.size(); ++i) {
    if (i == text.size() || text[i] == '\0') {
      args.push_back(text.substr(start, i - start));
      start = i + 1;
    }
  }
  (void)varnel::parse_cli(args);
  (void)varnel::parse_cli_args(args);
  (void)varnel::parse_cli_command(std::span<const std::string>(args).subspan(1));
  std::vector<const char*> argv;
  for (const std::string& arg : args) argv.push_back(arg.c_str());
  (void)varnel::cli_args_from_argv(static_cast<int>(argv.size()), argv.data());
  return 0;
}
