/*
 * Filters PNG rows and picks the filter for each. For a row, the costs of all five filters are
 * summed in one pass, the cheapest is chosen, and the row is then filtered with it behind its type
 * byte. Each pass runs in blocks of 32 bytes where the processor has AVX2 and hands the index it
 * reached to a scalar loop, which does the rest or, without AVX2, the whole row. Both forms must
 * give identical bytes, or the result would depend on the machine. A separate helper packs 4-byte
 * pixels into RGB.
 */
#include "src/image/png_filter.h"

#include <cstdlib>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace varnel::png_filter {
namespace {

// Left (a), above (b) and upper left (c) of byte i; the padding before each row stands for the pixels left of it.
inline std::uint8_t paeth_predictor(int a, int b, int c) {
  // These are the distances of a + b - c from a, b and c; ties go to a, then b. With a = 10, b =
  // 20, c = 12 the estimate is 18 and the distances are 8, 2 and 6, so b is predicted.
  const int pa = std::abs(b - c), pb = std::abs(a - c), pc = std::abs(a + b - 2 * c);
  if (pa <= pb && pa <= pc) return static_cast<std::uint8_t>(a);
  return static_cast<std::uint8_t>(pb <= pc ? b : c);
}

// Differences wrap modulo 256, which a decoder undoes by adding: 3 - 5 is stored as 254.
template <Filter F>
inline std::uint8_t filtered(const std::uint8_t* cur, const std::uint8_t* prev, std::size_t i, unsigned bpp) {
  // The pointer is moved back before indexing because i - bpp would wrap for the first pixel. All
  // four bytes are read whatever the filter, so the padding must be there even for None.
  const int x = cur[i], a = (cur - bpp)[i], b = prev[i], c = (prev - bpp)[i];
  if constexpr (F == Filter::None) return static_cast<std::uint8_t>(x);
  if constexpr (F == Filter::Sub) return static_cast<std::uint8_t>(x - a);
  if constexpr (F == Filter::Up) return static_cast<std::uint8_t>(x - b);
  if constexpr (F == Filter::Average) return static_cast<std::uint8_t>(x - ((a + b) >> 1));
  if constexpr (F == Filter::Paeth) return static_cast<std::uint8_t>(x - paeth_predictor(a, b, c));
}

// The magnitude of the byte read as signed: 254 stands for -2 and counts 2, while 128 counts 128.
inline unsigned abs_signed(std::uint8_t v) { return v < 128 ? v : 256u - v; }

void costs_from(const std::uint8_t* cur, const std::uint8_t* prev, std::size_t from, std::size_t n, unsigned bpp,
                Costs& c) {
  for (std::size_t i = from; i < n; ++i) {
    c.of[0] += abs_signed(filtered<Filter::None>(cur, prev, i, bpp));
    c.of[1] += abs_signed(filtered<Filter::Sub>(cur, prev, i, bpp));
    c.of[2] += abs_signed(filtered<Filter::Up>(cur, prev, i, bpp));
    c.of[3] += abs_signed(filtered<Filter::Average>(cur, prev, i, bpp));
    c.of[4] += abs_signed(filtered<Filter::Paeth>(cur, prev, i, bpp));
  }
}

// `dst` must not overlap `cur`, since later bytes still read the unfiltered byte bpp places back.
template <Filter F>
void apply_from(const std::uint8_t* cur, const std::uint8_t* prev, std::size_t from, std::size_t n, unsigned bpp,
                std::uint8_t* dst) {
  for (std::size_t i = from; i < n; ++i) dst[i] = filtered<F>(cur, prev, i, bpp);
}

#if defined(__x86_64__)
#define VARNEL_AVX2 __attribute__((target("avx2")))

struct Around {
  __m256i x, a, b, c;
};

// Unaligned, because the neighbours lie 3 or 4 bytes off the block's own address.
VARNEL_AVX2 inline __m256i load(const std::uint8_t* p) {
  return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
}

VARNEL_AVX2 inline Around load_around(const std::uint8_t* cur, const std::uint8_t* prev, std::size_t i, unsigned bpp) {
  return {load(cur + i), load(cur + i - bpp), load(prev + i), load(prev + i - bpp)};
}

// Saturating subtraction leaves zero in one of the two directions, so the OR is the distance: 5
// and 9 give 0 and 4.
VARNEL_AVX2 inline __m256i abs_diff(__m256i x, __m256i y) {
  return _mm256_or_si256(_mm256_subs_epu8(x, y), _mm256_subs_epu8(y, x));
}

// x <= y, unsigned, as a byte mask.
VARNEL_AVX2 inline __m256i at_most(__m256i x, __m256i y) { return _mm256_cmpeq_epi8(_mm256_max_epu8(x, y), y); }

// The Paeth predictor in bytes: pc = |(b - c) + (a - c)| is pa + pb when the two differences have the same sign and
// |pa - pb| otherwise; it saturates at 255, which changes no comparison since pa and pb are at most 255.
VARNEL_AVX2 inline __m256i paeth(const Around& v) {
  const __m256i pa = abs_diff(v.b, v.c);
  const __m256i pb = abs_diff(v.a, v.c);
  const __m256i b_from_c_up = at_most(v.c, v.b);  // b - c >= 0
  const __m256i a_from_c_up = at_most(v.c, v.a);  // a - c >= 0
  // A difference of zero counts as positive here, which does no harm: the sum and the distance of
  // pa and pb are then equal.
  const __m256i same_sign = _mm256_cmpeq_epi8(b_from_c_up, a_from_c_up);
  const __m256i pc = _mm256_blendv_epi8(abs_diff(pa, pb), _mm256_adds_epu8(pa, pb), same_sign);
  // Chosen from the last preference to the first, so that ties fall as in the scalar version: b
  // beats c when pb <= pc, and a replaces either when pa is no greater than both.
  const __m256i b_or_c = _mm256_blendv_epi8(v.c, v.b, at_most(pb, pc));
  return _mm256_blendv_epi8(b_or_c, v.a, at_most(pa, _mm256_min_epu8(pb, pc)));
}

// floor((a + b) / 2): the rounding-up average less the bit it rounded up.
VARNEL_AVX2 inline __m256i average(const Around& v) {
  // For 3 and 4 the instruction gives 4; their lowest bits differ, so 1 is taken off, leaving 3 as
  // the scalar shift does.
  const __m256i one = _mm256_set1_epi8(1);
  return _mm256_sub_epi8(_mm256_avg_epu8(v.a, v.b), _mm256_and_si256(_mm256_xor_si256(v.a, v.b), one));
}

template <Filter F>
VARNEL_AVX2 inline __m256i filtered(const Around& v) {
  if constexpr (F == Filter::None) return v.x;
  if constexpr (F == Filter::Sub) return _mm256_sub_epi8(v.x, v.a);
  if constexpr (F == Filter::Up) return _mm256_sub_epi8(v.x, v.b);
  if constexpr (F == Filter::Average) return _mm256_sub_epi8(v.x, average(v));
  if constexpr (F == Filter::Paeth) return _mm256_sub_epi8(v.x, paeth(v));
}

// Four partial sums in the 64-bit lanes.
VARNEL_AVX2 inline __m256i add_cost(__m256i sum, __m256i bytes) {
  // The absolute value of -128 stays the byte 0x80, which the sum reads as unsigned 128, just as
  // abs_signed counts it. Summing against zero adds eight bytes into each 64-bit lane, so no
  // byte-sized total can overflow.
  return _mm256_add_epi64(sum, _mm256_sad_epu8(_mm256_abs_epi8(bytes), _mm256_setzero_si256()));
}

VARNEL_AVX2 inline std::uint64_t lanes(__m256i sum) {
  alignas(32) std::uint64_t l[4];
  _mm256_store_si256(reinterpret_cast<__m256i*>(l), sum);
  return l[0] + l[1] + l[2] + l[3];
}

// Returns the bytes done, a multiple of 32.
VARNEL_AVX2 std::size_t costs_avx2(const std::uint8_t* cur, const std::uint8_t* prev, std::size_t n, unsigned bpp,
                                   Costs& c) {
  __m256i s0 = _mm256_setzero_si256(), s1 = s0, s2 = s0, s3 = s0, s4 = s0;
  std::size_t i = 0;
  // Only whole blocks, so nothing past the row is read: for n = 100 the blocks start at 0, 32 and
  // 64, and 96 is returned, leaving four bytes to costs_from.
  for (; i + 32 <= n; i += 32) {
    const Around v = load_around(cur, prev, i, bpp);
    s0 = add_cost(s0, filtered<Filter::None>(v));
    s1 = add_cost(s1, filtered<Filter::Sub>(v));
    s2 = add_cost(s2, filtered<Filter::Up>(v));
    s3 = add_cost(s3, filtered<Filter::Average>(v));
    s4 = add_cost(s4, filtered<Filter::Paeth>(v));
  }
  c.of[0] += lanes(s0);
  c.of[1] += lanes(s1);
  c.of[2] += lanes(s2);
  c.of[3] += lanes(s3);
  c.of[4] += lanes(s4);
  return i;
}

template <Filter F>
VARNEL_AVX2 std::size_t apply_avx2(const std::uint8_t* cur, const std::uint8_t* prev, std::size_t n, unsigned bpp,
                                   std::uint8_t* dst) {
  std::size_t i = 0;
  for (; i + 32 <= n; i += 32)
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst + i), filtered<F>(load_around(cur, prev, i, bpp)));
  return i;
}

