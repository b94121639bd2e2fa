#pragma once

// A closed pin kept for a restore may wait hours for one that never comes; meanwhile its image (a data URL of
// some 13 MB for a 4K selection) waits in a file of the private folder (src/capture/private_files.h), not in the
// program's memory.

#include <cstddef>
#include <memory>
#include <string>

#include "kit/result.h"
#include "src/pin/pin_state.h"

namespace varnel {

// Moves the image of every closed pin that still holds it in memory into a file; a pin restored or dropped
// meanwhile is left as it is. Without the private folder the images stay in memory. Writes files: not under the
// pin lock, which it takes briefly. Answers how many images it moved.
std::size_t move_closed_pin_images_to_files(PinState& state);
// The same on the blocking pool. Any thread.
void keep_closed_pin_images_in_files(const std::shared_ptr<PinState>& state);

// The closed pin's data URL: the one in memory, or read back from its file. The error text when the file cannot
// be read. Any thread, no lock needed.
Result<std::shared_ptr<const std::string>> closed_pin_data_url(const PinRecord& pin);

}  // namespace varnel
