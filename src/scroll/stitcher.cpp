#include "src/scroll/stitcher.h"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <functional>
#include <new>
#include <optional>
#include <string_view>

#if defined(__linux__)
#include <sys/mman.h>
#endif
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "src/scroll/stitch_features.h"

namespace varnel {

using stitch::group_rows_differ;
using stitch::group_sums;
using stitch::kGroupBytes;

namespace {

// Lost frames kept, and spare buffers for them and the frame being placed.
constexpr std::size_t kLostKept = 4;
constexpr std::size_t kSparesKept = kLostKept + 1;

// The image and its preview table grow into room reserved up front, a few hundred new pages at every step. Faulted
// in one 4 KB page at a time they cost more than the rest of the step on a virtual machine; backed by huge pages,
// a step takes at most a fault or two.
void back_with_huge_pages(void* data, std::size_t bytes) {
#if defined(__linux__)
  constexpr std::uintptr_t kPage = 4096;
  const auto begin = (reinterpret_cast<std::uintptr_t>(data) + kPage - 1) & ~(kPage - 1);
  const auto end = (reinterpret_cast<std::uintptr_t>(data) + bytes) & ~(kPage - 1);
  // Advice only: without it (no huge pages on this kernel) the pages come one by one as before.
  if (end > begin) (void)madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
#else
  (void)data;
  (void)bytes;
#endif
}

// The sums of red, green and blue over `count` RGBA pixels, added to r, g and b. Four pixels at a time with SSE2:
// red and blue, green and alpha in 16-bit lanes, which hold 128 pixels of 255 before the signed reduction.
void channel_sums(const std::uint8_t* px, std::uint32_t count, std::uint32_t& r, std::uint32_t& g, std::uint32_t& b) {
  std::uint32_t x = 0;
#if defined(__SSE2__)
  if (count >= 4 && count <= 512) {
    const __m128i low = _mm_set1_epi16(0x00FF);
    __m128i red_blue = _mm_setzero_si128();
    __m128i green_alpha = _mm_setzero_si128();
    for (; x + 4 <= count; x += 4) {
      const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(px + static_cast<std::size_t>(x) * 4));
      red_blue = _mm_add_epi16(red_blue, _mm_and_si128(v, low));
      green_alpha = _mm_add_epi16(green_alpha, _mm_srli_epi16(v, 8));
    }
    const __m128i even = _mm_set1_epi32(1);
    const __m128i odd = _mm_set1_epi32(1 << 16);
    const auto total = [](__m128i v) {
      v = _mm_add_epi32(v, _mm_shuffle_epi32(v, _MM_SHUFFLE(1, 0, 3, 2)));
      v = _mm_add_epi32(v, _mm_shuffle_epi32(v, _MM_SHUFFLE(2, 3, 0, 1)));
      return static_cast<std::uint32_t>(_mm_cvtsi128_si32(v));
    };
    r += total(_mm_madd_epi16(red_blue, even));
    b += total(_mm_madd_epi16(red_blue, odd));
    g += total(_mm_madd_epi16(green_alpha, even));
  }
#endif
  for (; x < count; ++x) {
    r += px[x * 4];
    g += px[x * 4 + 1];
    b += px[x * 4 + 2];
  }
}

}  // namespace

Stitcher::Stitcher(RgbaImage first, const StitchConfig& config)
    : m_width(first.width),
      m_max_height(std::max<std::uint64_t>(config.max_height, 1)),
      m_max_pixels(std::max<std::uint64_t>(config.max_pixels, 1)),
      m_config(config) {
  // Room for the largest image the limits allow, reserved once: growing by doubling would briefly hold the old
  // and the new buffer. Untouched pages cost no memory.
  if (m_width > 0) {
    const std::uint64_t rows = std::min(m_max_height, m_max_pixels / m_width);
    m_stitched.reserve(std::max<std::uint64_t>(rows, first.height) * m_width * 4);
  }
  m_stitched.assign(first.pixels.begin(), first.pixels.end());
  back_with_huge_pages(m_stitched.data(), m_stitched.capacity());
  m_thumb_width = static_cast<std::uint32_t>(std::min<std::uint32_t>(m_width, 208));
  if (m_width > 0) {
    for (std::uint32_t i = 0; i < m_thumb_width; ++i) {
      const std::uint64_t x0 = static_cast<std::uint64_t>(i) * m_width / m_thumb_width;
      m_col_begin.push_back(static_cast<std::uint32_t>(x0));
      m_col_end.push_back(static_cast<std::uint32_t>(
          std::min<std::uint64_t>(m_width, std::max<std::uint64_t>(x0 + 1, (i + 1ULL) * m_width / m_thumb_width))));
    }
    const std::uint64_t rows = std::max<std::uint64_t>(std::min(m_max_height, m_max_pixels / m_width), first.height);
    m_prefix_at.reserve(static_cast<std::size_t>(rows + 1));
    std::uint32_t* zero = new_prefix_row();
    std::fill_n(zero, static_cast<std::size_t>(m_thumb_width) * 3, 0U);
    m_prefix_at.push_back(zero);
    add_prefix_rows(0, first.height);
    m_sums.reserve(static_cast<std::size_t>(rows) * (4ULL * m_width / kGroupBytes));
    m_signs.reserve(static_cast<std::size_t>(rows) * stitch::sign_bytes(4ULL * m_width / kGroupBytes));
    add_sum_rows(0, first.height);
    // Buffers for the frames a loss keeps, their pages touched now rather than while the view runs away.
    const std::size_t groups = 4ULL * m_width / kGroupBytes;
    for (std::size_t i = 0; i < kSparesKept; ++i) {
      m_spare_measures.emplace_back().sums.resize(static_cast<std::size_t>(first.height) * groups);
      m_spare_measures.back().sums.clear();
      m_spare_signs.emplace_back(static_cast<std::size_t>(first.height) * stitch::sign_bytes(groups));
      m_spare_signs.back().clear();
    }
  }
  m_previous = std::move(first);
}

void Stitcher::add_sum_rows(std::uint64_t from, std::uint64_t to) {
  const std::size_t groups = 4ULL * m_width / kGroupBytes;
  m_sums.resize(static_cast<std::size_t>(to) * groups);
  for (std::uint64_t y = from; y < to; ++y) {
    group_sums(m_stitched.data() + y * m_width * 4, groups, m_sums.data() + y * groups);
  }
  // A row's signature takes in the rows around it: the last row before the new ones changes with them.
  const std::size_t bytes = stitch::sign_bytes(groups);
  const std::uint64_t first = from > 0 ? from - 1 : 0;
  m_signs.resize(static_cast<std::size_t>(to) * bytes);
  stitch::row_signs(m_sums.data(), groups, to, first, to, m_signs.data() + first * bytes);
}

void Stitcher::add_prefix_rows(std::uint64_t from, std::uint64_t to) {
  m_prefix_at.resize(static_cast<std::size_t>(from + 1));
  for (std::uint64_t y = from; y < to; ++y) {
    const std::uint8_t* row = m_stitched.data() + y * m_width * 4;
    const std::uint32_t* above = m_prefix_at.back();
    std::uint32_t* sums = new_prefix_row();
    for (std::uint32_t i = 0; i < m_thumb_width; ++i) {
      std::uint32_t r = 0;
      std::uint32_t g = 0;
      std::uint32_t b = 0;
      channel_sums(row + static_cast<std::size_t>(m_col_begin[i]) * 4, m_col_end[i] - m_col_begin[i], r, g, b);
      sums[i * 3] = above[i * 3] + r;
      sums[i * 3 + 1] = above[i * 3 + 1] + g;
      sums[i * 3 + 2] = above[i * 3 + 2] + b;
    }
    m_prefix_at.push_back(sums);
  }
}

std::uint32_t* Stitcher::new_prefix_row() {
  const std::size_t n = static_cast<std::size_t>(m_thumb_width) * 3;
  if (m_prefix_chunks.empty() || m_prefix_used == m_prefix_chunk_rows) {
    // One huge page a chunk, so that a step faults in its new rows at most once instead of a 4 KB page at a time.
    // Left as they come: every row is written whole before it is read.
    constexpr std::size_t kHuge = std::size_t{2} << 20;
    const std::size_t row_bytes = n * sizeof(std::uint32_t);
    m_prefix_chunk_rows = std::max<std::size_t>(1, kHuge / row_bytes);
    const std::size_t bytes = (m_prefix_chunk_rows * row_bytes + kHuge - 1) & ~(kHuge - 1);
    constexpr std::align_val_t kAlign{kHuge};
    m_prefix_chunks.emplace_back(static_cast<std::uint32_t*>(::operator new(bytes, kAlign)),
                                 [](std::uint32_t* p) { ::operator delete(p, kAlign); });
    back_with_huge_pages(m_prefix_chunks.back().get(), bytes);
    m_prefix_used = 0;
  }
  return m_prefix_chunks.back().get() + m_prefix_used++ * n;
}

