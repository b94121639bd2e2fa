#include "src/image/png_writer.h"

#include <libdeflate.h>
#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <array>
#include <cassert>
#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>
#include <thread>

#include "src/image/stripe_deflate.h"
#include "src/image/png_parts.h"

namespace varnel {
namespace {

// Rows are filtered into this much scratch at a time before they go to deflate, so the filtered data stays in
// cache instead of taking a frame-sized buffer.
constexpr std::size_t kChunkBytes = 128 * 1024;
// Below this many rows per stripe the thread start costs more than it saves.
constexpr int kMinRowsPerStripe = 32;

// One thread's compressor and scratch, kept between calls: fresh tables and freshly touched memory cost more than
// the compression of a stripe on these machines.
struct StripeWorker {
  StripeDeflater deflater;
  std::vector<std::uint8_t> scratch;
};

// One stripe's compressed bytes, which end on a byte boundary so the stripes join into one stream.
struct Stripe {
  DeflatedBytes out;
  std::uint32_t adler = 1;
  std::size_t raw_size = 0;
};

// Filters rows [y0, y1) with the fixed SUB filter (each byte minus the same channel of the pixel to its left),
// converting to RGB or RGBA on the way; screenshots compress about as well with it as with adaptive filtering.
void filter_rows(const PixelView& v, bool rgb, int y0, int y1, std::uint8_t* dst) {
  for (int y = y0; y < y1; ++y) {
    const std::uint8_t* src = v.data + static_cast<std::size_t>(y) * v.stride;
    *dst++ = 1;  // SUB
    if (v.layout == PixelLayout::Bgrx) {
      dst = png_parts::sub_filter_to_rgb<2, 0>(src, v.width, dst);
    } else if (rgb) {
      dst = png_parts::sub_filter_to_rgb<0, 2>(src, v.width, dst);
    } else {
      std::uint32_t prev = 0;
      for (int x = 0; x < v.width; ++x, src += 4, dst += 4) {
        std::uint32_t cur;
        std::memcpy(&cur, src, 4);
        // Bytewise subtraction without borrows between the channels.
        const std::uint32_t diff = ((cur | 0x80808080u) - (prev & 0x7F7F7F7Fu)) ^ ((cur ^ ~prev) & 0x80808080u);
        std::memcpy(dst, &diff, 4);
        prev = cur;
      }
    }
  }
}

StripeMode mode_of(PngPacking packing, const std::uint8_t* filtered, std::size_t size) {
  const auto zeros = static_cast<std::size_t>(std::count(filtered, filtered + size, std::uint8_t{0}));
  return png_parts::stripe_mode(packing, zeros, size);
}

bool compress_stripe(StripeWorker& w, Stripe& stripe, const PixelView& v, bool rgb, int y0, int y1, bool last,
                     PngPacking packing) {
  const std::size_t row_bytes = static_cast<std::size_t>(v.width) * (rgb ? 3 : 4) + 1;
  stripe.out.clear();
  stripe.adler = 1;
  stripe.raw_size = 0;
  if (last) {
    // The last stripe ends the stream, so it is filtered whole and compressed in one call (libdeflate).
    const std::size_t size = row_bytes * static_cast<std::size_t>(y1 - y0);
    if (w.scratch.size() < size) w.scratch.resize(size);
    filter_rows(v, rgb, y0, y1, w.scratch.data());
    stripe.adler = libdeflate_adler32(1, w.scratch.data(), size);
    stripe.raw_size = size;
    return w.deflater.compress(w.scratch.data(), size, true, mode_of(packing, w.scratch.data(), size), stripe.out);
  }
  const int rows_per_chunk = static_cast<int>(std::max<std::size_t>(1, kChunkBytes / row_bytes));
  if (w.scratch.size() < row_bytes * static_cast<std::size_t>(rows_per_chunk))
    w.scratch.resize(row_bytes * static_cast<std::size_t>(rows_per_chunk));
  for (int y = y0; y < y1; y += rows_per_chunk) {
    const int end = std::min(y1, y + rows_per_chunk);
    filter_rows(v, rgb, y, end, w.scratch.data());
    const std::size_t size = row_bytes * static_cast<std::size_t>(end - y);
    stripe.adler = libdeflate_adler32(stripe.adler, w.scratch.data(), size);
    stripe.raw_size += size;
    // The first chunk tells how the stripe is packed.
    if (y == y0 && !w.deflater.begin(mode_of(packing, w.scratch.data(), size))) return false;
    if (!w.deflater.add(w.scratch.data(), size, stripe.out)) return false;
  }
  return w.deflater.end(false, stripe.out);
}

// Workers stay allocated for the next image, one per thread at most; concurrent encodes take separate ones.
class WorkerPool {
 public:
  std::unique_ptr<StripeWorker> take() {
    {
      std::lock_guard lock(m_mutex);
      if (!m_free.empty()) {
        auto w = std::move(m_free.back());
        m_free.pop_back();
        return w;
      }
    }
    return std::make_unique<StripeWorker>();
  }
  void give_back(std::unique_ptr<StripeWorker> w) {
    std::lock_guard lock(m_mutex);
    if (m_free.size() < std::max(1u, std::thread::hardware_concurrency())) m_free.push_back(std::move(w));
  }

