#pragma once

#include <optional>

// The command-line commands that need the application or the clipboard, run inside the GUI program.
namespace varnel {

// For the GUI program's main(): when the light program started it to run a command, runs that command with
// run(), the clipboard and the image decoders, and answers the exit code; otherwise answers none at once.
std::optional<int> cli_delegate_main(int argc, const char* const* argv);

}  // namespace varnel
