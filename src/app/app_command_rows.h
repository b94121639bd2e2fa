#pragma once

#include <span>

#include "src/base/command_row.h"

namespace varnel {

// The general page commands in table order: settings, the settings window, the tray menu, the updater's answers.
// Pure.
std::span<const CommandRow> general_command_rows();

// The commands that join two subsystems: the overlay's pin action (a pin from the selection, then the session
// ends). Pure.
std::span<const CommandRow> snip_pin_command_rows();

}  // namespace varnel
