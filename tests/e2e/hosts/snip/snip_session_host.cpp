// Runs the application exactly as varnel_app does, but serves the pages of the folder given as the first
// argument over the packaged ones (a test overlay page that follows a plan the test writes beside it).
#include <iostream>

#include "src/app/lib.h"
#include "tests/support/host_assets.h"

int main(int argc, char** argv) {
  if (argc < 2) {
    std::cerr << "usage: snip_session_host PAGES_DIR\n";
    return 2;
  }
  return varnel::run_with_assets(varnel::test_support::folder_assets("snip_session_host", argv[1], true));
}