MatchParams Stitcher::match_params() const {
  MatchParams p;
  p.header = m_header;
  p.footer = m_footer;
  p.previous_footer = m_tail > m_footer ? m_tail : 0;
  p.spot_begin = m_spot_begin;
  p.spot_end = m_spot_end;
  return p;
}

bool Stitcher::note_sighting(const Overlap& overlap) {
  if (overlap.seen_end <= overlap.seen_begin || overlap.seen_rows.empty()) return false;
  // Seen in this many frames, at overlapping columns and in rows that all of them share: changing in place.
  constexpr std::size_t kSightings = 3;
  constexpr std::size_t kKept = 4;
  m_sightings.push_back({overlap.seen_begin, overlap.seen_end, overlap.seen_rows});
  if (m_sightings.size() > kKept) m_sightings.erase(m_sightings.begin());
  const Sighting& last = m_sightings.back();
  std::uint32_t begin = last.begin;
  std::uint32_t end = last.end;
  std::vector<std::uint8_t> rows = last.rows;
  std::size_t count = 1;
  for (std::size_t i = m_sightings.size() - 1; i-- > 0;) {
    const Sighting& s = m_sightings[i];
    if (s.rows.size() != rows.size() || s.begin >= end || begin >= s.end) continue;
    if (std::max(end, s.end) - std::min(begin, s.begin) > m_width / 8) continue;
    std::vector<std::uint8_t> both(rows.size());
    for (std::size_t y = 0; y < rows.size(); ++y) both[y] = rows[y] & s.rows[y];
    if (std::none_of(both.begin(), both.end(), [](std::uint8_t v) { return v != 0; })) continue;
    rows = std::move(both);
    begin = std::min(begin, s.begin);
    end = std::max(end, s.end);
    ++count;
  }
  if (count < kSightings) return false;
  // A group of 8 pixels more on either side: the faint edge of a spinner's spokes changes less than its middle.
  m_spot_begin = begin >= 8 ? begin - 8 : 0;
  m_spot_end = std::min(m_width, end + 8);
  m_sightings.clear();
  return true;
}

const RgbaImage& Stitcher::reference_at(std::uint64_t top) const {
  // Made in one buffer kept from step to step: a fresh frame-sized image for every reference costs more in page
  // faults than the comparison it is made for.
  RgbaImage& r = m_reference;
  r.width = m_previous.width;
  r.height = m_previous.height;
  const std::size_t row = 4ULL * m_width;
  const std::uint64_t h = r.height;
  r.pixels.resize(h * row);
  const std::uint64_t head = std::min<std::uint64_t>(m_header, h);
  const std::uint64_t foot = std::min<std::uint64_t>(m_footer, h - head);
  const auto at = [&](std::uint64_t y) { return static_cast<std::ptrdiff_t>(y * row); };
  std::copy_n(m_previous.pixels.begin(), at(head), r.pixels.begin());
  std::copy_n(m_stitched.begin() + at(top + head), at(h - head - foot), r.pixels.begin() + at(head));
  std::copy_n(m_previous.pixels.begin() + at(h - foot), at(foot), r.pixels.begin() + at(h - foot));
  return r;
}

FrameMeasure Stitcher::reference_measure_at(std::uint64_t top) const {
  // The sums of reference_at(top)'s rows are kept already, each where its row is taken from: the search need not
  // measure a frame's worth of pixels again.
  FrameMeasure m;
  const std::size_t groups = 4ULL * m_width / kGroupBytes;
  const std::uint64_t h = m_previous.height;
  if (m_previous_measure.width != m_width || m_previous_measure.height != h ||
      m_previous_measure.sums.size() != static_cast<std::size_t>(h) * groups) {
    return m;
  }
  const std::uint64_t head = std::min<std::uint64_t>(m_header, h);
  const std::uint64_t foot = std::min<std::uint64_t>(m_footer, h - head);
  const auto at = [&](std::uint64_t y) { return static_cast<std::ptrdiff_t>(y * groups); };
  m.width = m_width;
  m.height = static_cast<std::uint32_t>(h);
  m.sums.resize(static_cast<std::size_t>(h) * groups);
  const auto previous = m_previous_measure.sums.begin();
  std::copy_n(previous, at(head), m.sums.begin());
  std::copy_n(m_sums.begin() + at(top + head), at(h - head - foot), m.sums.begin() + at(head));
  std::copy_n(previous + at(h - foot), at(foot), m.sums.begin() + at(h - foot));
  return m;
}

stitch::SignRows Stitcher::reference_signs_at(std::uint64_t top) {
  // The rows of reference_at(top), each read where that takes it from.
  const std::vector<std::uint8_t>& previous = previous_signs();
  const std::uint64_t h = m_previous.height;
  const std::uint64_t head = std::min<std::uint64_t>(m_header, h);
  const std::uint64_t foot = std::min<std::uint64_t>(m_footer, h - head);
  stitch::SignRows rows;
  rows.bytes = stitch::sign_bytes(4ULL * m_width / kGroupBytes);
  rows.head = previous.data();
  rows.foot = previous.data();
  rows.body = m_signs.data() + top * rows.bytes;
  rows.head_end = head;
  rows.foot_begin = h - foot;
  return rows;
}

std::vector<std::uint8_t> Stitcher::signs_of(const RgbaImage& frame, FrameMeasure& measure,
                                             std::vector<std::uint8_t> buffer) const {
  const std::size_t groups = 4ULL * m_width / kGroupBytes;
  if (measure.width != frame.width || measure.height != frame.height) {
    // The same sums the overlap search measures, kept for it.
    measure.width = frame.width;
    measure.height = frame.height;
    measure.sums.resize(static_cast<std::size_t>(frame.height) * groups);
    for (std::uint64_t y = 0; y < frame.height; ++y) {
      group_sums(frame.pixels.data() + y * m_width * 4, groups, measure.sums.data() + y * groups);
    }
  }
  std::vector<std::uint8_t> signs = std::move(buffer);
  signs.resize(static_cast<std::size_t>(frame.height) * stitch::sign_bytes(groups));
  stitch::row_signs(measure.sums.data(), groups, frame.height, 0, frame.height, signs.data());
  return signs;
}

stitch::SignRows Stitcher::whole_signs(const std::vector<std::uint8_t>& signs) const {
  stitch::SignRows rows;
  rows.bytes = stitch::sign_bytes(4ULL * m_width / kGroupBytes);
  rows.head = rows.body = rows.foot = signs.data();
  return rows;
}

const std::vector<std::uint8_t>& Stitcher::previous_signs() {
  if (m_previous_signs.empty() && m_previous.height > 0) m_previous_signs = signs_of(m_previous, m_previous_measure);
  return m_previous_signs;
}

bool Stitcher::shift_possible(const stitch::SignRows& previous, const std::vector<std::uint8_t>& next,
                              std::uint32_t height, std::vector<std::uint8_t>* held, std::uint32_t fresh) const {
  // Too small for the search, which says so: no cheap answer stands in for that.
  if (m_width < 16) return true;
  const RowGroups g = row_groups();
  // The same bars as each search's: the rows only one look showed left out first, where asked; a footer seen once,
  // and the unmoved rows above it; where that leaves too little to search, the footer alone.
  const MatchParams params = match_params();
  std::vector<std::uint32_t> tries;
  if (fresh > params.previous_footer && fresh > m_footer) tries.push_back(fresh);
  tries.push_back(params.previous_footer);
  if (m_tail > m_tail_footer) tries.push_back(m_tail_footer > m_footer ? m_tail_footer : 0);
  bool answer = false;
  std::vector<std::uint8_t> also;
  for (std::size_t i = 0; i < tries.size(); ++i) {
    std::vector<std::uint8_t>* into = held == nullptr ? nullptr : i == 0 ? held : &also;
    const bool possible = stitch::shift_possible(previous, next.data(), g.groups, height, params.header, params.footer,
                                                 tries[i], g.skip0, g.skip1, into);
    if (into == &also) {
      for (std::size_t k = 0; k < held->size(); ++k) (*held)[k] = (*held)[k] != 0 || also[k] != 0 ? 1 : 0;
    }
    answer = answer || possible;
    if (answer && (held == nullptr || i == 0)) return true;
  }
  return answer;
}

std::uint32_t Stitcher::previous_fresh() const {
  const auto [first, end] = fresh_rows();
  if (first >= end) return 0;
  const auto bottom = static_cast<std::int64_t>(m_position + m_previous.height);
  const std::int64_t rows = bottom - first;
  return rows <= 0 ? 0 : static_cast<std::uint32_t>(std::min<std::int64_t>(rows, m_previous.height));
}

