#pragma once
// Reading files that a user or another program can replace: only regular files, never more than a cap, never a
// wait (a FIFO or a device in place of the file is refused at once), and JSON read with a nesting cap.

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "kit/result.h"

namespace varnel::kit {

enum class FileReadError {
  Missing,     // no file by that name (or a dangling link)
  Unreadable,  // the system refused to open or read it (permissions, I/O error)
  NotRegular,  // a folder, FIFO, socket or device, also when reached through a link
  TooLarge,    // longer than the cap
};

struct FileReadFailure {
  FileReadError kind;
  std::string message;  // the reason, as the system words it where it gives one; callers name the path
};

// The size of `path` when it could be read: a regular file (links followed) of at most `max_bytes` that opens for
// reading. Reads none of its content. Thread-safe.
Result<std::uint64_t, FileReadFailure> regular_file_size(const std::filesystem::path& path, std::size_t max_bytes);

// The whole content of `path`, which must be a regular file (links are followed) of at most `max_bytes`. Never
// blocks on a FIFO and reads at most max_bytes + 1 bytes whatever the file is. Thread-safe.
Result<std::string, FileReadFailure> read_regular_file(const std::filesystem::path& path, std::size_t max_bytes);

// Whether `text` holds a NUL byte: the JSON reader stops at one as at the end of its input, so a caller that parses
// a file with it refuses such text first (no valid JSON text holds one). Thread-safe.
bool has_nul_byte(std::string_view text);

// One JSON value (white space around it, nothing else; a NUL byte anywhere refuses it), refused when arrays and objects
// nest deeper than `max_depth` (the top value is depth 1). The error names the reason. Thread-safe.
Result<nlohmann::json> parse_json_within_depth(std::string_view text, std::size_t max_depth);

// Whether no array or object in `text` nests deeper than `max_depth`, without building the value; text that is no
// JSON counts as within (its own parser reports it). Thread-safe.
bool json_depth_within(std::string_view text, std::size_t max_depth);

}  // namespace varnel::kit
