#pragma once

#include <span>

#include "src/base/command_row.h"

namespace varnel {

// The pin host's page commands in table order, called by the pin host. Pure.
std::span<const CommandRow> pin_command_rows();

}  // namespace varnel
