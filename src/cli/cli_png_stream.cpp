/*
 * Captures a screen region and builds a complete PNG in memory, compressing it in horizontal
 * strips on several threads. Workers draw strip numbers from a shared counter, and each grabs its
 * rows, filters them and deflates them into a separate IDAT chunk. After all workers have been
 * joined, the chunks are appended in strip order and together form one zlib stream, closed by a
 * checksum combined from the strips. A failure in one worker sets a shared flag that keeps the
 * others from taking more strips and fails the whole call.
 */
#include "src/cli/cli_png_stream.h"

#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <string>
#include <thread>

#include "native/screen_grab.h"

namespace varnel::cli {
namespace {

// Rows per strip: small enough that the buffers in flight stay a few MB, large enough for deflate to find runs.
constexpr std::int32_t kStripRows = 32;

// PNG stores integers with the highest byte first: 1920 becomes 00 00 07 80.
void put_u32(std::vector<std::uint8_t>& out, std::uint32_t v) {
    out.push_back(static_cast<std::uint8_t>(v >> 24));
    out.push_back(static_cast<std::uint8_t>(v >> 16));
    out.push_back(static_cast<std::uint8_t>(v >> 8));
    out.push_back(static_cast<std::uint8_t>(v));
}

// Appends a chunk whose data is already at out[data_at...]: the caller reserved 8 bytes before it.
void close_chunk(std::vector<std::uint8_t>& out, std::size_t start) {
    // The length field counts the data only, without the 4 length and 4 type bytes. For IHDR, 21
    // bytes so far give 13.
    const std::size_t length = out.size() - start - 8;
    for (int i = 0; i < 4; ++i) {
        out[start + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(length >> (24 - 8 * i));
    }
    // The checksum covers the type and the data but not the length field, hence the offset of 4
    // and the 4 extra bytes.
    const uLong crc = crc32_z(0, out.data() + start + 4, length + 4);
    put_u32(out, static_cast<std::uint32_t>(crc));
}

// Leaves four zero bytes for the length, which close_chunk fills in. The result is an index and
// not a pointer, because appending data may move the vector's memory.
std::size_t open_chunk(std::vector<std::uint8_t>& out, const char* type) {
    const std::size_t start = out.size();
    out.insert(out.end(), 4, 0);
    out.insert(out.end(), type, type + 4);
    return start;
}

// One worker's buffers and compressor, reused for every strip it takes.
struct Worker {
    z_stream zs{};
    bool ready = false;
    std::vector<std::uint8_t> raw;
    std::vector<std::uint8_t> filtered;
    std::vector<std::uint8_t> scratch;

    Worker() = default;
    // The stream owns its compressor state through a pointer, so a copied worker would release the
    // same state twice.
    Worker(const Worker&) = delete;
    Worker& operator=(const Worker&) = delete;
    ~Worker() {
        if (ready) deflateEnd(&zs);
    }
    bool reset() {
        if (ready) return deflateReset(&zs) == Z_OK;
        // Negative window bits select raw deflate without header or checksum. The strips are
        // pieces of one stream, so both are added by hand. Later strips only reset the state and
        // keep its memory.
        ready = deflateInit2(&zs, 1, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) == Z_OK;
        return ready;
    }
};

struct Strip {
    std::vector<std::uint8_t> idat;  // a whole IDAT chunk
    uLong adler = 1;
    std::size_t filtered_size = 0;
    bool ok = false;
};

// BGRX rows to RGB rows with the SUB filter in front of each; answers how many filtered bytes are zero.
std::size_t filter_rows(const std::uint8_t* raw, std::size_t stride, std::int32_t width, std::int32_t rows,
                        std::uint8_t* out) {
    std::size_t zeros = 0;
    for (std::int32_t r = 0; r < rows; ++r) {
        const std::uint8_t* in = raw + static_cast<std::size_t>(r) * stride;
        *out++ = 1;
        // Each row starts again from zero, so its first pixel is stored unchanged after the filter
        // byte 1. Differences wrap modulo 256: 10 after 250 gives 16, and the decoder's addition
        // wraps back to 10.
        std::uint8_t pr = 0, pg = 0, pb = 0;
        for (std::int32_t x = 0; x < width; ++x, in += 4) {
            const std::uint8_t cr = in[2], cg = in[1], cb = in[0];
            const std::uint8_t dr = static_cast<std::uint8_t>(cr - pr);
            const std::uint8_t dg = static_cast<std::uint8_t>(cg - pg);
            const std::uint8_t db = static_cast<std::uint8_t>(cb - pb);
            // Counts colour bytes only, not the filter byte; compress_strip chooses its strategy
            // from this number.
            zeros += static_cast<std::size_t>(dr == 0) + (dg == 0) + (db == 0);
            *out++ = dr;
            *out++ = dg;
            *out++ = db;
            pr = cr;
            pg = cg;
            pb = cb;
        }
    }
    return zeros;
}

// Photo-like strips (few flat runs) compress as well and twice as fast with run-length matching only; text and
// flat surfaces keep the full matcher, which finds the repeated glyphs.
bool compress_strip(Worker& w, Strip& strip, bool first, bool last, std::size_t zeros) {
    if (!w.reset()) return false;
    // Fewer than a quarter zeros selects run-length matching. A strip of 100 by 32 pixels has 9632
    // filtered bytes, so 2407 zeros select it and 2408 do not.
    const int strategy = zeros * 4 < strip.filtered_size ? Z_RLE : Z_DEFAULT_STRATEGY;
    // Set for each strip, because a reset compressor keeps the strategy of the strip before.
    if (deflateParams(&w.zs, 1, strategy) != Z_OK) return false;
    // Taken over the filtered bytes before compression, as the zlib checksum requires, and
    // starting from 1 so that the strips can be combined later.
    strip.adler = adler32_z(1, w.filtered.data(), strip.filtered_size);
    // Deflate into the worker's scratch, touched once per worker, and keep only the compressed bytes.
    const std::size_t bound = deflateBound(&w.zs, strip.filtered_size) + 64;
    if (w.scratch.size() < bound) w.scratch.resize(bound);
    w.zs.next_in = w.filtered.data();
    w.zs.avail_in = static_cast<uInt>(strip.filtered_size);
    w.zs.next_out = w.scratch.data();
    w.zs.avail_out = static_cast<uInt>(w.scratch.size());
    // A sync flush ends on a byte boundary without a final block, so the next strip's bytes can
    // follow directly; only the last strip finishes the stream. Each strip starts with an empty
    // window and therefore never refers back to another.
    const int rc = deflate(&w.zs, last ? Z_FINISH : Z_SYNC_FLUSH);
    // Input left over or an unexpected return code means the output is incomplete, and the strip
    // fails.
    if (w.zs.avail_in != 0 || (last ? rc != Z_STREAM_END : rc != Z_OK)) return false;
    const std::size_t produced = w.scratch.size() - w.zs.avail_out;
    std::vector<std::uint8_t>& out = strip.idat;
    out.clear();
    // Beyond the data a chunk needs at most 14 bytes: 8 in front, 2 of zlib header and 4 of
    // checksum.
    out.reserve(produced + 16);
    const std::size_t start = open_chunk(out, "IDAT");
    // The two-byte zlib header belongs once at the start of the joined stream, so only the first
    // strip carries it.
    if (first) {
        out.push_back(0x78);
        out.push_back(0x01);
    }
    out.insert(out.end(), w.scratch.data(), w.scratch.data() + produced);
    close_chunk(out, start);
    return true;
}

}  // namespace

Result<std::vector<std::uint8_t>> grab_png(std::int32_t x, std::int32_t y, std::int32_t width,
                                           std::int32_t height) {
    if (width < 1 || height < 1) return fail("empty region");
    // Rounds up, so a height of 100 gives 4 strips: three of 32 rows and one of 4.
    const std::int32_t strips = (height + kStripRows - 1) / kStripRows;
    // hardware_concurrency may answer 0 when the count is unknown; the clamp turns that into 1.
    const unsigned threads = std::clamp<unsigned>(std::thread::hardware_concurrency(), 1, 8);
    const unsigned workers = std::min<unsigned>(threads, static_cast<unsigned>(strips));
    // Sized before the threads start and not resized afterwards, so each worker can fill its own
    // element without a lock.
    std::vector<Strip> results(static_cast<std::size_t>(strips));
    std::atomic<std::int32_t> next{0};
    std::atomic<bool> failed{false};

    auto work = [&] {
        Worker w;
        const std::size_t filtered_row = 1 + static_cast<std::size_t>(width) * 3;
        while (!failed) {
            // The atomic increment gives each strip to exactly one worker. The counter may run
            // past the end, which is how a worker learns that nothing is left.
            const std::int32_t s = next.fetch_add(1);
            if (s >= strips) return;
            const std::int32_t top = s * kStripRows;
            const std::int32_t rows = std::min(kStripRows, height - top);
            // The grabber serialises grabs: copy the strip out and let the next worker's grab begin at once.
            std::size_t stride = 0;
            const bool grabbed = native::ScreenGrabber::shared().grab(
                x, y + top, width, rows, [&](const native::GrabbedPixels& px) {
                    // Any row padding is copied along, so the stride must be kept for filter_rows,
                    // which uses it to find each row.
                    stride = px.stride;
                    w.raw.resize(px.stride * static_cast<std::size_t>(px.height));
                    std::memcpy(w.raw.data(), px.data, w.raw.size());
                });
            Strip& strip = results[static_cast<std::size_t>(s)];
            strip.filtered_size = filtered_row * static_cast<std::size_t>(rows);
            w.filtered.resize(strip.filtered_size);
            if (!grabbed) {
                failed = true;
                return;
            }
            const std::size_t zeros = filter_rows(w.raw.data(), stride, width, rows, w.filtered.data());
            strip.ok = compress_strip(w, strip, s == 0, s == strips - 1, zeros);
            if (!strip.ok) failed = true;
        }
    };
    std::vector<std::jthread> pool;
    // Starts at 1 because the calling thread works as well.
    for (unsigned i = 1; i < workers; ++i) pool.emplace_back(work);
    work();
    // Destroying the jthreads joins them. Until then `failed` and the results may still change, so
    // neither is read earlier.
    pool.clear();
    if (failed) return fail("the screen could not be read or compressed");

    // Signature 8, IHDR 25, checksum chunk 16 and IEND 12, with 12 to spare. This only reserves
    // memory, so it need not be exact.
    std::size_t total = 8 + 25 + 12 + 16 + 12;
    for (const Strip& s : results) total += s.idat.size();
    std::vector<std::uint8_t> png;
    png.reserve(total);
    static constexpr std::uint8_t kSignature[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
    png.insert(png.end(), std::begin(kSignature), std::end(kSignature));
    std::size_t chunk = open_chunk(png, "IHDR");
    put_u32(png, static_cast<std::uint32_t>(width));
    put_u32(png, static_cast<std::uint32_t>(height));
    // 8 bits per channel and colour type 2, which is RGB without alpha, matching the three bytes
    // per pixel from filter_rows; the zeros are the standard compression, filter and no
    // interlacing.
    png.insert(png.end(), {8, 2, 0, 0, 0});
    close_chunk(png, chunk);
    uLong adler = 1;
    for (const Strip& s : results) {
        png.insert(png.end(), s.idat.begin(), s.idat.end());
        // Combining depends on order and on each strip's uncompressed length, so this must follow
        // the same sequence as the chunks.
        adler = adler32_combine(adler, s.adler, static_cast<z_off_t>(s.filtered_size));
    }
    // A decoder reads consecutive IDAT chunks as one stream, so the four checksum bytes may have
    // their own chunk, as long as no other chunk type comes between.
    chunk = open_chunk(png, "IDAT");
    put_u32(png, static_cast<std::uint32_t>(adler));
    close_chunk(png, chunk);
    chunk = open_chunk(png, "IEND");
    close_chunk(png, chunk);
    return png;
}

}  // namespace varnel::cli
