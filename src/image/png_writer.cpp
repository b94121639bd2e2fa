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
#include <type_traits>
#include <thread>

#include "src/image/stripe_deflate.h"
#include "src/image/png_filter.h"
#include "src/image/png_parts.h"

namespace varnel {
namespace {

// Rows are filtered into this much scratch at a time before they go to deflate, so the filtered data stays in
// cache instead of taking a frame-sized buffer.
constexpr std::size_t kChunkBytes = 128 * 1024;
// Below this many rows per stripe the thread start costs more than it saves.
constexpr int kMinRowsPerStripe = 32;
// Several stripes per thread, taken in turn, so a thread that drew a costly stripe (a photo) holds up no other, and
// the PNG's first bytes are ready early for a reader that takes them as they come.
constexpr std::size_t kStripesPerThread = 4;

// One thread's compressor and scratch, kept between calls: fresh tables and freshly touched memory cost more than
// the compression of a stripe on these machines.
struct StripeWorker {
  StripeDeflater deflater;
  DeflatedBytes scratch;          // every byte written before it is read
  png_filter::PaddedRow rows[2];  // the row being filtered and the one above it
};

DeflatedBytes take_stripe_buffer(std::size_t capacity);

// One stripe as a whole IDAT chunk (its length, type, data and CRC); the compressed data ends on a byte boundary, so
// the stripes' data join into one stream.
struct Stripe {
  DeflatedBytes out;
  std::uint32_t adler = 1;
  std::size_t raw_size = 0;
};

// The image's row `y` in the PNG's own layout (RGB, or RGBA when `rgb` is false) into `row`.
void load_row(const PixelView& v, bool rgb, int y, png_filter::PaddedRow& row) {
  const std::uint8_t* src = v.data + static_cast<std::size_t>(y) * v.stride;
  if (rgb) {
    png_filter::pixels_to_rgb(src, v.width, v.layout == PixelLayout::Bgrx, row.data());
  } else {
    std::memcpy(row.data(), src, static_cast<std::size_t>(v.width) * 4);
  }
}

// Filters rows [y0, y1), each with the filter that suits it best, converting to RGB or RGBA on the way. The row
// above the first comes from the image (the filters see the pixels, not another stripe's output).
void filter_rows(StripeWorker& w, const PixelView& v, bool rgb, int y0, int y1, std::uint8_t* dst) {
  const unsigned bpp = rgb ? 3 : 4;
  const std::size_t n = static_cast<std::size_t>(v.width) * bpp;
  png_filter::PaddedRow* cur = &w.rows[0];
  png_filter::PaddedRow* prev = &w.rows[1];
  for (png_filter::PaddedRow* row : {cur, prev})
    if (row->size() != n) row->resize(n);
  if (y0 > 0) {
    load_row(v, rgb, y0 - 1, *prev);
  } else {
    std::memset(prev->data(), 0, n);
  }
  for (int y = y0; y < y1; ++y) {
    load_row(v, rgb, y, *cur);
    dst = png_filter::filter_row(cur->data(), prev->data(), n, bpp, dst);
    std::swap(cur, prev);
  }
}

StripeMode mode_of(PngPacking packing, const std::uint8_t* filtered, std::size_t size) {
  // Only a stripe that may be stored needs its zeros counted: matching and entropy coding cost the same.
  if (packing == PngPacking::Compress) return StripeMode::Deflate;
  const auto zeros = static_cast<std::size_t>(std::count(filtered, filtered + size, std::uint8_t{0}));
  return png_parts::stripe_mode(packing, zeros, size);
}

// The chunk's length, type and (in the first) the zlib header before the data, and its CRC after.
constexpr std::size_t kChunkHead = 8;

void close_chunk(DeflatedBytes& chunk, bool first) {
  const std::size_t data = chunk.size() - kChunkHead;
  const std::uint32_t crc = png_parts::seal_idat(chunk.data(), data, first);
  chunk.resize(chunk.size() + 4);
  png_parts::put_u32(chunk.data() + kChunkHead + data, crc);
}

bool compress_rows(StripeWorker& w, Stripe& stripe, const PixelView& v, bool rgb, int y0, int y1, bool last,
                   PngPacking packing) {
  const std::size_t row_bytes = static_cast<std::size_t>(v.width) * (rgb ? 3 : 4) + 1;
  if (last) {
    // The last stripe ends the stream, so it is filtered whole and compressed in one call (libdeflate).
    const std::size_t size = row_bytes * static_cast<std::size_t>(y1 - y0);
    if (w.scratch.size() < size) w.scratch.resize(size);
    filter_rows(w, v, rgb, y0, y1, w.scratch.data());
    stripe.adler = libdeflate_adler32(1, w.scratch.data(), size);
    stripe.raw_size = size;
    return w.deflater.compress(w.scratch.data(), size, true, mode_of(packing, w.scratch.data(), size), stripe.out);
  }
  const int rows_per_chunk = static_cast<int>(std::max<std::size_t>(1, kChunkBytes / row_bytes));
  if (w.scratch.size() < row_bytes * static_cast<std::size_t>(rows_per_chunk))
    w.scratch.resize(row_bytes * static_cast<std::size_t>(rows_per_chunk));
  for (int y = y0; y < y1; y += rows_per_chunk) {
    const int end = std::min(y1, y + rows_per_chunk);
    filter_rows(w, v, rgb, y, end, w.scratch.data());
    const std::size_t size = row_bytes * static_cast<std::size_t>(end - y);
    stripe.adler = libdeflate_adler32(stripe.adler, w.scratch.data(), size);
    stripe.raw_size += size;
    // The first chunk tells how the stripe is packed.
    if (y == y0 && !w.deflater.begin(mode_of(packing, w.scratch.data(), size))) return false;
    if (!w.deflater.add(w.scratch.data(), size, stripe.out)) return false;
  }
  return w.deflater.end(false, stripe.out);
}

// Compresses rows [y0, y1) into the stripe's IDAT chunk, in place between the chunk's head and its CRC; the stripe's
// buffer is one already used when there is one, with room for `capacity` bytes.
bool compress_stripe(StripeWorker& w, Stripe& stripe, std::size_t capacity, const PixelView& v, bool rgb, int y0,
                     int y1, bool first, bool last, PngPacking packing) {
  stripe.out = take_stripe_buffer(capacity);
  stripe.out.resize(kChunkHead + (first ? 2 : 0));
  stripe.adler = 1;
  stripe.raw_size = 0;
  if (!compress_rows(w, stripe, v, rgb, y0, y1, last, packing)) return false;
  close_chunk(stripe.out, first);
  return true;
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
    if (m_free.size() < png_parts::usable_cores()) m_free.push_back(std::move(w));
  }