std::pair<std::int64_t, std::int64_t> Stitcher::fresh_rows() const {
  const auto kept = static_cast<std::int64_t>(height());
  const std::int64_t end = kept - std::min<std::int64_t>(m_tail, kept);
  return {end - std::min<std::int64_t>(m_fresh, end), end};
}

namespace {

// Whether two sets of matching parameters are the same: the capture changes only its bars and its spot.
bool same_match(const MatchParams& a, const MatchParams& b) {
  return a.header == b.header && a.footer == b.footer && a.previous_footer == b.previous_footer &&
         a.spot_begin == b.spot_begin && a.spot_end == b.spot_end;
}

// The least and greatest of sums [g0, g1) into lo and hi. A group's sum is at most 32 x 255, so the signed
// 16-bit minimum and maximum of SSE2 are exact; this runs for every row a placement shares with the image.
void sums_range(const std::uint16_t* sums, std::size_t g0, std::size_t g1, std::uint16_t& lo, std::uint16_t& hi) {
  std::size_t g = g0;
#if defined(__SSE2__)
  if (g1 >= g0 + 8) {
    __m128i vlo = _mm_set1_epi16(0x7FFF);
    __m128i vhi = _mm_setzero_si128();
    for (; g + 8 <= g1; g += 8) {
      const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(sums + g));
      vlo = _mm_min_epi16(vlo, v);
      vhi = _mm_max_epi16(vhi, v);
    }
    alignas(16) std::array<std::uint16_t, 8> l{};
    alignas(16) std::array<std::uint16_t, 8> h{};
    _mm_store_si128(reinterpret_cast<__m128i*>(l.data()), vlo);
    _mm_store_si128(reinterpret_cast<__m128i*>(h.data()), vhi);
    for (std::size_t i = 0; i < 8; ++i) {
      lo = std::min(lo, l[i]);
      hi = std::max(hi, h[i]);
    }
  }
#endif
  for (; g < g1; ++g) {
    lo = std::min(lo, sums[g]);
    hi = std::max(hi, sums[g]);
  }
}

// A row carries content where its groups of 8 pixels differ by more than 8 levels a byte on average.
bool has_content(const std::uint16_t* sums, std::size_t groups, std::size_t skip0, std::size_t skip1) {
  std::uint16_t lo = 0xFFFF;
  std::uint16_t hi = 0;
  const std::size_t s0 = std::min(skip0, groups);
  const std::size_t s1 = std::clamp(skip1, s0, groups);
  sums_range(sums, 0, s0, lo, hi);
  sums_range(sums, s1, groups, lo, hi);
  return hi > lo && static_cast<std::size_t>(hi - lo) > 8 * kGroupBytes;
}

// Rows of content a placement must share with the image to stand on: a line of text.
constexpr std::size_t kMinContentRows = 8;

// The group sums of every row of `frame`: its measure's when that is the frame's, else measured into `scratch`.
const std::uint16_t* frame_sums(const RgbaImage& frame, const FrameMeasure& measure, std::size_t groups,
                                std::vector<std::uint16_t>& scratch) {
  if (measure.width == frame.width && measure.height == frame.height &&
      measure.sums.size() == static_cast<std::size_t>(frame.height) * groups) {
    return measure.sums.data();
  }
  scratch.resize(static_cast<std::size_t>(frame.height) * groups);
  const std::size_t row = 4ULL * frame.width;
  for (std::size_t y = 0; y < frame.height; ++y)
    group_sums(frame.pixels.data() + y * row, groups, &scratch[y * groups]);
  return scratch.data();
}

// Whether rows [y0, y1) of a frame, unmoved since the frame before, show more than blank page. Blank page is unmoved
// between two frames at any shift, and so is the middle of a scroll bar's thumb that moved a few rows; a short word
// that moved through the rows reads as a spot that changed in place. A bar has rows that are the same in both frames
// and carry something: more than one colour outside a narrow strip at either side (where a thumb runs), or one colour
// that no other row of the frame is all through (not the page's background). `sums` and `before` are the group sums
// (group_sums) of the frame and of the frame before.
bool band_shows_more_than_page(const std::uint16_t* sums, const std::uint16_t* before, std::size_t groups,
                               std::uint32_t height, std::uint32_t y0, std::uint32_t y1) {
  if (y1 <= y0) return false;
  // Six groups, 48 pixels: a scroll bar at 2x with its margin.
  const std::size_t side = std::min<std::size_t>(6, groups / 8);
  constexpr int kLevels = static_cast<int>(2 * kGroupBytes);
  const auto near = [](std::uint16_t a, std::uint16_t b) { return std::abs(int(a) - int(b)) <= kLevels; };
  const auto row = [&](const std::uint16_t* s, std::uint32_t y) { return s + static_cast<std::size_t>(y) * groups; };
  const auto one_colour = [&](std::uint32_t y) -> std::optional<std::uint16_t> {
    const std::uint16_t* r = row(sums, y);
    for (std::size_t g = side + 1; g < groups - side; ++g) {
      if (!near(r[g], r[side])) return std::nullopt;
    }
    return r[side];
  };
  // A few colours at most: more is something drawn.
  constexpr std::size_t kColours = 4;
  std::vector<std::uint16_t> colours;
  for (std::uint32_t y = y0; y < y1; ++y) {
    const std::uint16_t* a = row(sums, y);
    const std::uint16_t* b = row(before, y);
    bool same = true;
    for (std::size_t g = side; g < groups - side && same; ++g) same = near(a[g], b[g]);
    if (!same) continue;
    const std::optional<std::uint16_t> colour = one_colour(y);
    if (!colour) return true;
    if (std::none_of(colours.begin(), colours.end(), [&](std::uint16_t c) { return near(c, *colour); })) {
      if (colours.size() == kColours) return true;
      colours.push_back(*colour);
    }
  }
  for (const std::uint16_t colour : colours) {
    bool page = false;
    for (std::uint32_t y = 0; y < height && !page; ++y) {
      if (y >= y0 && y < y1) continue;
      const std::optional<std::uint16_t> c = one_colour(y);
      page = c && near(*c, colour);
    }
    if (!page) return true;
  }
  return false;
}

}  // namespace

Stitcher::RowGroups Stitcher::row_groups() const {
  const std::size_t row = 4ULL * m_width;
  return {row, row / kGroupBytes, static_cast<std::size_t>(m_spot_begin) * 4 / kGroupBytes,
          (static_cast<std::size_t>(m_spot_end) * 4 + kGroupBytes - 1) / kGroupBytes};
}

bool Stitcher::rows_differ(const RowGroups& g, const std::uint8_t* a, std::uint32_t a_height, std::size_t ya,
                           const std::uint8_t* b, std::uint32_t b_height, std::size_t yb) {
  return rows_alike_how(g, a, a_height, ya, b, b_height, yb) == RowsAlike::Not;
}

Stitcher::RowsAlike Stitcher::rows_alike_how(const RowGroups& g, const std::uint8_t* a, std::uint32_t a_height,
                                             std::size_t ya, const std::uint8_t* b, std::uint32_t b_height,
                                             std::size_t yb) {
  // Pixel for pixel first: most rows that agree do so exactly or nearly, and that test is the cheap one. Only a
  // thumb at the right edge may differ: one group elsewhere (another digit of a time) is another row, or another
  // look of the same one.
  if (!stitch::row_differs_but_at_edge(a + ya * g.row, b + yb * g.row, g.groups, g.skip0, g.skip1,
                                       stitch::kThumbGroups)) {
    return RowsAlike::Exactly;
  }
  if (stitch::groups_differing_beside_alike(a + ya * g.row, b + yb * g.row, g.groups, g.skip0, g.skip1,
                                            stitch::kThumbGroups) > 0) {
    return RowsAlike::Not;
  }
  const bool a_whole = stitch::rows_inside(a_height, ya);
  const bool b_whole = stitch::rows_inside(b_height, yb);
  thread_local std::vector<std::uint8_t> marks;
  marks.resize(g.groups);
  const std::size_t differing = stitch::groups_differing_across_looks(
      stitch::rows_around(a, g.row, a_height, ya), stitch::rows_around(b, g.row, b_height, yb), g.groups, g.skip0,
      g.skip1, marks.data(), a_whole, b_whole);
  if (stitch::marked_row_differs_but_at_edge(marks.data(), g.groups, differing, a_whole && b_whole,
                                             stitch::kThumbGroups)) {
    return RowsAlike::Not;
  }
  return a_whole && b_whole ? RowsAlike::AcrossLooks : RowsAlike::AcrossLooksAtEdge;
}

