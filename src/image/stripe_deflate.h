#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

struct libdeflate_compressor;
struct z_stream_s;
struct isal_zstream;

namespace varnel {

// Leaves new elements uninitialised, so growing a buffer that a compressor then writes into touches no memory.
template <class T>
struct UninitialisedAllocator : std::allocator<T> {
  template <class U>
  struct rebind {
    using other = UninitialisedAllocator<U>;
  };
  UninitialisedAllocator() = default;
  template <class U>
  UninitialisedAllocator(const UninitialisedAllocator<U>&) noexcept {}  // NOLINT: converting like std::allocator
  template <class U>
  void construct(U* p) noexcept {
    ::new (static_cast<void*>(p)) U;
  }
  template <class U, class... Args>
  void construct(U* p, Args&&... args) {
    ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
  }
};

// Compressed bytes.
using DeflatedBytes = std::vector<std::uint8_t, UninitialisedAllocator<std::uint8_t>>;

// How the bytes of one stripe are packed.
enum class StripeMode {
  Deflate,   // ISA-L's fastest matching level (level 1)
  Literals,  // the same: ISA-L's level 1 codes photos, where matches are rare, as fast as an entropy code alone
  Store,     // stored blocks: the bytes as they are
};

// Compresses the stripes of one raw deflate stream, each on its own: no match reaches back into an earlier stripe,
// and every stripe but the last ends on a byte boundary with a sync flush (an empty stored block), so stripes
// compressed by different threads, put one after another, form one valid stream; the last stripe ends the stream.
// The Adler-32 of a zlib stream is the caller's (adler32_combine of the stripes' sums).
// One thread at a time per object; keep one per thread to reuse its state.
class StripeDeflater {
 public:
  StripeDeflater();
  ~StripeDeflater();
  StripeDeflater(const StripeDeflater&) = delete;
  StripeDeflater& operator=(const StripeDeflater&) = delete;

  // A stripe given in parts, each appended to `out` as it is compressed: begin, add as often as needed, end.
  // False only when the compressor fails (out of memory); `out` then holds no usable stripe.
  bool begin(StripeMode mode);
  bool add(const std::uint8_t* in, std::size_t size, DeflatedBytes& out);
  bool end(bool last, DeflatedBytes& out);

  // A whole stripe in one call, appended to `out`. Stored stripes are written by zlib, or libdeflate for a last one
  // (which can only end a stream); the others by ISA-L, several times faster than zlib's fastest level for about
  // the same bytes.
  bool compress(const std::uint8_t* in, std::size_t size, bool last, StripeMode mode, DeflatedBytes& out);

 private:
  bool run(const std::uint8_t* in, std::size_t size, int flush, DeflatedBytes& out);
  bool run_isal(const std::uint8_t* in, std::size_t size, int flush, bool last, DeflatedBytes& out);
  libdeflate_compressor* stored_compressor();

  struct Isal;
  std::unique_ptr<Isal> m_isal;  // the stream and its level's buffer, made on first use
  bool m_in_isal = false;        // the stripe begun goes to ISA-L

  z_stream_s* m_zs = nullptr;
  bool m_zs_ready = false;
  StripeMode m_zs_mode = StripeMode::Deflate;
  libdeflate_compressor* m_stored = nullptr;  // level 0
};

}  // namespace varnel
