#pragma once
// Ending the process after a failure it cannot go on from.
#include <functional>
#include <string_view>

namespace varnel::kit {

// Ends the process: `message` is recorded at error level under `target` (when logging runs and its filter admits
// the target; waits up to a second for the line to reach the file) and written to standard error, then the process
// aborts. Any thread.
[[noreturn]] void fatal(std::string_view target, std::string_view message);

// Starts `work` on a named detached thread as `spawn_detached` (kit/thread.h) does, for a thread the program cannot
// go on without: when none can be started the process ends through `fatal`, the text beginning "failed to spawn
// thread". Any thread.
void spawn_detached_or_abort(std::string_view target, std::string_view name, std::function<void()> work);

}  // namespace varnel::kit
