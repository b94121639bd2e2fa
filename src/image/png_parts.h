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

#if defined(__x86_64__)
#include <immintrin.h>
#endif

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

// Fills in an IDAT chunk whose `data` bytes of deflated stream stand after its 8-byte head at `chunk`: the
// length, the type and, for the first chunk of an image, the zlib header of the fastest level. Returns the chunk's
// CRC, for the caller to append after the data.
std::uint32_t seal_idat(std::uint8_t* chunk, std::size_t data, bool first);

// The signature and the IHDR chunk of an 8-bit, non-interlaced image of colour type 2 (RGB) or 6 (RGBA).
std::array<std::uint8_t, 8 + 25> head(std::uint32_t width, std::uint32_t height, std::uint8_t colour_type);

#if defined(__x86_64__)
// The bulk of sub_filter_to_rgb four pixels at a time with SSSE3's byte shuffle. Each store writes 16 bytes for
// the four pixels' 12, so it stops while two pixels are left, whose bytes cover the surplus. Returns the pixels
// done; the pixel before the first is black, as at the start of a row.
template <int kRed, int kBlue, bool kCountZeros>
__attribute__((target("ssse3,popcnt"))) int sub_filter_to_rgb_ssse3(const std::uint8_t* src, int width,
                                                                    std::uint8_t* dst, std::size_t* zeros) {
  const __m128i order = _mm_setr_epi8(kRed, 1, kBlue, 4 + kRed, 5, 4 + kBlue, 8 + kRed, 9, 8 + kBlue, 12 + kRed, 13,
                                      12 + kBlue, -1, -1, -1, -1);
  __m128i before = _mm_setzero_si128();
  std::size_t found = 0;
  int x = 0;
  for (; x + 6 <= width; x += 4, src += 16, dst += 12) {
    const __m128i now = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src));
    // Each pixel's left neighbour: the last pixel of the four before, then the first three of these.
    const __m128i left = _mm_alignr_epi8(now, before, 12);
    const __m128i rgb = _mm_shuffle_epi8(_mm_sub_epi8(now, left), order);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(dst), rgb);
    if constexpr (kCountZeros) {
      const auto zero_bytes = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(rgb, _mm_setzero_si128())));
      found += static_cast<std::size_t>(__builtin_popcount(zero_bytes & 0x0FFFu));
    }
    before = now;
  }
  if constexpr (kCountZeros) *zeros += found;
  return x;
}
#endif

// One row of 4-byte pixels to RGB with the SUB filter (each byte minus the same channel of the pixel to its left);
// red and blue sit at bytes kRed and kBlue of a pixel. With kCountZeros, adds the zero bytes written to `zeros`.
// Returns the end of the written row.
template <int kRed, int kBlue, bool kCountZeros = false>
std::uint8_t* sub_filter_to_rgb(const std::uint8_t* src, int width, std::uint8_t* dst, std::size_t* zeros = nullptr) {
  std::uint8_t pr = 0, pg = 0, pb = 0;
  std::size_t found = 0;
  int x = 0;
#if defined(__x86_64__)
  static const bool ssse3 = __builtin_cpu_supports("ssse3") && __builtin_cpu_supports("popcnt");
  if (ssse3) {
    x = sub_filter_to_rgb_ssse3<kRed, kBlue, kCountZeros>(src, width, dst, zeros);
    if (x > 0) {
      const std::uint8_t* last = src + static_cast<std::size_t>(x - 1) * 4;
      pr = last[kRed];
      pg = last[1];
      pb = last[kBlue];
      src += static_cast<std::size_t>(x) * 4;
      dst += static_cast<std::size_t>(x) * 3;
    }
  }
#endif
  for (; x < width; ++x, src += 4, dst += 3) {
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

// How a stripe of `size` filtered bytes, `zeros` of them zero, is packed. Few zero bytes after filtering mean few
// flat runs (a photo, noise): such a stripe is stored when the image is decoded again at once, and otherwise
// compressed like any other.
inline StripeMode stripe_mode(PngPacking packing, std::size_t zeros, std::size_t size) {
  if (zeros * 4 >= size) return StripeMode::Deflate;
  return packing == PngPacking::StoreIncompressible ? StripeMode::Store : StripeMode::Literals;
}

// "data:image/png;base64," and the standard base64 of the pieces joined; long ones are written by several threads.
std::string data_url_of_pieces(const std::vector<std::string_view>& pieces);

// Calls `work(i)` for i in [0, count), each on a thread of its own (the caller's for 0), and returns when all are
// done; an index whose thread cannot be started runs on the caller's after the others began.
void run_on_threads(unsigned count, const std::function<void(unsigned)>& work);

// How many threads an encoder runs: the cores this process may run on (sched_getaffinity; a process confined to a
// few cores would otherwise start a thread per core of the machine, and its stripes would finish in a crowd instead
// of in turn), at most 16.
unsigned usable_cores();

// Fresh memory is faulted in a page at a time, which on these machines costs several ms per MB: a buffer of many MB
// asks for huge pages (its whole 2 MB pages) where the system hands them out on request. Only advice: without them
// the buffer is just slower to fill, so a refusal changes nothing else.
void advise_huge_pages(const void* data, std::size_t size);

}  // namespace varnel::png_parts
