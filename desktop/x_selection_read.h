#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <string_view>

#include "kit/result.h"

// Reading an X selection over a connection of its own, so the reader decides after every piece whether to go on:
// a large answer (sent in pieces, the INCR protocol) is never collected whole before it can be refused.
namespace desktop {

// Asked after each piece with everything received so far; false stops the transfer, and the read fails with
// the text in `why`.
using SelectionPieceCheck = std::function<bool(std::string_view received, std::string& why)>;

// The `target` conversion of `selection` (for example "CLIPBOARD", "image/png") on the X display `display_name`
// (empty: $DISPLAY). Fails when the owner sends nothing, stays silent for `idle_limit`, or `check` stops it.
// Blocks the calling thread; use it off the main thread when this process may own the selection (its answer
// comes from the main loop). Any thread.
varnel::Result<std::string> read_x_selection(const std::string& display_name, const std::string& selection,
                                             const std::string& target, const SelectionPieceCheck& check,
                                             std::chrono::milliseconds idle_limit);

}  // namespace desktop
