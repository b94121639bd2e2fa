// The writer that bench/leftovers_after_kill.py kills: it writes without end what the program writes, as the quick
// save (2 MiB captures under free names) or the updater (an install of four files) does, so a SIGKILL lands at a
// random moment of a real write. Built by the script from the sources of the tree it measures.
//   leftovers_after_kill quick FOLDER      quick saves into FOLDER, forever
//   leftovers_after_kill install PREFIX    installs two versions in turn into PREFIX, forever
//   leftovers_after_kill clear PREFIX      what the next start clears in PREFIX (a no-op for a tree without it)
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "desktop/update_install.h"
#include "kit/atomic_file.h"

namespace {

const std::vector<std::string> kFiles = {"bin/varnel_app", "bin/varnel", "lib/varnel/varnel_web_extension.so",
                                         "share/applications/com.varnel.app.desktop"};

std::vector<desktop::PackageFile> package(char version) {
  std::vector<desktop::PackageFile> out;
  for (const auto& name : kFiles) {
    // The sizes of a release build: the programs are the bulk of a package.
    const std::size_t size = name.starts_with("bin/") ? (12u << 20) : name.starts_with("lib/") ? (1u << 20) : 512u;
    out.push_back({name, std::vector<std::uint8_t>(size, static_cast<std::uint8_t>(version)), 0755});
  }
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) return 2;
  const std::string mode = argv[1];
  const std::filesystem::path where = argv[2];
  if (mode == "clear") {
#ifdef HAVE_CLEAR_INTERRUPTED_INSTALLS
    desktop::clear_interrupted_installs(where.string(), kFiles);
#endif
    return 0;
  }
  std::printf("ready\n");
  std::fflush(stdout);
  if (mode == "quick") {
    const std::string capture(2u << 20, 'c');
    for (unsigned n = 0;; ++n) {
      const std::string stem = "Screenshot-" + std::to_string(::getpid()) + "-" + std::to_string(n);
      (void)varnel::kit::write_file_under_free_name(
          [&](unsigned i) { return where / (stem + (i == 0 ? "" : "-" + std::to_string(i)) + ".png"); }, 100, capture);
      std::printf("written\n");
      std::fflush(stdout);
    }
  }
  if (mode == "install") {
    const auto one = package('1');
    const auto two = package('2');
    for (unsigned n = 0;; ++n) {
      (void)desktop::install_files(where.string(), n % 2 == 0 ? two : one);
      std::printf("written\n");
      std::fflush(stdout);
    }
  }
  return 2;
}
