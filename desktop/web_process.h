#pragma once

// Finding the web process the pages run in, from this program's own child processes.

#include <sys/types.h>

#include <optional>

namespace desktop {

// The one web process below this program, when there is exactly one: the process every sharing view runs in. A
// new page's first ping may meet that process at work on what other pages left it (a start held back on a starved
// machine), and until an answer names it, its work could not be told from a stall. None while a second web process
// runs (an isolated view, or a new process replacing one that ended), as the page may be in either. Any thread.
std::optional<pid_t> sole_web_process();

}  // namespace desktop