 private:
  std::mutex m_mutex;
  std::vector<std::unique_ptr<StripeWorker>> m_free;
};

WorkerPool& worker_pool() {
  static WorkerPool pool;
  return pool;
}

// Several stripes per thread, taken in turn, so a thread that drew a costly stripe (a photo) holds up no other.
int stripe_count(int height, unsigned threads) {
  return std::clamp(height / kMinRowsPerStripe, 1, static_cast<int>(threads) * 4);
}

// Compresses the filtered image in parallel stripes and hands the pieces to `emit`, in order.
template <class Emit>
bool encode_parts(const PixelView& view, Emit&& emit, bool keep_alpha = false,
                  PngPacking packing = PngPacking::Compress) {
  if (view.data == nullptr || view.width <= 0 || view.height <= 0) return false;
  if (keep_alpha && view.layout != PixelLayout::Rgba) return false;
  const bool rgb = !keep_alpha && all_opaque(view);
  const unsigned cores = std::clamp(std::thread::hardware_concurrency(), 1u, 16u);
  const int stripes = stripe_count(view.height, cores);
  const unsigned threads = std::min(cores, static_cast<unsigned>(stripes));
  std::vector<Stripe> parts(static_cast<std::size_t>(stripes));
  std::atomic<int> next{0};
  std::atomic<bool> failed{false};
  auto work = [&] {
    auto w = worker_pool().take();
    for (int s = next.fetch_add(1); s < stripes && !failed; s = next.fetch_add(1)) {
      const int y0 = static_cast<int>(static_cast<long long>(view.height) * s / stripes);
      const int y1 = static_cast<int>(static_cast<long long>(view.height) * (s + 1) / stripes);
      if (!compress_stripe(*w, parts[static_cast<std::size_t>(s)], view, rgb, y0, y1, s == stripes - 1, packing))
        failed = true;
    }
    worker_pool().give_back(std::move(w));
  };
  png_parts::run_on_threads(threads, [&](unsigned) { work(); });
  if (failed) return false;

  std::uint32_t adler = parts[0].adler;
  std::size_t idat_size = 2 + 4;
  for (std::size_t s = 0; s < parts.size(); ++s) {
    if (s > 0)
      adler =
          static_cast<std::uint32_t>(adler32_combine(adler, parts[s].adler, static_cast<z_off_t>(parts[s].raw_size)));
    idat_size += parts[s].out.size();
  }

  const auto head =
      png_parts::head(static_cast<std::uint32_t>(view.width), static_cast<std::uint32_t>(view.height), rgb ? 2 : 6);

  // One IDAT chunk carries the whole zlib stream: header 78 01 (fastest level), the stripes, the Adler-32.
  std::array<std::uint8_t, 10> idat_head{};
  png_parts::put_u32(idat_head.data(), static_cast<std::uint32_t>(idat_size));
  std::memcpy(idat_head.data() + 4, "IDAT", 4);
  idat_head[8] = 0x78;
  idat_head[9] = 0x01;
  std::array<std::uint8_t, 4> adler_bytes{};
  png_parts::put_u32(adler_bytes.data(), adler);
  std::uint32_t crc = libdeflate_crc32(0, idat_head.data() + 4, 6);
  for (const Stripe& part : parts) crc = libdeflate_crc32(crc, part.out.data(), part.out.size());
  crc = libdeflate_crc32(crc, adler_bytes.data(), 4);
  std::array<std::uint8_t, 16> tail{};
  png_parts::put_u32(tail.data(), crc);
  static constexpr std::array<std::uint8_t, 12> kIend{0, 0, 0, 0, 'I', 'E', 'N', 'D', 0xAE, 0x42, 0x60, 0x82};
  std::memcpy(tail.data() + 4, kIend.data(), kIend.size());

  const std::size_t total = head.size() + idat_head.size() + (idat_size - 6) + 4 + tail.size();
  emit.begin(total);
  emit(head.data(), head.size());
  emit(idat_head.data(), idat_head.size());
  for (const Stripe& part : parts) emit(part.out.data(), part.out.size());
  emit(adler_bytes.data(), 4);
  emit(tail.data(), tail.size());
  emit.end();
  return true;
}

struct VectorSink {
  std::vector<std::uint8_t>& out;
  void begin(std::size_t total) {
    out.reserve(total);
    png_parts::advise_huge_pages(out.data(), out.capacity());
  }
  void operator()(const std::uint8_t* p, std::size_t n) { out.insert(out.end(), p, p + n); }
  void end() {}
};

// The same into a string, the form the clipboard keeps, so the PNG is written once and not copied again.
struct StringSink {
  std::string& out;
  void begin(std::size_t total) {
    out.reserve(total);
    png_parts::advise_huge_pages(out.data(), out.capacity());
  }
  void operator()(const std::uint8_t* p, std::size_t n) { out.append(reinterpret_cast<const char*>(p), n); }
  void end() {}
};

// The pieces as they come, written out as one data URL at the end, while they are all still there.
struct DataUrlSink {
  std::string& out;
  std::vector<std::string_view> pieces;