// The processor is asked once, on the first call; later calls read the stored answer.
bool has_avx2() {
  static const bool yes = __builtin_cpu_supports("avx2");
  return yes;
}
#endif

template <Filter F>
void apply_as(const std::uint8_t* cur, const std::uint8_t* prev, std::size_t n, unsigned bpp, std::uint8_t* dst) {
  std::size_t from = 0;
#if defined(__x86_64__)
  // Must be checked before the call, as the AVX2 instructions would fault on a processor without
  // them.
  if (has_avx2()) from = apply_avx2<F>(cur, prev, n, bpp, dst);
#endif
  apply_from<F>(cur, prev, from, n, bpp, dst);
}

#if defined(__x86_64__)
template <int kRed, int kBlue>
__attribute__((target("ssse3"))) int pixels_to_rgb_ssse3(const std::uint8_t* src, int width, std::uint8_t* dst) {
  // Picks three bytes of each pixel and drops the fourth; -1 writes a zero. With red at 2 and blue
  // at 0 the order starts 2, 1, 0, 6, 5, 4.
  const __m128i order = _mm_setr_epi8(kRed, 1, kBlue, 4 + kRed, 5, 4 + kBlue, 8 + kRed, 9, 8 + kBlue, 12 + kRed, 13,
                                      12 + kBlue, -1, -1, -1, -1);
  int x = 0;
  // Each store writes 16 bytes but advances 12. The next store covers the four surplus zeros, and
  // those of the last one are why `dst` needs spare room.
  for (; x + 4 <= width; x += 4, src += 16, dst += 12)
    _mm_storeu_si128(reinterpret_cast<__m128i*>(dst),
                     _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(src)), order));
  return x;
}
#endif

