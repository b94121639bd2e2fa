#pragma once

#include <cstdint>
#include <vector>

#include "kit/result.h"

namespace varnel::cli {

// The root window's pixels in (x, y, width, height) as a PNG (colour type 2, fixed SUB filter, deflate level 1),
// grabbed strip by strip through the shared grabber and compressed by several threads while the next strips are
// read: no frame-sized buffer is ever touched. The rectangle must lie on the screen. Fails when the screen cannot
// be read or the compressor fails. Any thread.
Result<std::vector<std::uint8_t>> grab_png(std::int32_t x, std::int32_t y, std::int32_t width,
                                           std::int32_t height);

}  // namespace varnel::cli
