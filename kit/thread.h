#pragma once

#include <functional>
#include <string_view>

#include "kit/result.h"

namespace varnel::kit {

// Starts `work` on a new thread that nobody joins; the thread owns whatever `work` holds. The thread carries
// `name` (cut to the 15 bytes Linux keeps) so it can be told apart in ps, top and debuggers. An error, and no
// thread, when none can be started; never throws. Any thread.
Status spawn_detached(std::string_view name, std::function<void()> work);

}  // namespace varnel::kit
