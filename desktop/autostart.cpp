/*
 * Turns starting at login on and off by writing, deleting and reading one XDG autostart file per
 * identifier. enable_autostart renders an entry to text and writes it to the path that
 * disable_autostart removes and autostart_enabled reads. The file is the only state, so all three
 * must be given the same identifier. The reading side also honours switches set inside the file by
 * other programs.
 */
#include "desktop/autostart.h"

#include "desktop/process.h"
#include "desktop/xdg_entry.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>

namespace desktop {

namespace {

std::string trim(const std::string& s) {
  const auto b = s.find_first_not_of(" \t\r");
  if (b == std::string::npos) return {};
  const auto e = s.find_last_not_of(" \t\r");
  return s.substr(b, e - b + 1);
}

}  // namespace

varnel::Result<AutostartEntry> default_autostart_entry(const std::string& identifier, const std::string& name) {
  auto exe = installed_executable_path();
  if (!exe) return varnel::fail(exe.error());
  return AutostartEntry{identifier, name, *exe, {}};
}

std::string autostart_file_path(const std::string& identifier) {
  return xdg_config_home() + "/autostart/" + identifier + ".desktop";
}

std::string autostart_file_contents(const AutostartEntry& entry) {
  std::vector<std::string> argv{entry.exec_path};
  argv.insert(argv.end(), entry.args.begin(), entry.args.end());
  std::string out = "[Desktop Entry]\n";
  out += "Type=Application\n";
  out += "Version=1.0\n";
  out += "Name=" + desktop_string_value(entry.name) + "\n";
  out += "Exec=" + desktop_exec_value(argv) + "\n";
  out += "Terminal=false\n";
  out += "NoDisplay=true\n";
  out += "X-GNOME-Autostart-enabled=true\n";
  return out;
}

varnel::Status enable_autostart(const AutostartEntry& entry) {
  // A slash would place the file outside the autostart folder, and an empty identifier would leave
  // just ".desktop" as its name.
  if (entry.identifier.empty() || entry.identifier.find('/') != std::string::npos) {
    return varnel::fail("invalid autostart identifier");
  }
  return write_file_atomically(autostart_file_path(entry.identifier), autostart_file_contents(entry));
}

varnel::Status disable_autostart(const std::string& identifier) {
  const std::string path = autostart_file_path(identifier);
  if (::unlink(path.c_str()) != 0 && errno != ENOENT) {
    return varnel::fail("remove " + path + ": " + std::strerror(errno));
  }
  return varnel::ok();
}

bool autostart_enabled(const std::string& identifier) {
  std::ifstream in(autostart_file_path(identifier));
  if (!in) return false;
  std::string line;
  bool in_entry = false;
  while (std::getline(in, line)) {
    line = trim(line);
    if (!line.empty() && line.front() == '[') {
      // Keys count only inside this group; any other header turns reading off until the group
      // comes again.
      in_entry = line == "[Desktop Entry]";
      continue;
    }
    if (!in_entry) continue;
    const auto eq = line.find('=');
    if (eq == std::string::npos) continue;
    const std::string key = trim(line.substr(0, eq));
    const std::string value = trim(line.substr(eq + 1));
    // Only the exact lower-case words match, so a missing key or another value leaves the entry
    // enabled.
    if (key == "Hidden" && value == "true") return false;
    if (key == "X-GNOME-Autostart-enabled" && value == "false") return false;
  }
  return true;
}

}  // namespace desktop