  void begin(std::size_t) {}
  void operator()(const std::uint8_t* p, std::size_t n) { pieces.emplace_back(reinterpret_cast<const char*>(p), n); }
  void end() { out = png_parts::data_url_of_pieces(pieces); }
};

}  // namespace

std::vector<std::uint8_t> encode_png_pixels(const PixelView& view) {
  assert(view.width > 0 && view.height > 0 && view.data != nullptr);
  std::vector<std::uint8_t> out;
  VectorSink sink{out};
  if (!encode_parts(view, sink)) out.clear();
  return out;
}

std::vector<std::uint8_t> encode_png_pixels_rgba(const PixelView& view) {
  assert(view.width > 0 && view.height > 0 && view.data != nullptr && view.layout == PixelLayout::Rgba);
  std::vector<std::uint8_t> out;
  VectorSink sink{out};
  if (!encode_parts(view, sink, true)) out.clear();
  return out;
}

std::string encode_png_string(const PixelView& view) {
  assert(view.width > 0 && view.height > 0 && view.data != nullptr);
  std::string out;
  StringSink sink{out};
  if (!encode_parts(view, sink)) out.clear();
  return out;
}

std::string encode_png_data_url(const PixelView& view, PngPacking packing) {
  assert(view.width > 0 && view.height > 0 && view.data != nullptr);
  std::string out;
  DataUrlSink sink{out, {}};
  if (!encode_parts(view, sink, false, packing)) return {};
  return out;
}

std::string png_data_url(std::string_view png_bytes) { return png_parts::data_url_of_pieces({png_bytes}); }

bool all_opaque(const PixelView& v) {
  if (v.layout == PixelLayout::Bgrx) return true;
  for (int y = 0; y < v.height; ++y) {
    const auto* row = v.data + static_cast<std::size_t>(y) * v.stride;
    for (int x = 0; x < v.width; ++x)
      if (row[x * 4 + 3] != 255) return false;
  }
  return true;
}

}  // namespace varnel
