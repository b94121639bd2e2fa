#include "src/capture/screen_png.h"

#include <libdeflate.h>
#include <sys/mman.h>
#include <zlib.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstring>
#include <mutex>
#include <optional>
#include <string_view>
#include <thread>

#include "native/screen_grab.h"
#include "src/image/stripe_deflate.h"
#include "src/image/png_parts.h"

namespace varnel {
namespace {

// Rows per strip: small enough that the threads share the work evenly and the buffers in flight stay small,
// large enough for deflate to find its runs.
constexpr std::int32_t kStripRows = 32;

// A whole chunk of `type` around `size` bytes of data; `fill` writes the data at the pointer it is given.
template <class Fill>
void write_chunk(std::vector<std::uint8_t>& out, const char* type, std::size_t size, Fill&& fill) {
  const std::size_t start = out.size();
  out.resize(start + 8 + size + 4);
  std::uint8_t* p = out.data() + start;
  png_parts::put_u32(p, static_cast<std::uint32_t>(size));
  std::memcpy(p + 4, type, 4);
  fill(p + 8);
  png_parts::put_u32(p + 8 + size, libdeflate_crc32(0, p + 4, size + 4));
}

// Faults in the pages of a buffer just allocated in one call: one trap per 4 KiB page costs more than filling it,
// most of all in a virtual machine.
void populate(std::uint8_t* data, std::size_t size) {
  constexpr std::uintptr_t kPage = 4096;
  const auto start = (reinterpret_cast<std::uintptr_t>(data) + kPage - 1) & ~(kPage - 1);
  const auto end = (reinterpret_cast<std::uintptr_t>(data) + size) & ~(kPage - 1);
  if (end > start) (void)madvise(reinterpret_cast<void*>(start), end - start, MADV_POPULATE_WRITE);  // a hint
}

// One thread's buffers and compressor, reused for every strip it takes.
struct Worker {
  StripeDeflater deflater;
  DeflatedBytes filtered;

  void ready_filtered(std::size_t size) {
    const bool fresh = filtered.capacity() < size;
    filtered.resize(size);
    if (fresh) populate(filtered.data(), size);
  }
};

struct Strip {
  DeflatedBytes idat;  // a whole IDAT chunk
  std::uint32_t adler = 1;
  std::size_t filtered_size = 0;
};

// BGRX rows to RGB rows with the SUB filter in front of each; answers how many filtered bytes are zero.
std::size_t filter_rows(const std::uint8_t* raw, std::size_t stride, std::int32_t width, std::int32_t rows,
                        std::uint8_t* out) {
  std::size_t zeros = 0;
  for (std::int32_t r = 0; r < rows; ++r) {
    *out++ = 1;  // SUB
    out = png_parts::sub_filter_to_rgb<2, 0, true>(raw + static_cast<std::size_t>(r) * stride, width, out, &zeros);
  }
  return zeros;
}

// The strip's IDAT chunk is compressed in place, between its header and its CRC: no copy, and no zeroing of
// memory the compressor then writes.
bool compress_strip(Worker& w, Strip& strip, bool first, bool last, std::size_t zeros, PngPacking packing) {
  strip.adler = libdeflate_adler32(1, w.filtered.data(), strip.filtered_size);
  const std::size_t header = 8 + (first ? 2 : 0);
  // Room for the most the compressors ask for (stored blocks of all of it, a margin, the CRC) from the start, so a
  // reused buffer is never moved to fresh memory part way.
  const std::size_t most = header + strip.filtered_size + strip.filtered_size / 1024 + 8192;
  if (strip.idat.capacity() < most) {
    strip.idat.reserve(most);
    populate(strip.idat.data(), (strip.filtered_size / 2));  // about what a strip compresses to
  }
  strip.idat.resize(header);
  // Each strip is a piece of its own that ends on a byte boundary, so the strips' streams join into one.
  if (!w.deflater.compress(w.filtered.data(), strip.filtered_size, last,
                           png_parts::stripe_mode(packing, zeros, strip.filtered_size), strip.idat))
    return false;
  const std::size_t data = strip.idat.size() - 8;
  const std::uint32_t crc = png_parts::seal_idat(strip.idat.data(), data, first);
  strip.idat.resize(strip.idat.size() + 4);
  png_parts::put_u32(strip.idat.data() + 8 + data, crc);
  return true;
}

std::string_view as_view(const auto& bytes) { return {reinterpret_cast<const char*>(bytes.data()), bytes.size()}; }

unsigned thread_count(std::size_t jobs) {
  return static_cast<unsigned>(std::min<std::size_t>(png_parts::usable_cores(), jobs));
}

// Hands the strips that are done, in order, to the sink; one thread at a time does it, while the others go on
// compressing, so writing the file overlaps the compression.
class OrderedSink {
 public:
  OrderedSink(std::vector<Strip>& strips, const PngSink& sink, std::vector<std::uint8_t> head)
      : m_strips(strips), m_sink(sink), m_head(std::move(head)), m_done(strips.size()) {}

  // False once the sink failed.
  bool strip_done(std::size_t s) {
    m_done[s].store(true);
    std::unique_lock lock(m_mutex, std::try_to_lock);
    // Another thread is writing; it looks again for strips that are done before it lets go.
    while (lock.owns_lock()) {
      if (!flush_ready()) return false;
      lock.unlock();
      if (!ready_to_flush() || !lock.try_lock()) break;
    }
    return !m_failed.load();
  }

