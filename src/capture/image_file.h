#pragma once

// Encoding a capture for its file and writing it to disk without losing what is already there.

#include <cstdint>
#include <filesystem>
#include <string_view>
#include <vector>

#include "kit/result.h"
#include "src/image/output.h"
#include "src/image/png_writer.h"
#include "src/capture/save_path.h"

namespace varnel {

// The image as PNG (encode_png) or as JPEG at `jpeg_quality` (0 counts as 1, above 100 as 100; alpha dropped).
// An error for an image without pixels or an encoder failure. Any thread.
Result<std::vector<std::uint8_t>> encode_image_file(const RgbaImage& image, ImageFormat format,
                                                    std::int64_t jpeg_quality);
// The same for pixels in memory (encoded where they are, no copy).
Result<std::vector<std::uint8_t>> encode_image_file(const PixelView& image, ImageFormat format,
                                                    std::int64_t jpeg_quality);

// Writes `bytes` to a new file at `path`, or at its first numbered alternative (numbered_path) that does not
// exist yet; an existing file is never replaced, also when another writer creates the same name at the same
// moment. Missing parent folders are created. Answers the path written; on failure nothing is left behind and
// the error names the path and the system's reason. Any thread.
Result<std::filesystem::path> write_new_file(const std::filesystem::path& path, std::string_view bytes);

// Writes `bytes` to `path`, replacing a file of that name in one step (a temporary file renamed over it); the old
// file stays whole on failure. Any thread.
Status write_replacing_file(const std::filesystem::path& path, std::string_view bytes);

}  // namespace varnel
