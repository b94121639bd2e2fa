#pragma once
// Captures handed from an upload engine locked out of the data folder (another instance, on another display, holds
// it) to the engine that holds it: one file each in <data>/outbox/handoff, written whole under a new name before it
// is visible, read back and stored as an ordinary outbox entry by the holder, and only then removed.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "kit/result.h"

namespace varnel::kit {

struct Handoff {
  std::string remote_path;
  std::string bytes;
};

// The first line of every hand-off file; a later format gets another version number.
inline constexpr std::string_view kHandoffMagic = "varnel-handoff 1\n";
// The JSON header line is small; anything longer is not one of ours.
inline constexpr std::size_t kMaxHandoffHeader = 16 * 1024;

std::filesystem::path handoff_dir(const std::filesystem::path& data_dir);

// The magic line, a one-line JSON header {"remotePath", "bytes"} and the bytes themselves.
std::string handoff_file_text(std::string_view remote_path, std::string_view bytes);
// Refuses anything but that exact layout: the byte count must match what follows the header, and the remote path
// must be a relative path without empty, "." or ".." segments. The error names the reason.
Result<Handoff> parse_handoff(std::string_view text);

// "<20-digit nanoseconds>-<pid>-<counter>.handoff": names sort in the order they were written.
bool is_handoff_name(std::string_view name);
// Writes the capture as a new file in `dir` (created when missing), never half visible and never replacing
// another: the path written, or the error.
Result<std::filesystem::path> write_handoff(const std::filesystem::path& dir, std::string_view remote_path,
                                            std::string_view bytes);
// The hand-off files in `dir`, oldest first; temporaries of writes in progress and set-aside files are not listed.
std::vector<std::filesystem::path> list_handoffs(const std::filesystem::path& dir);

}  // namespace varnel::kit