namespace {

// The sum of absolute byte differences of two rows over groups [g0, g1).
std::uint64_t row_difference(const std::uint8_t* a, const std::uint8_t* b, std::size_t g0, std::size_t g1) {
  std::uint64_t sum = 0;
  std::size_t i = g0 * kGroupBytes;
  const std::size_t end = g1 * kGroupBytes;
#if defined(__SSE2__)
  __m128i acc = _mm_setzero_si128();
  for (; i + 16 <= end; i += 16) {
    const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(a + i));
    const __m128i y = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + i));
    acc = _mm_add_epi64(acc, _mm_sad_epu8(x, y));
  }
  sum = static_cast<std::uint64_t>(_mm_cvtsi128_si64(acc)) +
        static_cast<std::uint64_t>(_mm_cvtsi128_si64(_mm_unpackhi_epi64(acc, acc)));
#endif
  for (; i < end; ++i) sum += static_cast<std::uint64_t>(a[i] > b[i] ? a[i] - b[i] : b[i] - a[i]);
  return sum;
}

}  // namespace

std::int64_t Stitcher::nearest_alike(const RgbaImage& frame, const FrameMeasure& measure, std::int64_t top) const {
  const auto h = static_cast<std::int64_t>(frame.height);
  const std::int64_t head = std::min<std::int64_t>(m_header, h);
  const std::int64_t foot = std::min<std::int64_t>(m_footer, h - head);
  const std::int64_t to = content_end(foot);
  // The same frame rows for all three places, so that their sums compare.
  const std::int64_t first = std::max<std::int64_t>(head, head - (top - 1));
  const std::int64_t end = std::min<std::int64_t>(h - foot, to - (top + 1));
  if (end - first < static_cast<std::int64_t>(kMinContentRows)) return top;
  const RowGroups g = row_groups();
  std::vector<std::uint16_t> scratch;
  const std::uint16_t* sums = frame_sums(frame, measure, g.groups, scratch);
  std::vector<std::int64_t> rows;
  for (std::int64_t y = first; y < end; ++y) {
    if (has_content(sums + static_cast<std::size_t>(y) * g.groups, g.groups, g.skip0, g.skip1)) rows.push_back(y);
  }
  const auto difference = [&](std::int64_t at, const std::vector<std::int64_t>& over) {
    std::uint64_t sum = 0;
    for (const std::int64_t y : over) {
      const std::uint8_t* a = frame.pixels.data() + static_cast<std::size_t>(y) * g.row;
      const std::uint8_t* b = m_stitched.data() + static_cast<std::size_t>(at + y) * g.row;
      // The spot changes in place: its columns say nothing of where the frame stands.
      sum += row_difference(a, b, 0, g.skip0) + row_difference(a, b, g.skip1, g.groups);
    }
    return sum;
  };
  // A frame in the image's own look shows a few dozen content rows alike pixel for pixel: placed as it is, at the
  // cost of those few. Across looks the sums of neighbouring places can lie within a percent of each other, and only
  // every row tells them apart.
  constexpr std::size_t kSampleRows = 96;
  if (rows.size() > kSampleRows) {
    std::vector<std::int64_t> sample(kSampleRows);
    for (std::size_t i = 0; i < kSampleRows; ++i) sample[i] = rows[i * rows.size() / kSampleRows];
    if (difference(top, sample) == 0) return top;
  }
  // Every shared row, blank ones too: the faint rows beside a line carry as much of where it stands as its ink.
  std::vector<std::int64_t> shared(static_cast<std::size_t>(end - first));
  for (std::size_t i = 0; i < shared.size(); ++i) shared[i] = first + static_cast<std::int64_t>(i);
  const std::uint64_t here = difference(top, shared);
  if (here == 0) return top;
  const std::uint64_t above = difference(top - 1, shared);
  const std::uint64_t below = difference(top + 1, shared);
  // Across looks two neighbouring places can come within a percent of each other, the true one either: the match's
  // place is kept unless a neighbour is clearly nearer, by a tenth.
  const auto clearly_nearer = [&](std::uint64_t other) { return other * 10 < here * 9; };
  if (clearly_nearer(above) && above <= below) return top - 1;
  if (clearly_nearer(below) && below < above) return top + 1;
  return top;
}

std::int64_t Stitcher::content_end(std::int64_t foot) const {
  // The image's last rows may be a footer longer than the one known, seen in one frame only, and rows only one look
  // showed.
  const auto kept = static_cast<std::int64_t>(height());
  return kept - std::max<std::int64_t>(foot, std::min<std::int64_t>(m_held_out, kept));
}

std::pair<std::size_t, std::size_t> Stitcher::agreement(const RgbaImage& frame, const FrameMeasure& measure,
                                                        std::int64_t top, std::uint32_t still_top,
                                                        std::uint32_t still_bottom) const {
  const auto h = static_cast<std::int64_t>(frame.height);
  const std::int64_t head = std::min<std::int64_t>(m_header, h);
  const std::int64_t foot = std::min<std::int64_t>(m_footer, h - head);
  return agreement_within(frame, measure, top, still_top, still_bottom, head, content_end(foot));
}

std::pair<std::size_t, std::size_t> Stitcher::agreement_within(const RgbaImage& frame, const FrameMeasure& measure,
                                                               std::int64_t top, std::uint32_t still_top,
                                                               std::uint32_t still_bottom, std::int64_t from,
                                                               std::int64_t to) const {
  const auto h = static_cast<std::int64_t>(frame.height);
  const std::int64_t head = std::min<std::int64_t>(m_header, h);
  const std::int64_t foot = std::min<std::int64_t>(m_footer, h - head);
  const RowGroups g = row_groups();
  std::vector<std::uint16_t> scratch;
  const std::uint16_t* sums = frame_sums(frame, measure, g.groups, scratch);
  std::size_t shared = 0;
  std::size_t differing = 0;
  std::size_t across_looks = 0;
  std::size_t at_edge = 0;
  // The frame's content rows against the image's content rows at the same place; bars stand apart in both.
  const std::int64_t first = std::max<std::int64_t>(head, std::min<std::int64_t>(still_top, h));
  const std::int64_t end = std::min<std::int64_t>(h - foot, h - std::min<std::int64_t>(still_bottom, h));
  for (std::int64_t y = first; y < end; ++y) {
    const std::int64_t at = top + y;
    if (at < from || at >= to) continue;
    const auto yf = static_cast<std::size_t>(y);
    const auto yk = static_cast<std::size_t>(at);
    if (has_content(sums + yf * g.groups, g.groups, g.skip0, g.skip1) ||
        has_content(m_sums.data() + yk * g.groups, g.groups, g.skip0, g.skip1)) {
      ++shared;
    }
    switch (rows_alike_how(g, frame.pixels.data(), frame.height, yf, m_stitched.data(), height(), yk)) {
      case RowsAlike::Not:
        ++differing;
        break;
      case RowsAlike::AcrossLooks:
        ++across_looks;
        break;
      case RowsAlike::AcrossLooksAtEdge:
        ++at_edge;
        break;
      case RowsAlike::Exactly:
        break;
    }
  }
  // A row at an edge is taken alike across looks on half the evidence: only its own side's edges are looked for in
  // the other. Where every whole row the two share agrees pixel for pixel, they are one look, and such a row that
  // differs pixel for pixel shows something else (the first row of another line under a run of repeated rows).
  if (across_looks == 0) differing += at_edge;
  return {shared, differing};
}

std::int64_t Stitcher::first_differing(const RgbaImage& frame, std::int64_t top, std::int64_t from, std::int64_t to,
                                       std::uint32_t header) const {
  const auto h = static_cast<std::int64_t>(frame.height);
  const RowGroups g = row_groups();
  const std::int64_t head = std::min<std::int64_t>(std::max(m_header, header), h);
  const std::int64_t foot = std::min<std::int64_t>(m_footer, h - head);
  for (std::int64_t at = std::max(from, top + head); at < std::min(to, top + h - foot); ++at) {
    const auto yf = static_cast<std::size_t>(at - top);
    const auto yk = static_cast<std::size_t>(at);
    if (rows_differ(g, frame.pixels.data(), frame.height, yf, m_stitched.data(), height(), yk)) return at;
  }
  return to;
}

bool Stitcher::rows_alike(const RgbaImage& a, const RgbaImage& b, std::uint32_t rows) const {
  const RowGroups g = row_groups();
  std::vector<std::uint16_t> sums(g.groups);
  std::size_t content = 0;
  for (std::size_t y = 0; y < std::min(rows, b.height); ++y) {
    group_sums(b.pixels.data() + y * g.row, g.groups, sums.data());
    if (has_content(sums.data(), g.groups, g.skip0, g.skip1)) ++content;
    if (rows_differ(g, a.pixels.data(), a.height, y, b.pixels.data(), b.height, y)) return false;
  }
  // Blank rows alike say nothing of whether the view moved.
  return content >= kMinContentRows;
}

