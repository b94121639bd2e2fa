#include "src/image/stripe_deflate.h"

#include <libdeflate.h>
#include <zlib.h>

#include <algorithm>
#include <limits>

namespace varnel {
namespace {

int level_of(StripeMode mode) { return mode == StripeMode::Store ? 0 : 1; }
int strategy_of(StripeMode mode) { return mode == StripeMode::Literals ? Z_HUFFMAN_ONLY : Z_DEFAULT_STRATEGY; }

}  // namespace

StripeDeflater::StripeDeflater() : m_zs(new z_stream{}) {}

StripeDeflater::~StripeDeflater() {
  if (m_zs_ready) deflateEnd(m_zs);
  delete m_zs;
  if (m_fast != nullptr) libdeflate_free_compressor(m_fast);
  if (m_stored != nullptr) libdeflate_free_compressor(m_stored);
}

bool StripeDeflater::begin(StripeMode mode) {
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

bool StripeDeflater::add(const std::uint8_t* in, std::size_t size, DeflatedBytes& out) {
  if (size == 0) return true;
  return run(in, size, Z_NO_FLUSH, out);
}

bool StripeDeflater::end(bool last, DeflatedBytes& out) { return run(nullptr, 0, last ? Z_FINISH : Z_SYNC_FLUSH, out); }

libdeflate_compressor* StripeDeflater::whole_compressor(StripeMode mode) {
  libdeflate_compressor*& c = mode == StripeMode::Store ? m_stored : m_fast;
  if (c == nullptr) c = libdeflate_alloc_compressor(level_of(mode));
  return c;
}

bool StripeDeflater::compress(const std::uint8_t* in, std::size_t size, bool last, StripeMode mode,
                              DeflatedBytes& out) {
  if (last) {
    if (libdeflate_compressor* c = whole_compressor(mode)) {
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