 private:
  std::mutex m_mutex;
  std::vector<std::unique_ptr<StripeWorker>> m_free;
};

WorkerPool& worker_pool() {
  static WorkerPool pool;
  return pool;
}

// The last stripe has workers of its own: its whole rows' scratch and its compressor (another library's) would
// otherwise be allocated and faulted in afresh whenever another thread than last time draws it.
WorkerPool& last_stripe_workers() {
  static WorkerPool pool;
  return pool;
}

// The stripes' compressed buffers, kept for the next stripe and the next image: memory the compressor writes for the
// first time costs a page fault per 4 KiB, about as much as compressing into it. As many as one image has stripes,
// since a slow stripe holds back the ones after it; their pages hold about one PNG.
class BufferPool {
 public:
  // Empty, with room for `capacity` bytes.
  DeflatedBytes take(std::size_t capacity) {
    DeflatedBytes buffer;
    {
      std::lock_guard lock(m_mutex);
      // The smallest that holds `capacity`, else the largest: a buffer too small is moved to fresh memory, so one
      // that fits is taken whichever stripe gave it back (the last stripe of an image has fewer rows).
      const auto rank = [capacity](const DeflatedBytes& b) {
        const std::size_t room = b.capacity();
        return room >= capacity ? std::pair<bool, std::size_t>{false, room} : std::pair<bool, std::size_t>{true, ~room};
      };
      const auto best =
          std::min_element(m_free.begin(), m_free.end(),
                           [&](const DeflatedBytes& x, const DeflatedBytes& y) { return rank(x) < rank(y); });
      if (best != m_free.end()) {
        buffer = std::move(*best);
        m_free.erase(best);
      }
    }
    buffer.clear();
    buffer.reserve(capacity);
    return buffer;
  }
  void give_back(DeflatedBytes&& buffer) {
    std::lock_guard lock(m_mutex);
    if (buffer.capacity() > 0 && m_free.size() < kStripesPerThread * std::size_t{png_parts::usable_cores()})
      m_free.push_back(std::move(buffer));
    buffer = DeflatedBytes();
  }