void Stitcher::replace_rows(const RgbaImage& frame, std::int64_t top, std::int64_t from, std::int64_t to) {
  from = std::max(from, top);
  to = std::min<std::int64_t>(to, top + frame.height);
  if (from >= to) return;
  const std::size_t row = 4ULL * m_width;
  std::copy_n(frame.pixels.begin() + static_cast<std::ptrdiff_t>(row * static_cast<std::size_t>(from - top)),
              static_cast<std::ptrdiff_t>(row * static_cast<std::size_t>(to - from)),
              m_stitched.begin() + static_cast<std::ptrdiff_t>(row * static_cast<std::size_t>(from)));
  if (m_thumb_width > 0) {
    add_prefix_rows(static_cast<std::uint64_t>(from), static_cast<std::uint64_t>(to));
    add_sum_rows(static_cast<std::uint64_t>(from), static_cast<std::uint64_t>(to));
  }
}

void Stitcher::check_fresh(const RgbaImage& frame, std::int64_t top, std::uint32_t header, bool still) {
  const auto [first, end] = fresh_rows();
  if (first >= end) return;
  const std::int64_t differing = first_differing(frame, top, first, end, header);
  if (still && differing < end) {
    // A look of the same place that shows them otherwise may be the one caught mid-repaint: two looks in a row that
    // show them alike outweigh the one that showed them first.
    const std::size_t row = 4ULL * m_width;
    const auto from = static_cast<std::size_t>(std::max(first, top) - top);
    const auto to = static_cast<std::size_t>(std::min<std::int64_t>(end, top + frame.height) - top);
    const std::size_t shown = std::hash<std::string_view>{}(
        std::string_view(reinterpret_cast<const char*>(frame.pixels.data()) + from * row, (to - from) * row));
    const bool witnessed = m_still_fresh && *m_still_fresh == shown;
    m_still_fresh = shown;
    if (!witnessed) return;
  }
  // A header of the frame's own is no page there.
  replace_rows(frame, top, std::max<std::int64_t>(differing, top + std::max(m_header, header)), end);
  // The look that showed them stood at the image's end; one that stands there too may show the same stale screen.
  // Rows it does not show stay as they were.
  const auto h = static_cast<std::int64_t>(frame.height);
  const bool moved = top + h != static_cast<std::int64_t>(height());
  const std::int64_t shown_end = top + h - std::min<std::int64_t>(m_footer, h);
  const std::int64_t confirmed = moved && top <= first ? std::min(differing, shown_end) : first;
  m_fresh = static_cast<std::uint32_t>(end - std::max(first, confirmed));
}

bool Stitcher::fresh_refuted(std::int64_t top, const std::optional<Overlap>& link) const {
  if (m_lost.empty() || !link) return false;
  std::int64_t moved = 0;
  if (link->kind == OverlapKind::Found) {
    moved = link->dy;
  } else if (link->kind == OverlapKind::Backward) {
    moved = -static_cast<std::int64_t>(link->dy);
  } else {
    return false;
  }
  const LostFrame& lost = m_lost.back();
  const std::int64_t at = top - moved;
  const auto [first, end] = fresh_rows();
  if (first_differing(lost.frame, at, first, end) >= end) return false;
  return agreement(lost.frame, lost.measure, at).second == 0;
}

bool Stitcher::agrees(const RgbaImage& frame, const FrameMeasure& measure, std::int64_t top) const {
  const auto [shared, differing] = agreement(frame, measure, top);
  // Everything the two share agrees; a frame torn by a repaint waits for the next one.
  return shared >= kMinContentRows && differing == 0;
}

bool Stitcher::only_here(const RgbaImage& frame, const FrameMeasure& measure, std::int64_t top, bool jumped) const {
  const auto h = static_cast<std::int64_t>(frame.height);
  const auto kept = static_cast<std::int64_t>(height());
  const std::int64_t head = std::min<std::int64_t>(m_header, h);
  const std::int64_t foot = std::min<std::int64_t>(m_footer, h - head);
  const std::int64_t kept_end = content_end(foot);
  const RowGroups spans = row_groups();
  const std::size_t row = spans.row;
  const std::size_t groups = spans.groups;
  const std::size_t skip0 = spans.skip0;
  const std::size_t skip1 = spans.skip1;
  // The frame's rows that the placement shares with the image's content rows, and of them those with content.
  const std::int64_t r0 = std::max(head, head - top);
  const std::int64_t r1 = std::min(h - foot, kept_end - top);
  if (r1 <= r0) return false;
  std::vector<std::uint16_t> scratch;
  const std::uint16_t* sums = frame_sums(frame, measure, groups, scratch);
  std::vector<std::int64_t> content;
  for (std::int64_t y = r0; y < r1; ++y) {
    if (has_content(sums + static_cast<std::size_t>(y) * groups, groups, skip0, skip1)) content.push_back(y);
  }
  // A row at an edge of either image is compared at the frame's place on half the evidence (only that side's edges
  // are looked for across looks): what tells this place from another must lie in rows compared on all of it. Left
  // out, such a row cannot set apart a run of repeated rows that only it ends.
  std::erase_if(content, [&](std::int64_t y) {
    return !stitch::rows_inside(frame.height, static_cast<std::size_t>(y)) ||
           !stitch::rows_inside(height(), static_cast<std::size_t>(top + y));
  });
  if (content.size() < kMinContentRows) return false;
  const auto frame_rows = [&](std::int64_t y) {
    const auto at = [&](std::int64_t r) {
      return sums + static_cast<std::size_t>(std::clamp<std::int64_t>(r, 0, h - 1)) * groups;
    };
    return std::array<const std::uint16_t*, 3>{at(y - 1), at(y), at(y + 1)};
  };
  const auto kept_rows = [&](std::int64_t y) {
    const auto at = [&](std::int64_t r) {
      return m_sums.data() + static_cast<std::size_t>(std::clamp<std::int64_t>(r, 0, kept - 1)) * groups;
    };
    return std::array<const std::uint16_t*, 3>{at(y - 1), at(y), at(y + 1)};
  };
  const std::int64_t lo = jumped ? head - r0 : std::max(head - r0, top - h);
  const std::int64_t hi = jumped ? kept_end - r1 : std::min(kept_end - r1, top + h);
  // Per content row, the groups that differ at the frame's own place (made when first needed).
  const std::uint8_t* pf = frame.pixels.data();
  const std::uint8_t* pk = m_stitched.data();
  std::vector<std::uint8_t> marks(groups);
  std::vector<std::uint8_t> top_marks;
  std::vector<std::uint8_t> top_known(static_cast<std::size_t>(h), 0);
  const auto marks_at_top = [&](std::int64_t y) -> const std::uint8_t* {
    const auto yf = static_cast<std::size_t>(y);
    if (top_marks.empty()) top_marks.resize(static_cast<std::size_t>(h) * groups);
    std::uint8_t* m = top_marks.data() + yf * groups;
    if (top_known[yf] == 0) {
      top_known[yf] = 1;
      const auto yk = static_cast<std::size_t>(top + y);
      (void)stitch::groups_differing_across_looks(
          stitch::rows_around(pf, row, frame.height, yf), stitch::rows_around(pk, row, height(), yk), groups, skip0,
          skip1, m, stitch::rows_inside(frame.height, yf), stitch::rows_inside(height(), yk));
    }
    return m;
  };
  // Shifts by a row or two compare alike through the blur that makes the looks alike.
  constexpr std::int64_t kNear = 2;
  for (std::int64_t t = lo; t <= hi; ++t) {
    if (std::llabs(t - top) <= kNear) continue;
    bool alike = true;
    for (const std::int64_t y : content) {
      if (group_rows_differ(frame_rows(y), kept_rows(t + y), groups, skip0, skip1)) {
        alike = false;
        break;
      }
    }
    if (!alike) continue;
    for (const std::int64_t y : content) {
      const auto yf = static_cast<std::size_t>(y);
      const auto yk = static_cast<std::size_t>(t + y);
      if (std::equal(pf + yf * row, pf + (yf + 1) * row, pk + yk * row)) continue;
      // Differing as they are only where they also differ at the frame's place (a caret, a moved thumb): alike,
      // with no need to compare them across looks.
      const std::uint8_t* there_first = marks_at_top(y);
      bool borne = true;
      for (std::size_t g = 0; g < groups && borne; ++g) {
        if (there_first[g] != 0 || (g >= skip0 && g < skip1)) continue;
        std::uint32_t sum = 0;
        for (std::size_t i = 0; i < kGroupBytes; ++i) {
          sum += static_cast<std::uint32_t>(
              std::abs(int(pf[yf * row + g * kGroupBytes + i]) - int(pk[yk * row + g * kGroupBytes + i])));
        }
        borne = sum <= 12 * kGroupBytes;
      }
      if (borne) continue;
      const std::size_t differing = stitch::groups_differing_across_looks(
          stitch::rows_around(pf, row, frame.height, yf), stitch::rows_around(pk, row, height(), yk), groups, skip0,
          skip1, marks.data(), stitch::rows_inside(frame.height, yf), stitch::rows_inside(height(), yk));
      if (differing == 0) continue;
      // What a comparison bears at the frame's place (a caret, a moved thumb) is borne here too; anything more
      // is content that differs, even a short word of two narrow runs.
      const std::uint8_t* there = marks_at_top(y);
      for (std::size_t g = 0; g < groups && alike; ++g) alike = marks[g] == 0 || there[g] != 0;
      if (!alike) break;
    }
    if (alike) return false;
  }
  return true;
}