  // A buffer of a strip already written, when there is one: its pages are in place, where fresh memory for every
  // strip would cost a page fault per 4 KiB, more than compressing it.
  DeflatedBytes spare_buffer() {
    const std::lock_guard spare(m_spare_mutex);
    if (m_spare.empty()) return {};
    DeflatedBytes buffer = std::move(m_spare.back());
    m_spare.pop_back();
    return buffer;
  }

  // The strips left, after every thread has finished; false when the sink failed.
  bool finish() {
    std::lock_guard lock(m_mutex);
    return flush_ready() && !m_failed.load();
  }

 private:
  bool ready_to_flush() const {
    const std::size_t next = m_next.load();
    return next < m_done.size() && m_done[next].load();
  }

  // Under m_mutex.
  bool flush_ready() {
    if (m_failed) return false;
    std::vector<std::string_view> parts;
    if (!m_head.empty()) parts.push_back(as_view(m_head));
    std::size_t next = m_next.load();
    const std::size_t first = next;
    while (next < m_done.size() && m_done[next].load()) {
      parts.push_back(as_view(m_strips[next].idat));
      ++next;
    }
    if (parts.empty()) return true;
    if (!m_sink(parts)) {
      m_failed = true;
      return false;
    }
    m_head.clear();
    {
      const std::lock_guard spare(m_spare_mutex);
      for (std::size_t s = first; s < next; ++s) {
        m_spare.push_back(std::move(m_strips[s].idat));
        m_spare.back().clear();
        m_strips[s].idat = DeflatedBytes();
      }
    }
    m_next.store(next);
    return true;
  }

  std::vector<Strip>& m_strips;
  const PngSink& m_sink;
  std::vector<std::uint8_t> m_head;
  std::vector<std::atomic<bool>> m_done;
  std::atomic<std::size_t> m_next{0};
  std::atomic<bool> m_failed{false};
  std::mutex m_mutex;
  std::mutex m_spare_mutex;
  std::vector<DeflatedBytes> m_spare;
};

}  // namespace

// The signature and IHDR go to the sink with the first strips, the strips in order as soon as they and those
// before them are done (their memory then serves later strips), and the closing IDAT (the Adler-32) and IEND last.
Status grab_screen_png_to(std::int32_t x, std::int32_t y, std::int32_t width, std::int32_t height, const PngSink& sink,
                          PngPacking packing) {
  if (width < 1 || height < 1) return fail("empty region");
  const std::int32_t strips = (height + kStripRows - 1) / kStripRows;
  std::vector<Strip> pieces(static_cast<std::size_t>(strips));
  const auto head = png_parts::head(static_cast<std::uint32_t>(width), static_cast<std::uint32_t>(height), 2);
  OrderedSink ordered(pieces, sink, std::vector<std::uint8_t>(head.begin(), head.end()));
  std::atomic<std::int32_t> next{0};
  std::atomic<bool> failed{false};
  std::atomic<bool> sink_failed{false};

  // The server writes the strips on the grabber's thread into a few slots it reuses; each of our threads takes
  // the next strip, filters it out of its slot (which then takes another strip) and compresses it.
  const bool read =
      native::ScreenGrabber::shared().grab_strips(x, y, width, height, kStripRows, [&](native::StripSlots& slots) {
        png_parts::run_on_threads(thread_count(static_cast<std::size_t>(strips)), [&](unsigned) {
          Worker w;
          const std::size_t filtered_row = 1 + static_cast<std::size_t>(width) * 3;
          while (!failed) {
            const std::int32_t s = next.fetch_add(1);
            if (s >= strips) return;
            const std::optional<native::GrabbedPixels> pixels = slots.wait(s);
            if (!pixels) {
              failed = true;
              return;
            }
            Strip& strip = pieces[static_cast<std::size_t>(s)];
            strip.idat = ordered.spare_buffer();
            strip.filtered_size = filtered_row * static_cast<std::size_t>(pixels->height);
            w.ready_filtered(strip.filtered_size);
            const std::size_t zeros =
                filter_rows(pixels->data, pixels->stride, width, pixels->height, w.filtered.data());
            slots.release(s);
            if (!compress_strip(w, strip, s == 0, s == strips - 1, zeros, packing)) failed = true;
            if (!failed && !ordered.strip_done(static_cast<std::size_t>(s))) {
              sink_failed = true;
              failed = true;
            }
          }
        });
      });
  if (!read) failed = true;
  if (!failed && !ordered.finish()) sink_failed = true;
  if (sink_failed) return fail("the PNG could not be written");
  if (failed) return fail("the screen could not be read or compressed");

  uLong adler = 1;
  for (const Strip& s : pieces) adler = adler32_combine(adler, s.adler, static_cast<z_off_t>(s.filtered_size));
  std::vector<std::uint8_t> tail;
  write_chunk(tail, "IDAT", 4, [&](std::uint8_t* p) { png_parts::put_u32(p, static_cast<std::uint32_t>(adler)); });
  write_chunk(tail, "IEND", 0, [](std::uint8_t*) {});
  const std::string_view last[] = {as_view(tail)};
  if (!sink(last)) return fail("the PNG could not be written");
  return ok();
}

std::string png_data_url_of_pieces(const std::vector<std::string_view>& pieces) {
  return png_parts::data_url_of_pieces(pieces);
}

}  // namespace varnel
