#include "desktop/clipboard.h"
#include "src/app/lib.h"
#include "src/app/cli_gui_ports.h"

int main(int argc, char** argv) {
  // A copy of this program started to keep serving a clipboard hand-off does only that.
  if (auto served = desktop::run_clipboard_server_if_requested()) return *served;
  // The command-line program hands the commands that need the application or the clipboard to this program.
  if (auto code = varnel::cli_delegate_main(argc, argv)) return *code;
  return varnel::run();
}
