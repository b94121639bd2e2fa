#pragma once

#include <functional>
#include <string_view>

#include "kit/result.h"

namespace varnel::kit {

// Starts `work` on a new thread that nobody joins; the thread owns whatever `work` holds. The thread carries
// `name` (cut to the 15 bytes Linux keeps) so it can be told apart in ps, top and debuggers. An error, and no
// thread, when none can be started; never throws. Any thread.
Status spawn_detached(std::string_view name, std::function<void()> work);

// Lowers the calling thread's priority by 10 nice steps (the idle scheduling class would starve it outright on a
// busy machine): beside a thread at the usual priority it gets about a tenth of a shared core, so its work holds
// back neither the pages nor the user's other programs, yet ends. For good: an unprivileged thread cannot take its
// priority back, so only a thread started for such work calls it. An error when the system refuses. Any thread.
Status lower_this_thread_priority();

}  // namespace varnel::kit
