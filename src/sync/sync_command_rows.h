#pragma once

#include <span>

#include "src/base/command_row.h"

namespace varnel {

// The sync page commands in table order, called by the settings window. Pure.
std::span<const CommandRow> sync_command_rows();

}  // namespace varnel
