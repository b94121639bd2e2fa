#pragma once

#include <nlohmann/json.hpp>

#include "src/snip/snip_services.h"

namespace varnel {

// The answer of snip_get_frozen, members in their fixed order. Pure; any thread.
nlohmann::ordered_json frozen_screen_json(const FrozenScreen& screen);

}  // namespace varnel