template <int kRed, int kBlue>
void pixels_to_rgb_as(const std::uint8_t* src, int width, std::uint8_t* dst) {
  int x = 0;
#if defined(__x86_64__)
  static const bool ssse3 = __builtin_cpu_supports("ssse3");
  if (ssse3) x = pixels_to_rgb_ssse3<kRed, kBlue>(src, width, dst);
#endif
  // The helper advanced its own copies of the pointers, so the remaining pixels, at most three
  // after SSSE3, are addressed from the row's start by x.
  for (; x < width; ++x) {
    const std::uint8_t* p = src + static_cast<std::size_t>(x) * 4;
    std::uint8_t* d = dst + static_cast<std::size_t>(x) * 3;
    d[0] = p[kRed];
    d[1] = p[1];
    d[2] = p[kBlue];
  }
}

}  // namespace

void pixels_to_rgb(const std::uint8_t* src, int width, bool bgr, std::uint8_t* dst) {
  if (bgr) {
    pixels_to_rgb_as<2, 0>(src, width, dst);
  } else {
    pixels_to_rgb_as<0, 2>(src, width, dst);
  }
}

Costs costs(const std::uint8_t* cur, const std::uint8_t* prev, std::size_t n, unsigned bpp) {
  Costs c{};
  std::size_t from = 0;
#if defined(__x86_64__)
  if (has_avx2()) from = costs_avx2(cur, prev, n, bpp, c);
#endif
  costs_from(cur, prev, from, n, bpp, c);
  return c;
}

void apply(Filter filter, const std::uint8_t* cur, const std::uint8_t* prev, std::size_t n, unsigned bpp,
           std::uint8_t* dst) {
  // Turns the run-time filter into a template argument once per row, so the byte loops carry no
  // branch on it.
  switch (filter) {
    case Filter::None:
      return apply_as<Filter::None>(cur, prev, n, bpp, dst);
    case Filter::Sub:
      return apply_as<Filter::Sub>(cur, prev, n, bpp, dst);
    case Filter::Up:
      return apply_as<Filter::Up>(cur, prev, n, bpp, dst);
    case Filter::Average:
      return apply_as<Filter::Average>(cur, prev, n, bpp, dst);
    case Filter::Paeth:
      return apply_as<Filter::Paeth>(cur, prev, n, bpp, dst);
  }
}

Filter choose(const Costs& c) {
  unsigned best = 0;
  // Strictly less, so a tie keeps the lower number: costs 50, 40, 40, 60, 45 choose 1, Sub.
  for (unsigned f = 1; f < 5; ++f)
    if (c.of[f] < c.of[best]) best = f;
  return static_cast<Filter>(best);
}

std::uint8_t* filter_row(const std::uint8_t* cur, const std::uint8_t* prev, std::size_t n, unsigned bpp,
                         std::uint8_t* dst) {
  // The cost pass keeps no filtered bytes, so the winner is computed again below. With the type
  // byte, `dst` needs n + 1 bytes.
  const Filter f = choose(costs(cur, prev, n, bpp));
  *dst++ = static_cast<std::uint8_t>(f);
  apply(f, cur, prev, n, bpp, dst);
  return dst + n;
}

}  // namespace varnel::png_filter
