#pragma once

#include "kit/result.h"

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace desktop {

// Process control. Ending the event loop with an exit code is quit() of desktop/app.h; this module restarts.

// The path of this program's executable as installed. After an update replaced the file under the running process,
// this is the path of the new file. Any thread.
varnel::Result<std::string> installed_executable_path();

// The install prefix of a program installed as "<prefix>/bin/<name>" (an absolute path); nullopt for a program in
// any other place, such as a build folder. Pure.
std::optional<std::string> install_prefix_of(std::string_view executable);

// The arguments this process was started with, program name first. Any thread.
varnel::Result<std::vector<std::string>> process_arguments();

// Replaces this process by a new start of the installed executable with the same arguments and environment (same
// process id; descriptors opened close-on-exec, such as the single-instance socket and lock, are released). Returns
// only when that fails. Any thread.
varnel::Status restart_process();

// Work that must be done before the exec of restart_process, such as releasing the single-instance channel so the
// new start becomes the instance. Runs once, on the thread that restarts; a later call replaces the earlier one.
void set_restart_preparation(std::function<void()> prepare);

}  // namespace desktop
