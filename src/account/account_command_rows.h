#pragma once

#include <span>

#include "src/base/command_row.h"

namespace varnel {

// The account snapshot's page commands in table order, called by the settings window. Pure.
std::span<const CommandRow> account_command_rows();

}  // namespace varnel
