#include "desktop/clipboard.h"
#include "src/cli/cli.h"
#include "src/cli/cli_exec.h"

int main(int argc, char** argv) {
  // A copy of this program started to keep serving a clipboard hand-off does only that.
  if (auto served = desktop::run_clipboard_server_if_requested()) return *served;
  const std::vector<std::string> args = varnel::cli_args_from_argv(argc, argv);
  const int code = varnel::cli_main(args, varnel::process_cli_ports());
  std::fflush(stdout);
  return code;
}