bool Stitcher::lost_agree(const RgbaImage& frame, FrameMeasure& measure, std::int64_t top, bool jumped) {
  if (m_lost.empty()) return !jumped;
  const Overlap o = find_overlap(m_lost.back().frame, frame, match_params(), &m_lost.back().measure, &measure);
  std::int64_t moved = 0;
  // Unmoved but for a small box says little between two frames that need not show the same rows: short text on a
  // blank page, moved, reads so too.
  const bool still_but_box = o.kind == OverlapKind::Found && o.dy == 0 && !o.seen_rows.empty();
  if (o.kind == OverlapKind::Found && !still_but_box) {
    moved = o.dy;
  } else if (o.kind == OverlapKind::Backward) {
    moved = -static_cast<std::int64_t>(o.dy);
  } else {
    // The frames since the loss do not lead here: a jump has nothing to stand on but its own match.
    return !jumped;
  }
  for (const LostFrame& lost : m_lost) {
    // Rows the newest lost frame shows unmoved in this frame say nothing of where it stood: a frame caught half-way
    // through a repaint shows there the rows the repaint had reached, the rest where it stood before.
    const bool newest = &lost == &m_lost.back();
    const auto [shared, differing] = agreement(lost.frame, lost.measure, top - moved + lost.offset,
                                               newest ? o.still_top : 0, newest ? o.still_bottom : 0);
    // Fewer rows than a line of text shared say nothing.
    if (shared >= 16 && differing > 2) return false;
  }
  return true;
}

Overlap Stitcher::link_to_newest(const RgbaImage& frame, FrameMeasure& measure,
                                 const std::vector<std::uint8_t>& signs) {
  LostFrame& newest = m_lost.back();
  // Only the link's shift and kind count, and the shifts the rows in brief rule out are not scored: after a jump the
  // view mostly keeps moving, and a frame's worth of shifts that cannot hold cost more than the rest.
  std::vector<std::uint8_t> held;
  return shift_possible(whole_signs(newest.signs), signs, frame.height, &held)
             ? find_overlap(newest.frame, frame, match_params(), &newest.measure, &measure, &held)
             : Overlap{};
}

FrameMeasure Stitcher::spare_measure() {
  if (m_spare_measures.empty()) return {};
  FrameMeasure m = std::move(m_spare_measures.back());
  m_spare_measures.pop_back();
  return m;
}

std::vector<std::uint8_t> Stitcher::spare_signs() {
  if (m_spare_signs.empty()) return {};
  std::vector<std::uint8_t> s = std::move(m_spare_signs.back());
  m_spare_signs.pop_back();
  return s;
}

void Stitcher::keep_spare(FrameMeasure& measure) {
  // Kept as storage only: emptied, so that nothing reads one as a measure of the frame it is given to.
  if (m_spare_measures.size() < kSparesKept && measure.sums.capacity() > 0) {
    FrameMeasure m;
    m.sums = std::move(measure.sums);
    m.sums.clear();
    m_spare_measures.push_back(std::move(m));
  }
}

void Stitcher::keep_spare(std::vector<std::uint8_t>& signs) {
  if (m_spare_signs.size() < kSparesKept && signs.capacity() > 0) {
    m_spare_signs.push_back(std::move(signs));
    m_spare_signs.back().clear();
  }
}

void Stitcher::keep_spare(LostFrame& frame) {
  keep_spare(frame.measure);
  keep_spare(frame.signs);
}

void Stitcher::clear_lost() {
  for (LostFrame& lost : m_lost) keep_spare(lost);
  m_lost.clear();
}

void Stitcher::remember_lost(LostFrame added, const std::optional<Overlap>& link) {
  if (m_lost.empty()) m_chain_ruled.clear();
  if (!m_lost.empty()) {
    LostFrame& newest = m_lost.back();
    const Overlap o = link ? *link : link_to_newest(added.frame, added.measure, added.signs);
    if (o.kind == OverlapKind::Found && o.dy == 0) {
      // The same view: the older ones say more. Where it was ruled out, the kept one is too when their rows in brief
      // are the same.
      if (added.ruled_at == newest.ruled_at && same_match(added.ruled_params, newest.ruled_params) &&
          added.signs == newest.signs) {
        for (const std::int64_t place : added.ruled_out) {
          if (std::find(newest.ruled_out.begin(), newest.ruled_out.end(), place) == newest.ruled_out.end()) {
            newest.ruled_out.push_back(place);
          }
        }
      }
      keep_spare(added);
      return;
    }
    if (o.kind == OverlapKind::Found || o.kind == OverlapKind::Backward) {
      const std::int64_t moved = o.kind == OverlapKind::Found ? std::int64_t{o.dy} : -std::int64_t{o.dy};
      for (LostFrame& lost : m_lost) lost.offset -= moved;
      for (ChainRuled& ruled : m_chain_ruled) ruled.offset -= moved;
    } else {
      clear_lost();
      m_chain_ruled.clear();
    }
  }
  m_lost.push_back(std::move(added));
  if (m_lost.size() > kLostKept) {
    keep_spare(m_lost.front());
    m_lost.erase(m_lost.begin());
  }
}

