#include "src/app/fast_deflate.h"

#include <algorithm>
#include <cstring>

namespace varnel {
namespace {

constexpr std::size_t kWindow = 32768;
constexpr int kHashBits = 15;
constexpr std::size_t kMaxMatch = 258;
// Symbols per block: a new code every so often follows the content (text, then a photo) without a costly header.
constexpr std::size_t kBlockSymbols = std::size_t{1} << 15;

constexpr std::array<std::uint16_t, 29> kLengthBase{3,  4,  5,  6,  7,  8,  9,  10, 11,  13,  15,  17,  19,  23, 27,
                                                    31, 35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 258};
constexpr std::array<std::uint8_t, 29> kLengthExtra{0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                                    2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
constexpr std::array<std::uint16_t, 30> kDistanceBase{1,    2,    3,    4,    5,    7,     9,     13,    17,  25,
                                                      33,   49,   65,   97,   129,  193,   257,   385,   513, 769,
                                                      1025, 1537, 2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577};
constexpr std::array<std::uint8_t, 30> kDistanceExtra{0, 0, 0, 0, 1, 1, 2, 2,  3,  3,  4,  4,  5,  5,  6,
                                                      6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13};
// The order in which a dynamic block's header gives the lengths of the code-length code.
constexpr std::array<std::uint8_t, 19> kCodeLengthOrder{16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};

struct Slots {
  std::array<std::uint8_t, 259> length{};    // match length -> index into kLengthBase
  std::array<std::uint8_t, 512> distance{};  // see of_distance
  constexpr Slots() {
    for (int s = 0; s < 29; ++s) {
      const int end = s == 28 ? 259 : kLengthBase[static_cast<std::size_t>(s) + 1];
      for (int l = kLengthBase[static_cast<std::size_t>(s)]; l < end; ++l) length[static_cast<std::size_t>(l)] =
          static_cast<std::uint8_t>(s);
    }
    length[258] = 28;
    for (int s = 0; s < 30; ++s) {
      const int end = s == 29 ? 32769 : kDistanceBase[static_cast<std::size_t>(s) + 1];
      for (int d = kDistanceBase[static_cast<std::size_t>(s)]; d < end; ++d)
        distance[d - 1 < 256 ? static_cast<std::size_t>(d - 1) : 256 + (static_cast<std::size_t>(d - 1) >> 7)] =
            static_cast<std::uint8_t>(s);
    }
  }
  // Distances past 256 share a slot per 128 (every base there is one more than a multiple of 128).
  int of_distance(std::uint32_t d) const {
    return distance[d - 1 < 256 ? d - 1 : 256 + ((d - 1) >> 7)];
  }
};
constexpr Slots kSlots;

// Lengths of a Huffman code for the `n` frequencies, none longer than `max_bits`. At least two symbols get a
// code (a frequency of 0 becomes 1), as some decoders refuse a code of one symbol.
void code_lengths(std::uint32_t* freq, int n, int max_bits, std::uint8_t* lengths) {
  std::fill(lengths, lengths + n, std::uint8_t{0});
  int used = 0;
  for (int i = 0; i < n; ++i) used += freq[i] != 0;
  for (int i = 0; used < 2 && i < n; ++i)
    if (freq[i] == 0) {
      freq[i] = 1;
      ++used;
    }
  std::array<std::uint16_t, 286> symbols{};
  int m = 0;
  for (int i = 0; i < n; ++i)
    if (freq[i] != 0) symbols[static_cast<std::size_t>(m++)] = static_cast<std::uint16_t>(i);
  std::stable_sort(symbols.begin(), symbols.begin() + m, [&](int a, int b) { return freq[a] < freq[b]; });

  // Two queues: the leaves in order of frequency, and the inner nodes in the order they are made (which is also
  // in order of weight). Leaves are nodes 0..m-1, inner nodes m..2m-2, the root last.
  std::array<std::uint64_t, 2 * 286> weight{};
  std::array<std::uint16_t, 2 * 286> parent{};
  for (int i = 0; i < m; ++i) weight[static_cast<std::size_t>(i)] = freq[symbols[static_cast<std::size_t>(i)]];
  int leaf = 0, inner = m;
  auto lightest = [&](int made) {
    if (leaf < m && (inner >= made || weight[static_cast<std::size_t>(leaf)] <= weight[static_cast<std::size_t>(inner)]))
      return leaf++;
    return inner++;
  };
  for (int made = m; made < 2 * m - 1; ++made) {
    const int a = lightest(made), b = lightest(made);
    weight[static_cast<std::size_t>(made)] = weight[static_cast<std::size_t>(a)] + weight[static_cast<std::size_t>(b)];
    parent[static_cast<std::size_t>(a)] = parent[static_cast<std::size_t>(b)] = static_cast<std::uint16_t>(made);
  }
  std::array<std::uint8_t, 2 * 286> depth{};
  for (int i = 2 * m - 3; i >= 0; --i)
    depth[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(depth[parent[static_cast<std::size_t>(i)]] + 1);

  // Leaves deeper than allowed are lifted, and as many shallower ones pushed down, so the code stays complete.
  std::array<int, 16> count{};
  int overflow = 0;
  for (int i = 0; i < m; ++i) {
    int d = depth[static_cast<std::size_t>(i)];
    if (d > max_bits) {
      d = max_bits;
      ++overflow;
    }
    ++count[static_cast<std::size_t>(d)];
  }
  while (overflow > 0) {
    int bits = max_bits - 1;
    while (count[static_cast<std::size_t>(bits)] == 0) --bits;
    --count[static_cast<std::size_t>(bits)];
    count[static_cast<std::size_t>(bits) + 1] += 2;
    --count[static_cast<std::size_t>(max_bits)];
    overflow -= 2;
  }
  // The longest codes go to the rarest symbols.
  std::size_t next = 0;
  for (int bits = max_bits; bits >= 1; --bits)
    for (int k = 0; k < count[static_cast<std::size_t>(bits)]; ++k)
      lengths[symbols[next++]] = static_cast<std::uint8_t>(bits);
}

// The canonical code of each symbol with a length, bit-reversed for deflate's least-significant-bit-first stream.
void canonical_codes(const std::uint8_t* lengths, int n, std::uint16_t* codes) {
  std::array<int, 16> count{}, next{};
  for (int i = 0; i < n; ++i) ++count[lengths[i]];
  count[0] = 0;
  int code = 0;
  for (std::size_t bits = 1; bits < 16; ++bits) {
    code = (code + count[bits - 1]) << 1;
    next[bits] = code;
  }
  for (int i = 0; i < n; ++i) {
    const int bits = lengths[i];
    if (bits == 0) continue;
    unsigned v = static_cast<unsigned>(next[static_cast<std::size_t>(bits)]++), reversed = 0;
    for (int b = 0; b < bits; ++b, v >>= 1) reversed = (reversed << 1) | (v & 1);
    codes[i] = static_cast<std::uint16_t>(reversed);
  }
}

std::uint32_t load32(const std::uint8_t* p) {
  std::uint32_t v;
  std::memcpy(&v, p, 4);
  return v;
}

std::uint64_t load64(const std::uint8_t* p) {
  std::uint64_t v;
  std::memcpy(&v, p, 8);
  return v;
}

}  // namespace

// Bits least significant first into the output vector; callers reserve room before each block.
class StripDeflater::BitWriter {
 public:
  explicit BitWriter(std::vector<std::uint8_t>& out) : m_out(out) {}

  void reserve(std::size_t bytes) {
    if (m_out.size() - m_pos < bytes + 16) m_out.resize(std::max(m_out.size() * 2, m_pos + bytes + 4096));
  }
  // At most 32 bits at a time.
  void put(std::uint64_t bits, int count) {
    m_buffer |= bits << m_count;
    m_count += count;
    if (m_count >= 32) {
      const auto low = static_cast<std::uint32_t>(m_buffer);
      std::memcpy(m_out.data() + m_pos, &low, 4);
      m_pos += 4;
      m_buffer >>= 32;
      m_count -= 32;
    }
  }
  // Pads with zero bits to the next byte and writes out what is held.
  void align() {
    while (m_count > 0) {
      m_out[m_pos++] = static_cast<std::uint8_t>(m_buffer);
      m_buffer >>= 8;
      m_count = std::max(0, m_count - 8);
    }
    m_buffer = 0;
  }
  // Only on a byte boundary with nothing held.
  void bytes(const std::uint8_t* p, std::size_t n) {
    std::memcpy(m_out.data() + m_pos, p, n);
    m_pos += n;
  }
  std::size_t written() const { return m_pos; }

 private:
  std::vector<std::uint8_t>& m_out;
  std::size_t m_pos = 0;
  std::uint64_t m_buffer = 0;
  int m_count = 0;
};

StripDeflater::StripDeflater() : m_table(std::size_t{1} << kHashBits) {}

std::size_t StripDeflater::store(const std::uint8_t* in, std::size_t size, bool last, std::vector<std::uint8_t>& out) {
  BitWriter w(out);
  w.reserve(size + 5 * (size / 65535 + 1));
  std::size_t at = 0;
  do {
    const std::size_t len = std::min<std::size_t>(65535, size - at);
    w.put(last && at + len == size ? 1 : 0, 3);  // stored; final on the last block of the last piece
    w.align();
    w.put(static_cast<std::uint32_t>(len) | (static_cast<std::uint32_t>(~len & 0xFFFF) << 16), 32);
    w.bytes(in + at, len);
    at += len;
  } while (at < size);
  return w.written();
}

void StripDeflater::flush_block(BitWriter& w, const std::uint8_t* block, std::size_t block_bytes) {
  m_literal_freq[256] = 1;  // the end of the block
  std::array<std::uint8_t, 286> literal_lengths{};
  std::array<std::uint8_t, 30> distance_lengths{};
  code_lengths(m_literal_freq.data(), 286, 15, literal_lengths.data());
  code_lengths(m_distance_freq.data(), 30, 15, distance_lengths.data());
  int hlit = 286;
  while (hlit > 257 && literal_lengths[static_cast<std::size_t>(hlit) - 1] == 0) --hlit;
  int hdist = 30;
  while (hdist > 1 && distance_lengths[static_cast<std::size_t>(hdist) - 1] == 0) --hdist;

  // The two codes' lengths as code-length symbols: runs of zeros as 17 and 18, other repeats as 16. Each entry is
  // the symbol plus its extra bits' value shifted by 5.
  std::array<std::uint8_t, 316> all{};
  std::memcpy(all.data(), literal_lengths.data(), static_cast<std::size_t>(hlit));
  std::memcpy(all.data() + hlit, distance_lengths.data(), static_cast<std::size_t>(hdist));
  const int total = hlit + hdist;
  std::array<std::uint16_t, 316> cl_symbols{};
  int cl_count = 0;
  std::array<std::uint32_t, 19> cl_freq{};
  auto emit = [&](int symbol, int extra) {
    cl_symbols[static_cast<std::size_t>(cl_count++)] = static_cast<std::uint16_t>(symbol | extra << 5);
    ++cl_freq[static_cast<std::size_t>(symbol)];
  };
  for (int i = 0; i < total;) {
    const int v = all[static_cast<std::size_t>(i)];
    int run = 1;
    while (i + run < total && all[static_cast<std::size_t>(i + run)] == v) ++run;
    if (v == 0 && run >= 3) {
      const int r = std::min(run, 138);
      if (r >= 11) emit(18, r - 11);
      else emit(17, r - 3);
      i += r;
    } else if (v != 0 && run >= 4) {
      const int r = std::min(run - 1, 6);
      emit(v, 0);
      emit(16, r - 3);
      i += 1 + r;
    } else {
      emit(v, 0);
      ++i;
    }
  }
  std::array<std::uint8_t, 19> cl_lengths{};
  code_lengths(cl_freq.data(), 19, 7, cl_lengths.data());
  int hclen = 19;
  while (hclen > 4 && cl_lengths[kCodeLengthOrder[static_cast<std::size_t>(hclen) - 1]] == 0) --hclen;

  // The dynamic block's size in bits against storing the bytes.
  auto extra_bits = [](int symbol) { return symbol == 16 ? 2 : symbol == 17 ? 3 : symbol == 18 ? 7 : 0; };
  std::uint64_t bits = 3 + 5 + 5 + 4 + 3 * static_cast<std::uint64_t>(hclen);
  for (int i = 0; i < cl_count; ++i) {
    const int s = cl_symbols[static_cast<std::size_t>(i)] & 31;
    bits += static_cast<std::uint64_t>(cl_lengths[static_cast<std::size_t>(s)] + extra_bits(s));
  }
  for (std::size_t i = 0; i < 286; ++i) bits += std::uint64_t{m_literal_freq[i]} * literal_lengths[i];
  for (std::size_t s = 0; s < 29; ++s) bits += std::uint64_t{m_literal_freq[257 + s]} * kLengthExtra[s];
  for (std::size_t s = 0; s < 30; ++s)
    bits += std::uint64_t{m_distance_freq[s]} * static_cast<std::uint64_t>(distance_lengths[s] + kDistanceExtra[s]);
  const std::uint64_t stored_bits = (block_bytes + 5 * (block_bytes / 65535 + 1)) * 8 + 8;

  w.reserve(block_bytes + block_bytes / 8 + 1024);
  if (bits >= stored_bits) {
    std::size_t at = 0;
    do {
      const std::size_t len = std::min<std::size_t>(65535, block_bytes - at);
      w.put(0, 3);  // not final, stored
      w.align();
      w.put(static_cast<std::uint32_t>(len) | (static_cast<std::uint32_t>(~len & 0xFFFF) << 16), 32);
      w.bytes(block + at, len);
      at += len;
    } while (at < block_bytes);
  } else {
    std::array<std::uint16_t, 286> literal_codes{};
    std::array<std::uint16_t, 30> distance_codes{};
    std::array<std::uint16_t, 19> cl_codes{};
    canonical_codes(literal_lengths.data(), 286, literal_codes.data());
    canonical_codes(distance_lengths.data(), 30, distance_codes.data());
    canonical_codes(cl_lengths.data(), 19, cl_codes.data());
    w.put(0b100, 3);  // not final, dynamic Huffman
    w.put(static_cast<std::uint64_t>(hlit - 257), 5);
    w.put(static_cast<std::uint64_t>(hdist - 1), 5);
    w.put(static_cast<std::uint64_t>(hclen - 4), 4);
    for (std::size_t i = 0; i < static_cast<std::size_t>(hclen); ++i) w.put(cl_lengths[kCodeLengthOrder[i]], 3);
    for (int i = 0; i < cl_count; ++i) {
      const int s = cl_symbols[static_cast<std::size_t>(i)] & 31;
      w.put(cl_codes[static_cast<std::size_t>(s)], cl_lengths[static_cast<std::size_t>(s)]);
      if (extra_bits(s) > 0) w.put(static_cast<std::uint64_t>(cl_symbols[static_cast<std::size_t>(i)] >> 5), extra_bits(s));
    }
    for (const std::uint32_t v : m_symbols) {
      if (v < 256) {
        w.put(literal_codes[v], literal_lengths[v]);
        continue;
      }
      const std::uint32_t length = v & 511, distance = v >> 9;
      const std::size_t ls = kSlots.length[length];
      w.put(literal_codes[257 + ls] | (std::uint64_t{length - kLengthBase[ls]} << literal_lengths[257 + ls]),
            literal_lengths[257 + ls] + kLengthExtra[ls]);
      const auto ds = static_cast<std::size_t>(kSlots.of_distance(distance));
      w.put(distance_codes[ds] | (std::uint64_t{distance - kDistanceBase[ds]} << distance_lengths[ds]),
            distance_lengths[ds] + kDistanceExtra[ds]);
    }
    w.put(literal_codes[256], literal_lengths[256]);
  }
  m_symbols.clear();
  m_literal_freq.fill(0);
  m_distance_freq.fill(0);
}

std::size_t StripDeflater::compress(const std::uint8_t* in, std::size_t size, bool last,
                                    std::vector<std::uint8_t>& out) {
  BitWriter w(out);
  std::fill(m_table.begin(), m_table.end(), 0u);
  m_symbols.clear();
  m_symbols.reserve(kBlockSymbols + 1);
  m_literal_freq.fill(0);
  m_distance_freq.fill(0);

  // A literal is the byte; a match is its length (3..258) plus its distance shifted by 9, so always 512 or more.
  std::size_t p = 0, block_start = 0;
  const std::size_t limit = size >= 8 ? size - 8 : 0;  // the match search reads 8 bytes at a time
  while (p < limit) {
    const std::uint32_t here = load32(in + p);
    const std::uint32_t hash = (here * 0x9E3779B1u) >> (32 - kHashBits);
    const std::uint32_t candidate = m_table[hash];
    m_table[hash] = static_cast<std::uint32_t>(p + 1);
    if (candidate != 0 && p + 1 - candidate <= kWindow && load32(in + candidate - 1) == here) {
      const std::size_t from = candidate - 1;
      const std::size_t max = std::min(kMaxMatch, size - p);
      std::size_t len = 4;
      for (;;) {
        if (len + 8 > max) {
          while (len < max && in[p + len] == in[from + len]) ++len;
          break;
        }
        const std::uint64_t diff = load64(in + p + len) ^ load64(in + from + len);
        if (diff != 0) {
          len += static_cast<std::size_t>(__builtin_ctzll(diff)) >> 3;
          break;
        }
        len += 8;
      }
      const auto distance = static_cast<std::uint32_t>(p - from);
      m_symbols.push_back(static_cast<std::uint32_t>(len) | distance << 9);
      ++m_literal_freq[257 + std::size_t{kSlots.length[len]}];
      ++m_distance_freq[static_cast<std::size_t>(kSlots.of_distance(distance))];
      p += len;
    } else {
      m_symbols.push_back(in[p]);
      ++m_literal_freq[in[p]];
      ++p;
    }
    if (m_symbols.size() >= kBlockSymbols) {
      flush_block(w, in + block_start, p - block_start);
      block_start = p;
    }
  }
  for (; p < size; ++p) {
    m_symbols.push_back(in[p]);
    ++m_literal_freq[in[p]];
  }
  if (p > block_start) flush_block(w, in + block_start, p - block_start);

  w.reserve(16);
  if (last) {
    w.put(0b011, 3);  // final, fixed Huffman, holding only the end of the block (seven zero bits)
    w.put(0, 7);
    w.align();
  } else {
    w.put(0, 3);  // an empty stored block, which ends the piece on a byte boundary
    w.align();
    w.put(0xFFFF0000u, 32);
  }
  return w.written();
}

}  // namespace varnel
