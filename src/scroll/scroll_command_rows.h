#pragma once

#include <span>

#include "src/base/command_row.h"

namespace varnel {

// The scrolling capture's page commands in table order: the overlay starts it, the scroll HUD follows and ends
// it. Pure.
std::span<const CommandRow> scroll_command_rows();

}  // namespace varnel
