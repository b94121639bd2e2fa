#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <vector>

#include "src/cli/cli_exec.h"

// The light side of the command-line program: it links none of the GUI's libraries, so a capture to a file does
// not pay for loading them; the few commands that need them run in the GUI program, which is installed beside it.
namespace varnel {

namespace {
constexpr const char* kDelegateEnv = "VARNEL_CLI_DELEGATE";
constexpr const char* kGuiProgram = "varnel_app";
}  // namespace

CliPorts light_cli_ports() {
  CliPorts ports;
  ports.out = &std::cout;
  ports.err = &std::cerr;
  ports.delegate = [](std::span<const std::string> args) {
    std::error_code ec;
    const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", ec);
    const std::filesystem::path gui = self.parent_path() / kGuiProgram;
    std::vector<char*> argv;
    for (const std::string& arg : args) {
      argv.push_back(const_cast<char*>(arg.c_str()));
    }
    argv.push_back(nullptr);
    std::cout.flush();
    ::setenv(kDelegateEnv, "1", 1);
    if (!ec) {
      ::execv(gui.c_str(), argv.data());
    }
    const int error = ec ? ec.value() : errno;
    ::unsetenv(kDelegateEnv);
    std::cerr << "varnel: 无法启动 " << (ec ? std::string(kGuiProgram) : gui.string()) << ": " << std::strerror(error)
              << '\n';
    return 1;
  };
  return ports;
}

}  // namespace varnel
