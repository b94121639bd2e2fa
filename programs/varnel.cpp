#include "desktop/clipboard.h"

#include <cstdio>

int main() {
  // A copy of this program started to keep serving a clipboard hand-off does only that.
  if (auto served = desktop::run_clipboard_server_if_requested()) return *served;
  std::fputs("varnel: the command line is not wired yet\n", stderr);
  return 1;
}
