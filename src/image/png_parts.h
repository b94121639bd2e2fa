#pragma once

// Pieces the two PNG writers share: the one for pixels in memory (png_writer) and the one for the screen
// (screen_png).

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "src/image/stripe_deflate.h"
#include "src/image/png_writer.h"

namespace varnel::png_parts {

// `v` big-endian at `p`.
inline void put_u32(std::uint8_t* p, std::uint32_t v) {
  p[0] = static_cast<std::uint8_t>(v >> 24);
  p[1] = static_cast<std::uint8_t>(v >> 16);
  p[2] = static_cast<std::uint8_t>(v >> 8);
  p[3] = static_cast<std::uint8_t>(v);
}

// The signature and the IHDR chunk of an 8-bit, non-interlaced image of colour type 2 (RGB) or 6 (RGBA).
std::array<std::uint8_t, 8 + 25> head(std::uint32_t width, std::uint32_t height, std::uint8_t colour_type);

// One row of 4-byte pixels to RGB with the SUB filter (each byte minus the same channel of the pixel to its left);
// red and blue sit at bytes kRed and kBlue of a pixel. With kCountZeros, adds the zero bytes written to `zeros`.
// Returns the end of the written row.
template <int kRed, int kBlue, bool kCountZeros = false>
std::uint8_t* sub_filter_to_rgb(const std::uint8_t* src, int width, std::uint8_t* dst, std::size_t* zeros = nullptr) {
  std::uint8_t pr = 0, pg = 0, pb = 0;
  std::size_t found = 0;
  for (int x = 0; x < width; ++x, src += 4, dst += 3) {
    const std::uint8_t r = src[kRed], g = src[1], b = src[kBlue];
    dst[0] = static_cast<std::uint8_t>(r - pr);
    dst[1] = static_cast<std::uint8_t>(g - pg);
    dst[2] = static_cast<std::uint8_t>(b - pb);
    if constexpr (kCountZeros) found += static_cast<std::size_t>(dst[0] == 0) + (dst[1] == 0) + (dst[2] == 0);
    pr = r;
    pg = g;
    pb = b;
  }
  if constexpr (kCountZeros) *zeros += found;
  return dst;
}

// How a stripe of `size` filtered bytes, `zeros` of them zero, is packed. Few zero bytes after the SUB filter mean
// few flat runs (a photo, noise): such a stripe is stored when the image is decoded again at once, and otherwise
// coded without matching (StripeMode::Literals).
inline StripeMode stripe_mode(PngPacking packing, std::size_t zeros, std::size_t size) {
  if (zeros * 4 >= size) return StripeMode::Deflate;
  return packing == PngPacking::StoreIncompressible ? StripeMode::Store : StripeMode::Literals;
}

// "data:image/png;base64," and the standard base64 of the pieces joined; long ones are written by several threads.
std::string data_url_of_pieces(const std::vector<std::string_view>& pieces);

// Calls `work(i)` for i in [0, count), each on a thread of its own (the caller's for 0), and returns when all are
// done; an index whose thread cannot be started runs on the caller's after the others began.
void run_on_threads(unsigned count, const std::function<void(unsigned)>& work);

}  // namespace varnel::png_parts