 private:
  std::mutex m_mutex;
  std::vector<DeflatedBytes> m_free;
};

BufferPool& buffer_pool() {
  static BufferPool pool;
  return pool;
}

DeflatedBytes take_stripe_buffer(std::size_t capacity) { return buffer_pool().take(capacity); }

// The most bytes the IDAT chunk of a stripe of `rows` rows of `row_bytes` takes, whichever compressor writes it.
std::size_t stripe_capacity(std::size_t row_bytes, std::size_t rows) {
  const std::size_t raw = row_bytes * rows;
  return kChunkHead + 2 + raw + raw / 256 + 64 * 1024;
}

// Enough stripes for each thread to take several in turn.
int stripe_count(int height, unsigned threads) {
  return std::clamp(height / kMinRowsPerStripe, 1, static_cast<int>(threads * kStripesPerThread));
}

// Hands the stripes that are done to the sink in order, while the other threads go on compressing: whichever
// thread finishes the stripe that was missing writes it and those after it that are done.
template <class Emit>
class InOrder {
 public:
  InOrder(std::vector<Stripe>& parts, Emit& emit) : m_parts(parts), m_emit(emit), m_done(parts.size()) {}

  // False once the sink failed.
  bool done(std::size_t s) {
    m_done[s].store(true);
    for (;;) {
      std::unique_lock lock(m_mutex, std::try_to_lock);
      // The holder looks again, after it let go, for stripes done meanwhile.
      if (!lock.owns_lock()) return !m_failed;
      if (!flush()) return false;
      lock.unlock();
      const std::size_t next = m_next.load();
      if (next >= m_done.size() || !m_done[next].load()) return !m_failed;
    }
  }

  // What is left, once every thread is done.
  bool finish() {
    const std::lock_guard lock(m_mutex);
    return flush();
  }

 private:
  // Under m_mutex.
  bool flush() {
    if (m_failed) return false;
    std::size_t next = m_next.load();
    for (; next < m_done.size() && m_done[next].load(); ++next) {
      const DeflatedBytes& chunk = m_parts[next].out;
      if (!m_emit(chunk.data(), chunk.size())) {
        m_failed = true;
        return false;
      }
      // Copied by the sink, so its memory can take a later stripe.
      if constexpr (!Emit::kKeepsPieces) buffer_pool().give_back(std::move(m_parts[next].out));
      m_next.store(next + 1);
    }
    return true;
  }