PlaceResult Stitcher::place(RgbaImage frame) {
  if (frame.width != m_width || frame.height != m_previous.height) return {Placement::Refused, 0};
  m_held_out = m_tail;
  // The frame is compared with the last placed one and maybe several references: measured by the first
  // comparison, for all of them.
  FrameMeasure measure = spare_measure();
  // Its rows in brief, made when first needed: most comparisons of a frame that matches nothing end on them.
  std::vector<std::uint8_t> signs;
  const auto own_signs = [&]() -> std::vector<std::uint8_t>& {
    // After a loss the frame is compared with the newest lost one first: measured in that comparison's pass.
    if (signs.empty() && !m_lost.empty())
      measure_for_overlap(m_lost.back().frame, m_lost.back().measure, frame, measure);
    if (signs.empty()) signs = signs_of(frame, measure, spare_signs());
    return signs;
  };
  // Whatever of the two the frame does not keep is storage for the next frame.
  struct Spares {
    Stitcher& stitcher;
    FrameMeasure& measure;
    std::vector<std::uint8_t>& signs;
    ~Spares() {
      stitcher.keep_spare(measure);
      stitcher.keep_spare(signs);
    }
  } spares{*this, measure, signs};
  const auto h = static_cast<std::int64_t>(frame.height);
  const auto kept = static_cast<std::int64_t>(height());
  const auto here = static_cast<std::int64_t>(m_position);
  const auto at_shift = [](std::int64_t from, const Overlap& o) -> std::optional<std::int64_t> {
    if (o.kind == OverlapKind::Found) return from + o.dy;
    if (o.kind == OverlapKind::Backward) return from - static_cast<std::int64_t>(o.dy);
    return std::nullopt;
  };
  // Where this frame is ruled out on its rows in brief. The same rows in brief against the same rows of the image
  // under the same parameters give the same answer: a view that stays where the newest lost frame was ruled out is
  // not compared there again (while the image, the last placed frame and the parameters stay as they were).
  std::vector<std::int64_t> ruled_out;
  const MatchParams params = match_params();
  const std::pair<std::uint64_t, std::uint64_t> image_at{m_frames, m_position};
  const LostFrame* same_view = nullptr;
  if (!m_lost.empty() && m_lost.back().ruled_at == image_at && same_match(m_lost.back().ruled_params, params) &&
      own_signs() == m_lost.back().signs) {
    same_view = &m_lost.back();
  }
  // After a loss, how far the view moved since the newest lost frame (none when the frames do not link): a place
  // the chain was ruled out at is not compared again while the view stays within a few rows of where the frame ruled
  // out there stood. Those rows of the frame were found nowhere there; the view has to move on for more than the
  // shortest overlap a search takes before it can show rows that are.
  std::optional<Overlap> link;
  std::optional<std::int64_t> moved;
  if (!m_lost.empty()) {
    link = link_to_newest(frame, measure, own_signs());
    if (link->kind == OverlapKind::Found) moved = link->dy;
    if (link->kind == OverlapKind::Backward) moved = -static_cast<std::int64_t>(link->dy);
  }
  const std::int64_t near_rows = std::max<std::int64_t>(16, static_cast<std::int64_t>(frame.height) / 16);
  std::vector<std::int64_t> chain_ruled;
  // While the view creeps, the places whose turn came again are compared one a look: they fall due together, and the
  // view, a few rows a look, comes into reach of at most one of them at a time.
  const bool creeping = moved && std::llabs(*moved) <= near_rows;
  bool compared_again = false;
  const auto chain_ruled_out = [&](std::int64_t place) {
    if (!moved) return false;
    const auto ruled = std::find_if(m_chain_ruled.begin(), m_chain_ruled.end(), [&](const ChainRuled& r) {
      return r.place == place && r.at == image_at && same_match(r.params, params);
    });
    if (ruled == m_chain_ruled.end()) return false;
    if (std::llabs(ruled->offset - *moved) <= near_rows) return true;
    if (creeping && compared_again) return true;
    compared_again = creeping;
    return false;
  };
  const std::uint32_t fresh = previous_fresh();
  const auto possible = [&](std::int64_t place, const stitch::SignRows& reference_signs) {
    const bool unchanged = same_match(match_params(), params);
    if (unchanged && same_view != nullptr &&
        std::find(same_view->ruled_out.begin(), same_view->ruled_out.end(), place) != same_view->ruled_out.end()) {
      ruled_out.push_back(place);
      return false;
    }
    if (unchanged && chain_ruled_out(place)) return false;
    const bool answer =
        shift_possible(reference_signs, own_signs(), frame.height, nullptr, place == kPreviousFrame ? fresh : 0);
    if (!answer && unchanged) {
      ruled_out.push_back(place);
      chain_ruled.push_back(place);
    }
    return answer;
  };
  // Matched again at once when this match showed a spot for the last time needed to learn it. One frame is one
  // sighting, however many references it is matched with: a spot is what several frames show changing.
  bool sighted = false;
  const auto compare = [&](const RgbaImage& reference, FrameMeasure* reference_measure, std::uint32_t left_out) {
    // The last placed frame's rows only it showed are left out first; where that leaves too little (a Page Down) or
    // nothing moved, the search is made again with them.
    if (left_out > match_params().previous_footer && left_out > m_footer) {
      MatchParams without = match_params();
      without.previous_footer = left_out;
      const Overlap first = find_overlap(reference, frame, without, reference_measure, &measure);
      if ((first.kind == OverlapKind::Found && first.dy > 0) || first.kind == OverlapKind::Backward) return first;
      // Too few rows left to search say "unchanged" too: that holds only where every row left is unchanged.
      if (first.kind == OverlapKind::Found && rows_alike(reference, frame, frame.height - left_out)) return first;
    }
    Overlap o = find_overlap(reference, frame, match_params(), reference_measure, &measure);
    // Unmoved rows above a footer seen once are left out first; where that leaves too little overlap (a Page Down),
    // only the footer is.
    if (o.kind != OverlapKind::Found && o.kind != OverlapKind::Backward && m_tail > m_tail_footer) {
      MatchParams footer_only = match_params();
      footer_only.previous_footer = m_tail_footer > m_footer ? m_tail_footer : 0;
      o = find_overlap(reference, frame, footer_only, reference_measure, &measure);
    }
    return o;
  };
  const auto match = [&](const RgbaImage& reference, FrameMeasure* reference_measure, std::uint32_t left_out = 0) {
    Overlap o = compare(reference, reference_measure, left_out);
    if (sighted || o.seen_end <= o.seen_begin || o.seen_rows.empty()) return o;
    sighted = true;
    if (note_sighting(o)) o = compare(reference, reference_measure, left_out);
    return o;
  };
  // Ruled out on the rows in brief, a comparison answers no match, as the full one would. A frame that follows a
  // placed one is nearly always placed: compared in full at once, it needs none.
  const bool following = m_lost.empty();
  Overlap o = following || possible(kPreviousFrame, whole_signs(previous_signs()))
                  ? match(m_previous, &m_previous_measure, fresh)
                  : Overlap{};
  if (o.kind == OverlapKind::TooSmall) return {Placement::Still, 0};
  if (o.kind == OverlapKind::Found && o.dy == 0) {
    clear_lost();
    // The view stood still: what it shows below is the page now, also where the frame before was half repainted.
    if (m_position + m_previous.height == height()) {
      if (m_tail > 0) replace_tail(frame);
      check_fresh(frame, here, o.header, true);
    }
    return {Placement::Still, 0};
  }
  std::optional<std::int64_t> top = at_shift(here, o);
  const bool jumped = !top;
  // Not near the last placed frame: against the kept rows, each reference a little less than a frame from the
  // next, so that the searches overlap. The rows just above the last placed frame first (the user scrolls back
  // to them); then, a few per frame in turn, the rest of the image, so that a frame that stays anywhere within
  // what is kept is found within a few steps.
  constexpr std::int64_t kRecent = 3;
  constexpr std::int64_t kSwept = 2;
  const std::int64_t stride = std::max<std::int64_t>(1, h * 3 / 4);
  const std::int64_t last = kept - h;  // the last place a reference fits
  const std::int64_t places = last / stride + 1;
  std::vector<std::int64_t> refs;
  // The last placed frame placed on a header of its own may have been caught mid-repaint: those rows, unmoved, were
  // the view before. The image kept its own rows there: they are compared first.
  if (m_previous_own_header) refs.push_back(here);
  for (std::int64_t k = 1; k <= kRecent && k < places; ++k)
    refs.push_back(std::max<std::int64_t>(0, here - k * stride));
  if (places > kRecent + 1) {
    for (std::int64_t k = 0; k < kSwept; ++k) refs.push_back((m_sweep++ % places) * stride);
  }
  for (const std::int64_t ref : refs) {
    if (top) break;
    if ((ref == here && !m_previous_own_header) || ref > last) continue;
    const auto at = static_cast<std::uint64_t>(ref);
    o = Overlap{};
    if (possible(ref, reference_signs_at(at))) {
      FrameMeasure reference_measure = reference_measure_at(at);
      o = match(reference_at(at), reference_measure.sums.empty() ? nullptr : &reference_measure);
    }
    top = at_shift(ref, o);
  }
  // Above the capture's first row: the page was scrolled back past where the capture began.
  if (top && *top < 0) return {Placement::Still, 0};
  // The bars the match found count for the checks below; a frame that is not placed teaches none, and a placed one
  // keeps them for the frames after it once a second placed frame shows them.
  const std::uint32_t header = m_header;
  const std::uint32_t footer = m_footer;
  if (o.found()) note_bars(o.header, o.footer);
  // Placed only where the frame agrees with every kept row it shares, what it shares is found nowhere else within
  // reach, and the frames lost since lead there; otherwise the capture waits for a frame that shows more.
  // Rows only one look showed that this frame shows otherwise may be the stale rows of a look caught mid-repaint, or
  // this frame may be: they are put right only when the look lost before it, standing where its link puts it, shows
  // them as this frame does and agrees with every other kept row too.
  // Across looks the row check bears a stroke a row off, so a place a row off passes it too: the place is settled on
  // the pixels first.
  if (top && *top > 0 && *top < kept) top = nearest_alike(frame, measure, *top);
  bool agreed = top && *top < kept && agrees(frame, measure, *top);
  if (!agreed && top && *top < kept && m_fresh > 0) {
    m_held_out = m_tail + m_fresh;
    agreed = agrees(frame, measure, *top) && fresh_refuted(*top, link);
    if (!agreed) m_held_out = m_tail;
  }
  LostWhy why = LostWhy::None;
  if (!top) {
    why = LostWhy::NoMatch;
  } else if (*top >= kept) {
    why = LostWhy::PastImage;
  } else if (!agreed) {
    why = LostWhy::Disagrees;
  } else if (!only_here(frame, measure, *top, jumped)) {
    why = LostWhy::NotOnlyHere;
  } else if (!lost_agree(frame, measure, *top, jumped)) {
    why = LostWhy::ChainDiffers;
  }
  if (why != LostWhy::None) {
    m_header = header;
    m_footer = footer;
    own_signs();
    const bool link_holds = same_match(match_params(), params);
    remember_lost({std::move(frame), 0, std::move(measure), std::move(signs), std::move(ruled_out), params, image_at},
                  link_holds ? link : std::nullopt);
    // The frame just kept stands where the newest lost frame does, or is it.
    if (link_holds) {
      for (const std::int64_t place : chain_ruled) {
        std::erase_if(m_chain_ruled, [&](const ChainRuled& r) { return r.place == place; });
        m_chain_ruled.push_back({place, 0, params, image_at});
      }
    }
    return {Placement::Lost, 0, why, top.value_or(0)};
  }
  // Bars shown by nothing but blank page are not kept, nor held apart at the image's end.
  std::uint32_t seen_header = 0;
  std::uint32_t seen_footer = 0;
  if (o.found() && (o.header > 0 || o.footer > 0)) {
    const std::size_t groups = 4ULL * m_width / kGroupBytes;
    std::vector<std::uint16_t> scratch;
    std::vector<std::uint16_t> scratch_before;
    const std::uint16_t* sums = frame_sums(frame, measure, groups, scratch);
    const std::uint16_t* before = frame_sums(m_previous, m_previous_measure, groups, scratch_before);
    const std::uint32_t fh = frame.height;
    const std::uint32_t head = std::min(o.header, fh);
    const std::uint32_t foot = std::min(o.footer, fh);
    if (band_shows_more_than_page(sums, before, groups, fh, 0, head)) seen_header = head;
    if (band_shows_more_than_page(sums, before, groups, fh, fh - foot, fh)) seen_footer = foot;
  }
  learn_bars(seen_header, seen_footer, header, footer);
  m_previous_own_header = o.found() && o.header > header;
  clear_lost();
  if (*top + h <= kept) {
    // A footer seen once at the image's end may be old rows a repaint had not reached: a frame that shows those
    // rows now puts them right.
    m_still_fresh.reset();
    check_fresh(frame, *top, o.found() ? o.header : 0);
    if (m_tail > 0 && *top + h == kept) {
      replace_tail(frame);
      m_tail = m_tail_footer = seen_footer;
    }
    m_previous = std::move(frame);
    keep_spare(m_previous_measure);
    m_previous_measure = std::move(measure);
    keep_spare(m_previous_signs);
    m_previous_signs = std::move(signs);
    m_position = static_cast<std::uint64_t>(*top);
    return {Placement::Inside, 0};
  }
  const auto dy = static_cast<std::uint32_t>(*top + h - kept);
  // A footer no frame before showed may be rows a repaint had not reached: the whole unmoved run at the bottom is
  // held apart until a frame shows those rows again.
  const std::uint32_t tail = seen_footer > m_footer ? std::max(seen_footer, o.still_bottom) : seen_footer;
  // The rows this frame shows first join those only one look showed, from the first that stays unconfirmed.
  m_still_fresh.reset();
  check_fresh(frame, *top, o.found() ? o.header : 0);
  const std::int64_t confirmed_end = fresh_rows().first;
  switch (append_rows(std::move(frame), dy, tail)) {
    case AppendOutcome::Accepted:
      m_fresh = static_cast<std::uint32_t>(std::clamp<std::int64_t>(
          static_cast<std::int64_t>(height()) - m_tail - confirmed_end, 0, m_previous.height - m_tail));
      m_tail_footer = std::min(seen_footer, m_tail);
      keep_spare(m_previous_measure);
      m_previous_measure = std::move(measure);
      keep_spare(m_previous_signs);
      m_previous_signs = std::move(signs);
      return {Placement::Appended, dy};
    case AppendOutcome::Limit:
      return {Placement::Limit, 0};
    default:
      return {Placement::Refused, 0};
  }
}

