#include "src/scroll/stitch_preview.h"

#include <libdeflate.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string_view>
#include <vector>

#include "src/image/png_parts.h"
#include "src/image/png_writer.h"
#include "src/scroll/stitcher.h"

namespace varnel {

RgbaImage scale_thumbnail(const std::uint8_t* pixels, std::uint32_t width, std::uint64_t height) {
  RgbaImage out;
  if (width == 0 || height == 0 || pixels == nullptr) return out;
  const std::uint64_t w = width;
  const std::uint64_t h = height;
  const std::uint64_t tw = std::min<std::uint64_t>(w, 208);
  const std::uint64_t th = std::max<std::uint64_t>(1, tw * h / w);
  out.width = static_cast<std::uint32_t>(tw);
  out.height = static_cast<std::uint32_t>(th);
  out.pixels.resize(tw * th * 4);
  std::vector<std::uint64_t> x0s(tw);
  std::vector<std::uint64_t> x1s(tw);
  for (std::uint64_t x = 0; x < tw; ++x) {
    x0s[x] = x * w / tw;
    x1s[x] = std::min(w, std::max(x0s[x] + 1, (x + 1) * w / tw));
  }
  std::vector<std::uint64_t> sums(tw * 3);
  for (std::uint64_t y = 0; y < th; ++y) {
    const std::uint64_t h0 = y * h / th;
    const std::uint64_t h1 = std::min(h, std::max(h0 + 1, (y + 1) * h / th));
    std::fill(sums.begin(), sums.end(), 0);
    for (std::uint64_t sy = h0; sy < h1; ++sy) {
      const std::uint8_t* row = pixels + sy * w * 4;
      for (std::uint64_t x = 0; x < tw; ++x) {
        std::uint64_t r = 0;
        std::uint64_t g = 0;
        std::uint64_t b = 0;
        for (std::uint64_t sx = x0s[x]; sx < x1s[x]; ++sx) {
          r += row[sx * 4];
          g += row[sx * 4 + 1];
          b += row[sx * 4 + 2];
        }
        sums[x * 3] += r;
        sums[x * 3 + 1] += g;
        sums[x * 3 + 2] += b;
      }
    }
    for (std::uint64_t x = 0; x < tw; ++x) {
      const std::uint64_t n = (x1s[x] - x0s[x]) * (h1 - h0);
      std::uint8_t* px = out.pixels.data() + (y * tw + x) * 4;
      px[0] = static_cast<std::uint8_t>(sums[x * 3] / n);
      px[1] = static_cast<std::uint8_t>(sums[x * 3 + 1] / n);
      px[2] = static_cast<std::uint8_t>(sums[x * 3 + 2] / n);
      px[3] = 255;
    }
  }
  return out;
}

RgbaImage scale_thumbnail(const RgbaImage& image) {
  if (image.pixels.size() < 4ULL * image.width * image.height) return {};
  return scale_thumbnail(image.pixels.data(), image.width, image.height);
}

std::optional<std::string> thumbnail_data_url(const RgbaImage& image) {
  if (image.width == 0 || image.height == 0 || image.pixels.size() < 4ULL * image.width * image.height) {
    return std::nullopt;
  }
  const PixelView view{image.pixels.data(), static_cast<int>(image.width), static_cast<int>(image.height),
                       4ULL * image.width, PixelLayout::Rgba};
  return encode_png_data_url(view);
}

namespace {

// The preview's buffers, kept per thread for the next step: a fresh megabyte for every step costs this machine's
// page faults, which take longer than making the preview.
struct PreviewScratch {
  RgbaImage image;
  std::vector<std::uint8_t> filtered;
  std::vector<std::uint8_t> png;
  std::unique_ptr<libdeflate_compressor, decltype(&libdeflate_free_compressor)> compressor{nullptr,
                                                                                           &libdeflate_free_compressor};
};

PreviewScratch& preview_scratch() {
  thread_local PreviewScratch scratch;
  return scratch;
}

// A chunk's length and type at `at`.
void put_chunk_head(std::uint8_t* at, std::uint32_t length, const char* type) {
  png_parts::put_u32(at, length);
  std::memcpy(at + 4, type, 4);
}

// The CRC of the chunk whose type starts at `type` and whose data ends at `end`, written at `end`.
void put_crc(std::uint8_t* type, std::uint8_t* end) {
  png_parts::put_u32(end, libdeflate_crc32(0, type, static_cast<std::size_t>(end - type)));
}

}  // namespace

std::optional<std::string> preview_data_url(const RgbaImage& image) {
  if (image.width == 0 || image.height == 0 || image.pixels.size() < 4ULL * image.width * image.height) {
    return std::nullopt;
  }
  // A preview is a few hundred kilobytes at most: one thread and the fastest level make it in a millisecond or
  // two, where the writer for whole screenshots would start a thread per core for it.
  PreviewScratch& s = preview_scratch();
  if (!s.compressor) s.compressor.reset(libdeflate_alloc_compressor(1));
  if (!s.compressor) return std::nullopt;
  const std::size_t row_bytes = 3ULL * image.width + 1;
  // The buffers only grow, so a step of the same size as the last touches no new memory and clears none.
  if (s.filtered.size() < row_bytes * image.height) s.filtered.resize(row_bytes * image.height);
  const std::size_t raw = row_bytes * image.height;
  std::uint8_t* dst = s.filtered.data();
  for (std::uint32_t y = 0; y < image.height; ++y) {
    *dst++ = 1;  // the SUB filter
    dst = png_parts::sub_filter_to_rgb<0, 2>(image.pixels.data() + 4ULL * image.width * y,
                                             static_cast<int>(image.width), dst);
  }
  const auto head = png_parts::head(image.width, image.height, 2);
  const std::size_t bound = libdeflate_zlib_compress_bound(s.compressor.get(), raw);
  const std::size_t most = head.size() + 8 + bound + 4 + 12;
  if (s.png.size() < most) s.png.resize(most);
  std::uint8_t* out = s.png.data();
  std::memcpy(out, head.data(), head.size());
  std::uint8_t* idat = out + head.size();
  const std::size_t packed = libdeflate_zlib_compress(s.compressor.get(), s.filtered.data(), raw, idat + 8, bound);
  if (packed == 0) return std::nullopt;
  put_chunk_head(idat, static_cast<std::uint32_t>(packed), "IDAT");
  put_crc(idat + 4, idat + 8 + packed);
  std::uint8_t* iend = idat + 8 + packed + 4;
  put_chunk_head(iend, 0, "IEND");
  put_crc(iend + 4, iend + 8);
  const auto used = static_cast<std::size_t>(iend + 12 - out);
  return png_parts::data_url_of_pieces({std::string_view(reinterpret_cast<const char*>(out), used)});
}

std::optional<std::string> stitcher_thumbnail(const Stitcher& stitcher) {
  if (stitcher.width() == 0 || stitcher.height() == 0) return std::nullopt;
  PreviewScratch& s = preview_scratch();
  stitcher.thumbnail_into(s.image);
  return preview_data_url(s.image);
}

}  // namespace varnel