  std::vector<Stripe>& m_parts;
  Emit& m_emit;
  std::vector<std::atomic<bool>> m_done;
  std::atomic<std::size_t> m_next{0};
  std::atomic<bool> m_failed{false};
  std::mutex m_mutex;
};

// The most bytes a PNG of `view` takes: every byte of its filtered rows (4 a pixel, 1 a row) stored, with room for
// the blocks' and chunks' own bytes.
std::size_t size_bound(const PixelView& view) {
  const std::size_t raw = static_cast<std::size_t>(view.height) * (1 + static_cast<std::size_t>(view.width) * 4);
  return raw + raw / 256 + 128 * 1024;
}

// Compresses the filtered image in parallel stripes and hands the pieces to `emit` in order as they are done: the
// signature and header at once, each stripe's IDAT chunk once it and those before it are compressed, and the
// Adler-32 (an IDAT of its own) and IEND last.
template <class Emit>
bool encode_parts(const PixelView& view, Emit&& emit, bool keep_alpha = false,
                  PngPacking packing = PngPacking::Compress) {
  if (view.data == nullptr || view.width <= 0 || view.height <= 0) return false;
  if (keep_alpha && view.layout != PixelLayout::Rgba) return false;
  const bool rgb = !keep_alpha && all_opaque(view);
  const unsigned cores = png_parts::usable_cores();
  const int stripes = stripe_count(view.height, cores);
  const unsigned threads = std::min(cores, static_cast<unsigned>(stripes));
  std::vector<Stripe> parts(static_cast<std::size_t>(stripes));
  // Whatever the sink still holds, and every stripe of a failed encoding, go back at the end.
  struct GiveBack {
    std::vector<Stripe>& parts;
    ~GiveBack() {
      for (Stripe& s : parts) buffer_pool().give_back(std::move(s.out));
    }
  } give_back{parts};
  const std::size_t row_bytes = static_cast<std::size_t>(view.width) * (rgb ? 3 : 4) + 1;
  // Stripes differ by a row at most; one capacity for all lets any buffer take any stripe.
  const std::size_t capacity = stripe_capacity(row_bytes, static_cast<std::size_t>(view.height / stripes + 1));

  emit.begin(size_bound(view));
  const auto head =
      png_parts::head(static_cast<std::uint32_t>(view.width), static_cast<std::uint32_t>(view.height), rgb ? 2 : 6);
  if (!emit(head.data(), head.size())) return false;
  InOrder<std::remove_reference_t<Emit>> ordered(parts, emit);
  std::atomic<int> next{0};
  std::atomic<bool> failed{false};
  auto work = [&] {
    auto w = worker_pool().take();
    for (int s = next.fetch_add(1); s < stripes && !failed; s = next.fetch_add(1)) {
      const int y0 = static_cast<int>(static_cast<long long>(view.height) * s / stripes);
      const int y1 = static_cast<int>(static_cast<long long>(view.height) * (s + 1) / stripes);
      const bool last = s == stripes - 1;
      std::unique_ptr<StripeWorker> last_worker = last ? last_stripe_workers().take() : nullptr;
      const bool compressed = compress_stripe(last ? *last_worker : *w, parts[static_cast<std::size_t>(s)], capacity,
                                              view, rgb, y0, y1, s == 0, last, packing);
      if (last_worker) last_stripe_workers().give_back(std::move(last_worker));
      if (!compressed || !ordered.done(static_cast<std::size_t>(s))) failed = true;
    }
    worker_pool().give_back(std::move(w));
  };
  png_parts::run_on_threads(threads, [&](unsigned) { work(); });
  if (failed || !ordered.finish()) return false;

  std::uint32_t adler = parts[0].adler;
  for (std::size_t s = 1; s < parts.size(); ++s)
    adler = static_cast<std::uint32_t>(adler32_combine(adler, parts[s].adler, static_cast<z_off_t>(parts[s].raw_size)));
  DeflatedBytes tail(kChunkHead + 4);
  png_parts::put_u32(tail.data() + kChunkHead, adler);
  close_chunk(tail, false);
  static constexpr std::array<std::uint8_t, 12> kIend{0, 0, 0, 0, 'I', 'E', 'N', 'D', 0xAE, 0x42, 0x60, 0x82};
  tail.insert(tail.end(), kIend.begin(), kIend.end());
  if (!emit(tail.data(), tail.size())) return false;
  emit.end();
  return true;
}

struct VectorSink {
  static constexpr bool kKeepsPieces = false;
  std::vector<std::uint8_t>& out;
  void begin(std::size_t total) {
    out.reserve(total);
    png_parts::advise_huge_pages(out.data(), out.capacity());
  }
  bool operator()(const std::uint8_t* p, std::size_t n) {
    out.insert(out.end(), p, p + n);
    return true;
  }
  void end() {}
};

// The same into a string, the form the clipboard keeps, so the PNG is written once and not copied again.
struct StringSink {
  static constexpr bool kKeepsPieces = false;
  std::string& out;
  void begin(std::size_t total) {
    out.reserve(total);
    png_parts::advise_huge_pages(out.data(), out.capacity());
  }
  bool operator()(const std::uint8_t* p, std::size_t n) {
    out.append(reinterpret_cast<const char*>(p), n);
    return true;
  }
  void end() {}
};

// The pieces as they come, written out as one data URL at the end, while they are all still there.
struct DataUrlSink {
  static constexpr bool kKeepsPieces = true;  // views of the stripes until end()
  std::string& out;
  std::vector<std::string_view> pieces;

  void begin(std::size_t) {}
  bool operator()(const std::uint8_t* p, std::size_t n) {
    pieces.emplace_back(reinterpret_cast<const char*>(p), n);
    return true;
  }
  void end() { out = png_parts::data_url_of_pieces(pieces); }
};

// The pieces as they come, to a caller's sink.
struct PieceSink {
  static constexpr bool kKeepsPieces = false;
  const PngPieceSink& sink;
  void begin(std::size_t) {}
  bool operator()(const std::uint8_t* p, std::size_t n) {
    return sink(std::string_view(reinterpret_cast<const char*>(p), n));
  }
  void end() {}
};

}  // namespace

bool encode_png_pieces(const PixelView& view, const PngPieceSink& sink) {
  assert(view.width > 0 && view.height > 0 && view.data != nullptr);
  PieceSink pieces{sink};
  return encode_parts(view, pieces);
}

std::size_t png_size_bound(const PixelView& view) { return size_bound(view); }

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
