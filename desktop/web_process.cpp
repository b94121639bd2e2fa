#include "desktop/web_process.h"

#include <filesystem>
#include <fstream>
#include <string>

namespace desktop {

std::optional<pid_t> sole_web_process() {
  std::optional<pid_t> found;
  std::error_code error;
  // Each thread lists the children it started; WebKit may start its processes from any of them.
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task", error)) {
    std::ifstream children(task.path() / "children");
    pid_t child = 0;
    while (children >> child) {
      std::ifstream comm_file("/proc/" + std::to_string(child) + "/comm");
      std::string comm;
      // The kernel keeps the first 15 characters of a process's name.
      if (!std::getline(comm_file, comm) || comm.rfind("WebKitWebProces", 0) != 0) continue;
      if (found && *found != child) return std::nullopt;
      found = child;
    }
  }
  return found;
}

}  // namespace desktop
