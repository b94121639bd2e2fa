#pragma once

// The one conversion from the screen's pixel layout to the one the pages, the clipboard and the decoders use.

#include <cstddef>
#include <cstdint>

#include "src/base/pixel_view.h"

namespace varnel {

// Writes `count` BGRX pixels as RGBA with alpha 255. Any thread.
void bgrx_to_rgba(const std::uint8_t* bgrx, std::uint8_t* rgba, std::size_t count);

// Writes the rows of `bgrx` (a Bgrx view) as RGBA with alpha 255, rows `rgba_stride` bytes apart at `rgba`; a
// large image is converted in parallel stripes of rows (fresh memory is faulted in by several threads at once).
// Any thread.
void bgrx_to_rgba(const PixelView& bgrx, std::uint8_t* rgba, std::size_t rgba_stride);

}  // namespace varnel
