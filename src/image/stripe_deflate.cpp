#include "src/image/stripe_deflate.h"

#include <isa-l/igzip_lib.h>
#include <libdeflate.h>
#include <zlib.h>

#include <algorithm>
#include <limits>
#include <vector>

namespace varnel {
namespace {

int level_of(StripeMode mode) { return mode == StripeMode::Store ? 0 : 1; }
int strategy_of(StripeMode mode) { return mode == StripeMode::Literals ? Z_HUFFMAN_ONLY : Z_DEFAULT_STRATEGY; }

}  // namespace

struct StripeDeflater::Isal {
  isal_zstream zs{};
  std::vector<std::uint8_t> level_buffer = std::vector<std::uint8_t>(ISAL_DEF_LVL1_DEFAULT);
};

StripeDeflater::StripeDeflater() : m_zs(new z_stream{}) {}

StripeDeflater::~StripeDeflater() {
  if (m_zs_ready) deflateEnd(m_zs);
  delete m_zs;
  if (m_stored != nullptr) libdeflate_free_compressor(m_stored);
}

bool StripeDeflater::begin(StripeMode mode) {
  m_in_isal = mode != StripeMode::Store;
  if (m_in_isal) {
    if (!m_isal) {
      m_isal = std::make_unique<Isal>();
      isal_deflate_init(&m_isal->zs);
    } else {
      isal_deflate_reset(&m_isal->zs);
    }
    isal_zstream& zs = m_isal->zs;
    zs.gzip_flag = IGZIP_DEFLATE;  // raw deflate: the zlib header and trailer are written once, around all stripes
    zs.level = 1;
    zs.level_buf = m_isal->level_buffer.data();
    zs.level_buf_size = static_cast<std::uint32_t>(m_isal->level_buffer.size());
    zs.end_of_stream = 0;
    zs.flush = NO_FLUSH;
    return true;
  }
  if (!m_zs_ready) {
    // Raw deflate (negative window bits): the zlib header and trailer are written once, around all stripes.
    if (deflateInit2(m_zs, level_of(mode), Z_DEFLATED, -15, 8, strategy_of(mode)) != Z_OK) return false;
    m_zs_ready = true;
    m_zs_mode = mode;
    return true;
  }
  if (deflateReset(m_zs) != Z_OK) return false;
  // Right after a reset no input is pending, so the change of level costs nothing.
  if (mode != m_zs_mode) {
    if (deflateParams(m_zs, level_of(mode), strategy_of(mode)) != Z_OK) return false;
    m_zs_mode = mode;
  }
  return true;
}

bool StripeDeflater::run(const std::uint8_t* in, std::size_t size, int flush, DeflatedBytes& out) {
  if (size > std::numeric_limits<uInt>::max()) return false;  // zlib counts in 32 bits; stripes are far smaller
  m_zs->next_in = const_cast<Bytef*>(in);
  m_zs->avail_in = static_cast<uInt>(size);
  std::size_t written = out.size();
  for (;;) {
    // Room for what is left as stored blocks plus a margin; zlib is called again when that is not enough.
    const std::size_t room = std::size_t{m_zs->avail_in} + m_zs->avail_in / 4096 * 5 + 4096;
    if (out.size() - written < room) out.resize(written + room);
    m_zs->next_out = out.data() + written;
    m_zs->avail_out = static_cast<uInt>(std::min<std::size_t>(out.size() - written, std::numeric_limits<uInt>::max()));
    const uInt avail_out = m_zs->avail_out;
    const int rc = deflate(m_zs, flush);
    written += avail_out - m_zs->avail_out;
    if (rc == Z_STREAM_END) break;
    if (rc != Z_OK && rc != Z_BUF_ERROR) {
      out.resize(written);
      return false;
    }
    // Without Z_FINISH, zlib is done once it took every byte and, for a flush, left output room unused.
    if (flush != Z_FINISH && m_zs->avail_in == 0 && (flush == Z_NO_FLUSH || m_zs->avail_out != 0)) break;
    if (rc == Z_BUF_ERROR && m_zs->avail_out != 0) {  // no progress possible
      out.resize(written);
      return false;
    }
  }
  out.resize(written);
  return true;
}

bool StripeDeflater::run_isal(const std::uint8_t* in, std::size_t size, int flush, bool last, DeflatedBytes& out) {
  if (size > std::numeric_limits<std::uint32_t>::max()) return false;  // 32-bit counts; stripes are far smaller
  isal_zstream& zs = m_isal->zs;
  zs.next_in = const_cast<std::uint8_t*>(in);
  zs.avail_in = static_cast<std::uint32_t>(size);
  zs.flush = static_cast<std::uint16_t>(flush);
  zs.end_of_stream = last ? 1 : 0;
  std::size_t written = out.size();
  for (;;) {
    // Room for what is left as stored blocks plus a margin; called again when that is not enough.
    const std::size_t room = std::size_t{zs.avail_in} + zs.avail_in / 4096 * 5 + 4096;
    if (out.size() - written < room) out.resize(written + room);
    zs.next_out = out.data() + written;
    zs.avail_out = static_cast<std::uint32_t>(
        std::min<std::size_t>(out.size() - written, std::numeric_limits<std::uint32_t>::max()));
    const std::uint32_t avail_out = zs.avail_out;
    const int rc = isal_deflate(&zs);
    written += avail_out - zs.avail_out;
    if (rc != COMP_OK) {
      out.resize(written);
      return false;
    }
    // Done once every byte is taken and, for a flush or the end, written out: ISA-L returns early only when the
    // output is full.
    if (zs.avail_in == 0) {
      if (last ? zs.internal_state.state == ZSTATE_END : (flush == NO_FLUSH || zs.avail_out != 0)) break;
    }
  }
  out.resize(written);
  return true;
}

bool StripeDeflater::add(const std::uint8_t* in, std::size_t size, DeflatedBytes& out) {
  if (size == 0) return true;
  if (m_in_isal) return run_isal(in, size, NO_FLUSH, false, out);
  return run(in, size, Z_NO_FLUSH, out);
}

bool StripeDeflater::end(bool last, DeflatedBytes& out) {
  if (m_in_isal) return run_isal(nullptr, 0, SYNC_FLUSH, last, out);
  return run(nullptr, 0, last ? Z_FINISH : Z_SYNC_FLUSH, out);
}

libdeflate_compressor* StripeDeflater::stored_compressor() {
  if (m_stored == nullptr) m_stored = libdeflate_alloc_compressor(0);
  return m_stored;
}

bool StripeDeflater::compress(const std::uint8_t* in, std::size_t size, bool last, StripeMode mode,
                              DeflatedBytes& out) {
  if (mode != StripeMode::Store) return begin(mode) && run_isal(in, size, SYNC_FLUSH, last, out);
  if (last) {
    if (libdeflate_compressor* c = stored_compressor()) {
      const std::size_t at = out.size();
      const std::size_t bound = libdeflate_deflate_compress_bound(c, size);
      out.resize(at + bound);
      const std::size_t n = libdeflate_deflate_compress(c, in, size, out.data() + at, bound);
      if (n != 0) {
        out.resize(at + n);
        return true;
      }
      out.resize(at);
    }
    // No compressor (out of memory) or no output within the bound: zlib does it instead.
  }
  return begin(mode) && add(in, size, out) && end(last, out);
}

}  // namespace varnel
