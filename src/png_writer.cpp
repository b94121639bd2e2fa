/*
 * Turns a block of 32-bit pixels into a complete PNG held in memory, and wraps finished PNG bytes
 * as a base64 data URL. The encoder first scans the alpha bytes to choose three or four channels,
 * then builds filtered rows, deflates them in one go and frames the result in chunks. The two
 * public functions share no state.
 */
#include "src/png_writer.h"

#include <sodium.h>
#include <zlib.h>

#include <array>
#include <cassert>
#include <cstring>

namespace varnel {
namespace {

// PNG integers are big-endian: a width of 300 is written as 00 00 01 2C.
void put_u32(std::vector<std::uint8_t>& out, std::uint32_t v) {
  out.push_back(static_cast<std::uint8_t>(v >> 24));
  out.push_back(static_cast<std::uint8_t>(v >> 16));
  out.push_back(static_cast<std::uint8_t>(v >> 8));
  out.push_back(static_cast<std::uint8_t>(v));
}

void put_chunk(std::vector<std::uint8_t>& out, const char* type, const std::uint8_t* data, std::size_t size) {
  put_u32(out, static_cast<std::uint32_t>(size));
  // Taken after the length field, because the CRC covers the type and the data but not the length.
  const std::size_t start = out.size();
  out.insert(out.end(), type, type + 4);
  if (size > 0) out.insert(out.end(), data, data + size);
  const auto crc = crc32(0, out.data() + start, static_cast<uInt>(size + 4));
  put_u32(out, static_cast<std::uint32_t>(crc));
}

bool all_opaque(const PixelView& v) {
  // The fourth byte of this layout carries no alpha, so it is not examined.
  if (v.layout == PixelLayout::Bgrx) return true;
  for (int y = 0; y < v.height; ++y) {
    const auto* row = v.data + static_cast<std::size_t>(y) * v.stride;
    for (int x = 0; x < v.width; ++x)
      if (row[x * 4 + 3] != 255) return false;
  }
  return true;
}

}  // namespace

std::vector<std::uint8_t> encode_png_pixels(const PixelView& view) {
  assert(view.width > 0 && view.height > 0 && view.data != nullptr);
  const bool rgb = all_opaque(view);
  const std::size_t channels = rgb ? 3 : 4;
  const std::size_t row_bytes = static_cast<std::size_t>(view.width) * channels;

  // Filter type 0 per row; the pixels are converted to the PNG channel order on the way.
  std::vector<std::uint8_t> raw((row_bytes + 1) * static_cast<std::size_t>(view.height));
  for (int y = 0; y < view.height; ++y) {
    auto* dst = raw.data() + static_cast<std::size_t>(y) * (row_bytes + 1);
    *dst++ = 0;
    // Rows are stepped by stride, which may exceed width * 4 when the source pads its rows.
    const auto* src = view.data + static_cast<std::size_t>(y) * view.stride;
    for (int x = 0; x < view.width; ++x, src += 4) {
      if (view.layout == PixelLayout::Bgrx) {
        dst[0] = src[2];
        dst[1] = src[1];
        dst[2] = src[0];
      } else {
        // With three channels this drops the alpha byte, which is known to be 255 in every pixel.
        std::memcpy(dst, src, channels);
      }
      dst += channels;
    }
  }

  // Worst-case size going in; compress2 replaces it with the size actually written, to which the
  // buffer is then cut.
  uLongf packed_size = compressBound(static_cast<uLong>(raw.size()));
  std::vector<std::uint8_t> packed(packed_size);
  const int rc = compress2(packed.data(), &packed_size, raw.data(), static_cast<uLong>(raw.size()), 1);
  assert(rc == Z_OK);
  (void)rc;
  packed.resize(packed_size);

  std::vector<std::uint8_t> out;
  // The framing takes 57 bytes: signature 8, IHDR 25, and 12 each around IDAT and IEND.
  out.reserve(packed.size() + 64);
  static constexpr std::array<std::uint8_t, 8> kSignature{0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
  out.insert(out.end(), kSignature.begin(), kSignature.end());
  std::vector<std::uint8_t> ihdr;
  put_u32(ihdr, static_cast<std::uint32_t>(view.width));
  put_u32(ihdr, static_cast<std::uint32_t>(view.height));
  // Bit depth 8, then colour type 2 (RGB) or 6 (RGBA), which must agree with the channels packed
  // above.
  ihdr.insert(ihdr.end(), {8, static_cast<std::uint8_t>(rgb ? 2 : 6), 0, 0, 0});
  put_chunk(out, "IHDR", ihdr.data(), ihdr.size());
  put_chunk(out, "IDAT", packed.data(), packed.size());
  put_chunk(out, "IEND", nullptr, 0);
  return out;
}

std::string png_data_url(std::string_view png_bytes) {
  static constexpr std::string_view kPrefix = "data:image/png;base64,";
  // This length counts the terminating NUL: 3 input bytes give 4 characters and a length of 5.
  const std::size_t encoded = sodium_base64_encoded_len(png_bytes.size(), sodium_base64_VARIANT_ORIGINAL);
  std::string out(kPrefix.size() + encoded, '\0');
  std::memcpy(out.data(), kPrefix.data(), kPrefix.size());
  sodium_bin2base64(out.data() + kPrefix.size(), encoded,
                    reinterpret_cast<const unsigned char*>(png_bytes.data()), png_bytes.size(),
                    sodium_base64_VARIANT_ORIGINAL);
  out.resize(out.size() - 1);  // the encoder's terminating NUL
  return out;
}

}  // namespace varnel
