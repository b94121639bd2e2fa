#pragma once

#include <span>
#include <string_view>

#include "src/base/command_row.h"

namespace desktop {
struct PageCall;
class AccessPolicy;
}  // namespace desktop

// The page-command table: the rows of every subsystem's commands, gathered in one order, and the access policy the
// rows' windows give.
namespace varnel {

// The rows in table order: the general commands, then the snip session's, the scrolling capture's, the pin action,
// the pin host's, sync's and the account's. Pure.
std::span<const CommandRow> command_rows();

// The row of exactly this name (byte for byte, case-sensitive), or null. Pure.
const CommandRow* find_command(std::string_view name);

// The framework's command handler: false for a name no row has; otherwise the call is answered on the main
// thread before it returns (Main rows) or moved whole into a task of the task runtime or the blocking pool.
// Main thread.
bool handle_page_command(desktop::PageCall& call);

// The commands each window's pages use, by window label ("overlay-" by prefix), as the rows name them. Pure.
desktop::AccessPolicy command_access_policy();

}  // namespace varnel
