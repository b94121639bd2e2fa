#pragma once
// What the snip session's modules share: the session log target, the clock, the managed session record and the
// settings in force.

#include <chrono>
#include <memory>
#include <string_view>

#include "src/base/settings.h"
#include "src/snip/snip_services.h"

namespace varnel {

using SnipClock = std::chrono::steady_clock;
inline constexpr std::string_view kSnipTarget = "varnel_app_lib::snip";

// The session record the application manages; null before the application has one. Any thread.
std::shared_ptr<SnipStateHolder> managed_snip_holder();
// A copy of the settings in force (the defaults when none are managed). Any thread.
Settings snip_current_settings();
// Writes `what` to standard error and aborts: a thread the session cannot go on without did not start.
[[noreturn]] void snip_abort(const char* what);

}  // namespace varnel
