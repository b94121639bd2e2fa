#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "kit/result.h"
#include "src/image/png_writer.h"

namespace varnel {

// Takes the bytes of a PNG in order, piece by piece; false stops the capture.
using PngSink = std::function<bool(std::span<const std::string_view>)>;

// The root window's pixels in (x, y, width, height) as a PNG (colour type 2, fixed SUB filter), read strip by
// strip by the grabber while several threads compress the strips already there. The PNG's bytes go to `sink` in
// order as soon as they are made (one call at a time, from any of those threads), so writing them overlaps the
// compression and no whole copy of the file is held. With PngPacking::Compress every strip is deflated; with
// StoreIncompressible, strips with few flat runs (photos) are stored. The rectangle must lie on the screen. Fails
// when the screen cannot be read or the sink refuses. Any thread; captures run their grabs one at a time.
Status grab_screen_png_to(std::int32_t x, std::int32_t y, std::int32_t width, std::int32_t height, const PngSink& sink,
                          PngPacking packing = PngPacking::Compress);

// "data:image/png;base64," and the standard base64 of the pieces joined; long ones are written by several threads.
std::string png_data_url_of_pieces(const std::vector<std::string_view>& pieces);

}  // namespace varnel
