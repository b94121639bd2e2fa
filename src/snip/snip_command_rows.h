#pragma once

#include <span>

#include "src/base/command_row.h"

namespace varnel {

// The snip session's page commands in table order, called by the overlays (the debug event also by the scroll
// HUD and the pin host). Pure.
std::span<const CommandRow> snip_command_rows();

}  // namespace varnel
