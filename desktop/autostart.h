#pragma once

#include "kit/result.h"

#include <string>
#include <vector>

namespace desktop {

// Launch at login through an XDG autostart entry: $XDG_CONFIG_HOME/autostart/<identifier>.desktop, which the
// desktop session starts at login. Any thread (plain file work); the environment is read at each call.

struct AutostartEntry {
  std::string identifier;         // file name without ".desktop", e.g. the bundle identifier
  std::string name;               // shown by session settings
  std::string exec_path;          // absolute path of the program to start
  std::vector<std::string> args;  // extra start arguments (none by default)
};

// The entry for this application: its bundle identifier and product name, and the installed executable.
varnel::Result<AutostartEntry> default_autostart_entry(const std::string& identifier, const std::string& name);

std::string autostart_file_path(const std::string& identifier);

// The file's text: a Type=Application entry that runs exec_path with args.
std::string autostart_file_contents(const AutostartEntry& entry);

// Writes (or rewrites) the entry.
varnel::Status enable_autostart(const AutostartEntry& entry);
// Removes the entry; an entry that is already absent is success.
varnel::Status disable_autostart(const std::string& identifier);
// True when the entry exists and is not switched off inside (Hidden=true or X-GNOME-Autostart-enabled=false).
bool autostart_enabled(const std::string& identifier);

}  // namespace desktop