const char* lost_why_name(LostWhy why) {
  switch (why) {
    case LostWhy::None:
      return "none";
    case LostWhy::NoMatch:
      return "no match";
    case LostWhy::PastImage:
      return "past the image";
    case LostWhy::Disagrees:
      return "differs from kept rows";
    case LostWhy::NotOnlyHere:
      return "fits elsewhere too";
    case LostWhy::ChainDiffers:
      return "lost frames lead elsewhere";
  }
  return "none";
}

void Stitcher::note_bars(std::uint32_t header, std::uint32_t footer) {
  if (header > 0) m_header = m_header == 0 ? header : std::min(m_header, header);
  if (footer > 0) m_footer = m_footer == 0 ? footer : std::min(m_footer, footer);
}

void Stitcher::learn_bars(std::uint32_t header, std::uint32_t footer, std::uint32_t header_before,
                          std::uint32_t footer_before) {
  const auto learned = [](std::uint32_t known, std::uint32_t seen_last, std::uint32_t seen) -> std::uint32_t {
    if (seen == 0) return known;
    if (known > 0) return std::min(known, seen);
    return seen_last > 0 ? std::min(seen_last, seen) : 0;
  };
  m_header = learned(header_before, m_seen_header, header);
  m_footer = learned(footer_before, m_seen_footer, footer);
  m_seen_header = header;
  m_seen_footer = footer;
}

void Stitcher::replace_tail(const RgbaImage& frame) {
  const std::uint64_t kept = height();
  const std::uint64_t rows = std::min<std::uint64_t>({m_tail, frame.height, kept});
  const std::size_t row = 4ULL * m_width;
  std::copy_n(frame.pixels.begin() + static_cast<std::ptrdiff_t>(row * (frame.height - rows)),
              static_cast<std::ptrdiff_t>(row * rows),
              m_stitched.begin() + static_cast<std::ptrdiff_t>(row * (kept - rows)));
  if (m_thumb_width > 0) {
    add_prefix_rows(kept - rows, kept);
    add_sum_rows(kept - rows, kept);
  }
}

RgbaImage Stitcher::thumbnail() const {
  RgbaImage out;
  thumbnail_into(out);
  return out;
}

PreviewRows Stitcher::preview_rows() const {
  PreviewRows p;
  const std::uint64_t h = height();
  if (m_width == 0 || h == 0 || m_thumb_width == 0) return p;
  p.image_width = m_width;
  p.image_height = h;
  p.col_begin = m_col_begin;
  p.col_end = m_col_end;
  const PreviewSize size = preview_size(m_width, h, m_thumb_width);
  // The table rows at each preview row's top, and the image's end: all the preview reads.
  p.rows.reserve(size.height + 1);
  for (std::uint64_t y = 0; y < size.height; ++y) p.rows.push_back(m_prefix_at[y * h / size.height]);
  p.rows.push_back(m_prefix_at[h]);
  p.chunks.assign(m_prefix_chunks.begin(), m_prefix_chunks.end());
  return p;
}

void Stitcher::thumbnail_into(RgbaImage& out) const { scale_preview(preview_rows(), out); }

AppendOutcome Stitcher::append_rows(RgbaImage frame, std::uint32_t dy, std::uint32_t footer) {
  if (frame.width != m_width) return AppendOutcome::WidthDiffers;
  if (frame.height < dy) return AppendOutcome::FrameTooShort;
  const std::uint64_t old_height = height();
  const std::uint64_t new_height = old_height + dy;
  if (new_height > m_max_height || static_cast<std::uint64_t>(frame.width) * new_height > m_max_pixels) {
    return AppendOutcome::Limit;
  }
  // The last rows of the image are the previous frame's; its footer is overwritten by the new rows and the
  // new frame's footer.
  // A longer footer the frame before left is replaced as well: it may be rows a repaint had not reached.
  const std::uint64_t keep = std::min<std::uint64_t>({std::max(footer, m_tail), frame.height - dy, old_height});
  const std::size_t row = 4ULL * frame.width;
  // The kept footer rows are overwritten in place and the new rows copied on at the end: the room is reserved,
  // so nothing moves, and no new row is zero-filled first only to be overwritten.
  const auto source = frame.pixels.begin() + static_cast<std::ptrdiff_t>(row * (frame.height - dy - keep));
  std::copy_n(source, static_cast<std::ptrdiff_t>(row * keep),
              m_stitched.begin() + static_cast<std::ptrdiff_t>(row * (old_height - keep)));
  m_stitched.insert(m_stitched.end(), source + static_cast<std::ptrdiff_t>(row * keep),
                    source + static_cast<std::ptrdiff_t>(row * (keep + dy)));
  if (m_thumb_width > 0) {
    add_prefix_rows(old_height - keep, new_height);
    add_sum_rows(old_height - keep, new_height);
  }
  m_position = new_height - frame.height;
  m_tail = std::min(footer, frame.height);
  m_tail_footer = m_tail;
  m_previous = std::move(frame);
  keep_spare(m_previous_measure);
  m_previous_measure = {};
  m_previous_signs.clear();
  ++m_frames;
  return AppendOutcome::Accepted;
}

}  // namespace varnel
