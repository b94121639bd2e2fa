#pragma once

// Writing a capture's file to disk without losing what is already there (the encoders are in
// src/image/codecs.h).

#include <filesystem>
#include <string_view>

#include "kit/result.h"
#include "src/capture/save_path.h"

namespace varnel {

// Writes `bytes` to a new file at `path`, or at its first numbered alternative (numbered_path) that does not
// exist yet; an existing file is never replaced, also when another writer creates the same name at the same
// moment. Missing parent folders are created. Answers the path written; on failure nothing is left behind and
// the error names the path and the system's reason. Any thread.
Result<std::filesystem::path> write_new_file(const std::filesystem::path& path, std::string_view bytes);

// Writes `bytes` to `path`, replacing a file of that name in one step (a temporary file renamed over it); the old
// file stays whole on failure. Any thread.
Status write_replacing_file(const std::filesystem::path& path, std::string_view bytes);

}  // namespace varnel
