#pragma once

// PNG row filtering with a choice per row: of the five filters (None, Sub, Up, Average, Paeth), the one whose
// bytes, read as signed, have the least sum of absolute values, the usual estimate of which filter compresses best.

#include <cstddef>
#include <cstdint>
#include <vector>

namespace varnel::png_filter {

enum class Filter : std::uint8_t { None = 0, Sub = 1, Up = 2, Average = 3, Paeth = 4 };

// A row of `n` bytes with `bpp` zero bytes before it, as the filters read the pixel left of the first; the row of an
// image's own layout (RGB or RGBA bytes).
class PaddedRow {
 public:
  static constexpr std::size_t kPad = 16;

  void resize(std::size_t n) { m_bytes.assign(kPad + n + kPad, 0); }
  std::uint8_t* data() { return m_bytes.data() + kPad; }
  const std::uint8_t* data() const { return m_bytes.data() + kPad; }
  std::size_t size() const { return m_bytes.size() - 2 * kPad; }

 private:
  std::vector<std::uint8_t> m_bytes;
};

// Writes `width` 4-byte pixels (BGRX when `bgr`, else RGBA) as RGB at `dst`, which has room for 16 bytes more.
void pixels_to_rgb(const std::uint8_t* src, int width, bool bgr, std::uint8_t* dst);

// The sums of absolute signed bytes of `cur` filtered by each filter, by the filter's number. `prev` is the row
// above (all zero for an image's first row); both have `bpp` (3 or 4) readable zero bytes before them.
struct Costs {
  std::uint64_t of[5];
};
Costs costs(const std::uint8_t* cur, const std::uint8_t* prev, std::size_t n, unsigned bpp);

// Writes `cur` filtered by `filter` (n bytes, without the type byte) at `dst`.
void apply(Filter filter, const std::uint8_t* cur, const std::uint8_t* prev, std::size_t n, unsigned bpp,
           std::uint8_t* dst);

// The filter of least cost; the earlier filter on a tie.
Filter choose(const Costs& c);

// Writes the chosen filter's type byte and the filtered row at `dst`; returns the end.
std::uint8_t* filter_row(const std::uint8_t* cur, const std::uint8_t* prev, std::size_t n, unsigned bpp,
                         std::uint8_t* dst);

}  // namespace varnel::png_filter
