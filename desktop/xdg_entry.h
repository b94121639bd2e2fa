#pragma once

#include "kit/result.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace desktop {

// Helpers for the per-user XDG files the framework writes (autostart entries, URL-scheme handlers). Pure functions
// and file writes; any thread.

// $XDG_CONFIG_HOME, or $HOME/.config when it is unset or not absolute. Read from the environment at each call.
std::string xdg_config_home();
// $XDG_DATA_HOME, or $HOME/.local/share when it is unset or not absolute.
std::string xdg_data_home();

// The Exec value of a desktop entry that runs `argv` as given: each argument that needs it is double-quoted with the
// quoting rules of desktop entry files, "%" is doubled, and the result is escaped as a string value.
// `field_code` (such as "%u") is appended unquoted when not empty.
std::string desktop_exec_value(const std::vector<std::string>& argv, std::string_view field_code = {});

// A text as a desktop-entry string value (backslash, newline, tab and carriage return escaped).
std::string desktop_string_value(std::string_view text);

// Writes `contents` to `path` through a unique temporary file in the same folder, flushed and renamed, creating the
// missing parent folders (0700 for new ones). A symbolic link at `path` is followed and the file it leads to replaced
// (a mimeapps.list kept elsewhere stays where it is). The file gets mode `mode`; without one, a replaced file keeps
// its mode and a new one gets 0666 less the umask.
varnel::Status write_file_atomically(const std::string& path, std::string_view contents,
                                     std::optional<unsigned> mode = std::nullopt);

}  // namespace desktop
