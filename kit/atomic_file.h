#pragma once

#include <filesystem>
#include <optional>
#include <string_view>
#include <sys/types.h>

#include "kit/result.h"

namespace varnel::kit {

// Replaces `path` with `contents` in one step: the text goes to a unique temporary file in the same folder
// (named `temp_base` followed by a random suffix; by default the file name followed by ".tmp"), which is flushed to
// disk and renamed over the target. Missing folders are created. On failure the old file stays whole, the
// temporary is removed and the error text is returned. `mode` defaults to 0666 less the process's umask.
// Thread-safe for different targets.
Status write_file_atomically(const std::filesystem::path& path, std::string_view contents,
                             std::optional<std::filesystem::path> temp_base = std::nullopt,
                             std::optional<mode_t> mode = std::nullopt);

}  // namespace varnel::kit
