/*
 * Locates the per-user XDG folders, builds Exec values for desktop entries and writes files
 * atomically. An Exec value passes through two layers of escaping: argument quoting first, then
 * string escaping over the joined line. File writes prepare the parent folder here and leave the
 * replacement to the kit's writer. No state is kept between calls.
 */
#include "desktop/xdg_entry.h"

#include "kit/atomic_file.h"
#include "kit/posix_io.h"

#include <glib.h>
#include <glib/gstdio.h>

#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace desktop {

namespace {

std::string home_dir() {
  const char* home = std::getenv("HOME");
  // An empty HOME counts as unset; otherwise the fallback would give "/.config" at the root.
  return home != nullptr && *home != '\0' ? home : g_get_home_dir();
}

std::string env_dir(const char* name, const char* fallback) {
  const char* value = std::getenv(name);
  // XDG base directories must be absolute; a relative value is ignored.
  if (value != nullptr && value[0] == '/') return value;
  return home_dir() + fallback;
}

bool needs_quotes(std::string_view arg) {
  // Bare, an empty argument would vanish from the line; as "" it keeps its place.
  if (arg.empty()) return true;
  return arg.find_first_of(" \t\n\"'\\><~|&;$*?#()`") != std::string_view::npos;
}

}  // namespace

std::string xdg_config_home() { return env_dir("XDG_CONFIG_HOME", "/.config"); }
std::string xdg_data_home() { return env_dir("XDG_DATA_HOME", "/.local/share"); }

std::string desktop_exec_value(const std::vector<std::string>& argv, std::string_view field_code) {
  std::string line;
  for (const auto& arg : argv) {
    if (!line.empty()) line.push_back(' ');
    const bool quote = needs_quotes(arg);
    if (quote) line.push_back('"');
    for (const char c : arg) {
      if (quote && (c == '"' || c == '`' || c == '$' || c == '\\')) line.push_back('\\');
      // Doubled with or without quotes. The field code is appended after this loop, so its own "%"
      // stays single.
      if (c == '%') line.push_back('%');
      line.push_back(c);
    }
    if (quote) line.push_back('"');
  }
  if (!field_code.empty()) {
    if (!line.empty()) line.push_back(' ');
    line.append(field_code);
  }
  // Must come last, as it also doubles the backslashes added by quoting: a$b becomes "a\$b", then
  // "a\\$b".
  return desktop_string_value(line);
}

std::string desktop_string_value(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    switch (c) {
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\r':
        out += "\\r";
        break;
      default:
        out.push_back(c);
    }
  }
  return out;
}

varnel::Status write_file_atomically(const std::string& path, std::string_view contents, std::optional<unsigned> mode) {
  const auto slash = path.rfind('/');
  // "x" gives ".", "/x" gives "/" and "/a/x" gives "/a".
  const std::string dir = slash == std::string::npos ? "." : path.substr(0, slash == 0 ? 1 : slash);
  // Runs before the kit's writer, which would create missing folders too, but without the 0700
  // limit.
  if (g_mkdir_with_parents(dir.c_str(), 0700) != 0)
    return varnel::fail(varnel::kit::errno_text("create " + dir, errno));
  if (auto written = varnel::kit::write_file_atomically(
          path, contents, std::nullopt, mode ? std::optional<mode_t>(static_cast<mode_t>(*mode)) : std::nullopt);
      !written) {
    return varnel::fail("write " + path + ": " + written.error());
  }
  return varnel::ok();
}

}  // namespace desktop
