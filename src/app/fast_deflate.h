#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace varnel {

// A raw deflate compressor for filtered image rows, about twice as fast as zlib's fastest level at the same size
// on screen content: one hash probe per position for matches of 4 bytes or more, a dynamic Huffman code per block
// of symbols, and a stored block where that is smaller. Each call compresses one piece of a stream on its own (no
// match reaches into an earlier piece), so pieces compressed by different threads join into one stream.
// One thread at a time per object; keep one per thread to reuse its tables.
class StripDeflater {
 public:
  StripDeflater();

  // Compresses `size` bytes at `in` into `out` (grown as needed; its size is not the result) and answers how many
  // bytes it wrote. A piece that is not the last ends on a byte boundary with an empty stored block, as after
  // zlib's Z_SYNC_FLUSH; the last ends the stream.
  std::size_t compress(const std::uint8_t* in, std::size_t size, bool last, std::vector<std::uint8_t>& out);
  // The same, with the bytes stored as they are (stored blocks).
  static std::size_t store(const std::uint8_t* in, std::size_t size, bool last, std::vector<std::uint8_t>& out);

 private:
  class BitWriter;
  void flush_block(BitWriter& w, const std::uint8_t* block, std::size_t block_bytes);

  std::vector<std::uint32_t> m_table;  // position + 1 of the last 4 bytes with each hash; 0 for none
  std::vector<std::uint32_t> m_symbols;
  std::array<std::uint32_t, 286> m_literal_freq{};
  std::array<std::uint32_t, 30> m_distance_freq{};
};

}  // namespace varnel
