#include "src/scroll/stitcher.h"

#include <algorithm>
#include <optional>

#if defined(__linux__)
#include <sys/mman.h>
#endif

#include "src/scroll/stitch_features.h"

namespace varnel {

using stitch::unit_row_has_content;
using stitch::unit_rows_differ;
using stitch::UnitRows;

namespace {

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
    // Like the image, the table gets room for the tallest capture once, so no append ever copies it.
    const std::uint64_t rows = std::max<std::uint64_t>(std::min(m_max_height, m_max_pixels / m_width), first.height);
    m_prefix.reserve(static_cast<std::size_t>(rows + 1) * m_thumb_width * 3);
    m_prefix.assign(static_cast<std::size_t>(m_thumb_width) * 3, 0);
    back_with_huge_pages(m_prefix.data(), m_prefix.capacity() * sizeof(std::uint32_t));
    add_prefix_rows(0, first.height);
  }
  if (m_width >= stitch::kUnitPixels) stitch::add_unit_rows(m_stitched.data(), m_width, first.height, m_units);
  stitch::unit_rows(first, m_previous_units);
  m_previous = std::move(first);
}

void Stitcher::add_prefix_rows(std::uint64_t from, std::uint64_t to) {
  const std::size_t n = static_cast<std::size_t>(m_thumb_width) * 3;
  for (std::uint64_t y = from; y < to; ++y) {
    const std::uint8_t* row = m_stitched.data() + y * m_width * 4;
    const std::size_t base = m_prefix.size() - n;
    for (std::uint32_t i = 0; i < m_thumb_width; ++i) {
      std::uint32_t r = 0;
      std::uint32_t g = 0;
      std::uint32_t b = 0;
      for (std::uint32_t x = m_col_begin[i]; x < m_col_end[i]; ++x) {
        r += row[x * 4];
        g += row[x * 4 + 1];
        b += row[x * 4 + 2];
      }
      m_prefix.push_back(m_prefix[base + i * 3] + r);
      m_prefix.push_back(m_prefix[base + i * 3 + 1] + g);
      m_prefix.push_back(m_prefix[base + i * 3 + 2] + b);
    }
  }
}

MatchParams Stitcher::match_params() const {
  MatchParams p;
  p.header = m_header;
  p.footer = m_footer;
  p.spot_begin = m_spot_begin;
  p.spot_end = m_spot_end;
  return p;
}

bool Stitcher::note_sighting(const SpotSighting& seen) {
  if (seen.empty()) return false;
  bool confirmed = false;
  for (const Sighting& earlier : m_sightings) {
    const SpotSighting& e = earlier.seen;
    if (earlier.frame == m_serial) continue;
    const bool same_place = seen.x0 < e.x1 && e.x0 < seen.x1 && seen.y0 < e.y1 && e.y0 < seen.y1;
    // Seen still, or through shifts far enough apart that content fixed on the page would have moved on the
    // screen between the two.
    const std::int64_t size = static_cast<std::int64_t>(seen.y1 - seen.y0);
    const bool in_place = seen.still || e.still || std::llabs(seen.dy - e.dy) > size;
    if (!same_place || !in_place) continue;
    const std::uint32_t x0 = std::min(seen.x0, e.x0);
    const std::uint32_t x1 = std::max(seen.x1, e.x1);
    const std::uint32_t widest = std::max<std::uint32_t>(32, m_width / 8);
    if (x1 - x0 > widest) continue;
    const bool touches = m_spot_end > m_spot_begin && x0 <= m_spot_end && m_spot_begin <= x1;
    const std::uint32_t b = touches ? std::min(m_spot_begin, x0) : x0;
    const std::uint32_t end = touches ? std::max(m_spot_end, x1) : x1;
    if (end - b > widest) continue;
    if (b != m_spot_begin || end != m_spot_end) confirmed = true;
    m_spot_begin = b;
    m_spot_end = end;
  }
  m_sightings.push_back({seen, m_serial});
  constexpr std::size_t kSightingsKept = 8;
  if (m_sightings.size() > kSightingsKept) m_sightings.erase(m_sightings.begin());
  return confirmed;
}

RgbaImage Stitcher::reference_at(std::uint64_t top) const {
  RgbaImage r = m_previous;
  const std::size_t row = 4ULL * m_width;
  const std::uint64_t h = r.height;
  const std::uint64_t head = std::min<std::uint64_t>(m_header, h);
  const std::uint64_t foot = std::min<std::uint64_t>(m_footer, h - head);
  std::copy_n(m_stitched.begin() + static_cast<std::ptrdiff_t>((top + head) * row),
              static_cast<std::ptrdiff_t>((h - head - foot) * row),
              r.pixels.begin() + static_cast<std::ptrdiff_t>(head * row));
  return r;
}

UnitRows Stitcher::reference_units_at(std::uint64_t top) const {
  UnitRows r = m_previous_units;
  const std::uint64_t h = r.rows;
  const std::uint64_t head = std::min<std::uint64_t>(m_header, h);
  const std::uint64_t foot = std::min<std::uint64_t>(m_footer, h - head);
  const auto copy = [&](const auto& from, auto& to, std::size_t per) {
    std::copy_n(from.begin() + static_cast<std::ptrdiff_t>((top + head) * per),
                static_cast<std::ptrdiff_t>((h - head - foot) * per), to.begin() + static_cast<std::ptrdiff_t>(head * per));
  };
  copy(m_units.sums, r.sums, r.units);
  copy(m_units.contrast, r.contrast, 1);
  copy(m_units.strong, r.strong, r.words);
  copy(m_units.weak, r.weak, r.words);
  return r;
}

Stitcher::Agreement Stitcher::agreement(const UnitRows& frame, std::int64_t top, const std::vector<std::uint8_t>& mask,
                                        const RgbaImage* pixels) const {
  const std::size_t row = 4ULL * m_width;
  const std::size_t groups = row / stitch::kGroupBytes;
  const std::size_t skip0 = static_cast<std::size_t>(m_spot_begin) * 4 / stitch::kGroupBytes;
  const std::size_t skip1 = (static_cast<std::size_t>(m_spot_end) * 4 + stitch::kGroupBytes - 1) / stitch::kGroupBytes;
  const auto h = static_cast<std::int64_t>(frame.rows);
  const auto kept = static_cast<std::int64_t>(m_units.rows);
  const std::int64_t head = std::min<std::int64_t>(m_header, h);
  const std::int64_t foot = std::min<std::int64_t>(m_footer, h - head);
  Agreement a;
  const std::vector<std::uint64_t> bits = stitch::mask_bits(mask, frame.words);
  // The frame's content rows against the image's content rows at the same place; bars stand apart in both.
  for (std::int64_t y = head; y < h - foot; ++y) {
    const std::int64_t at = top + y;
    if (at < head || at >= kept - foot) continue;
    ++a.shared;
    const auto fy = static_cast<std::size_t>(y);
    const auto ky = static_cast<std::size_t>(at);
    if (unit_row_has_content(frame, fy) || unit_row_has_content(m_units, ky)) ++a.content;
    if (unit_rows_differ(m_units, ky, frame, fy, mask.data(), bits.data())) ++a.differing;
    if (pixels != nullptr &&
        stitch::row_differs(pixels->pixels.data() + fy * row, m_stitched.data() + ky * row, groups, skip0, skip1)) {
      ++a.strict;
    }
  }
  return a;
}

bool Stitcher::fits_elsewhere(const UnitRows& frame, std::int64_t top, const std::vector<std::uint8_t>& mask) const {
  const auto h = static_cast<std::int64_t>(frame.rows);
  const auto kept = static_cast<std::int64_t>(m_units.rows);
  const std::int64_t head = std::min<std::int64_t>(m_header, h);
  const std::int64_t foot = std::min<std::int64_t>(m_footer, h - head);
  // The frame's rows on kept rows: [r0, r1).
  const std::int64_t r0 = std::max(head, head - top);
  const std::int64_t r1 = std::min(h - foot, kept - foot - top);
  if (r1 <= r0) return true;
  // Rows with content first, the most contrasted first: another place fails on them at once.
  std::vector<std::size_t> rows;
  std::vector<std::size_t> flat;
  for (std::int64_t y = r0; y < r1; ++y) {
    (unit_row_has_content(frame, static_cast<std::size_t>(y)) ? rows : flat).push_back(static_cast<std::size_t>(y));
  }
  const std::size_t min_rows = std::max<std::size_t>(6, frame.rows / 100);
  if (rows.size() < min_rows) return true;  // nothing there tells one place from another
  std::stable_sort(rows.begin(), rows.end(),
                   [&](std::size_t x, std::size_t y) { return frame.contrast[x] > frame.contrast[y]; });
  rows.insert(rows.end(), flat.begin(), flat.end());
  const std::vector<std::uint64_t> bits = stitch::mask_bits(mask, frame.words);
  for (std::int64_t t = top - h; t <= top + h; ++t) {
    if (std::llabs(t - top) <= 2 || t + r0 < head || t + r1 > kept - foot) continue;
    bool all = true;
    for (const std::size_t y : rows) {
      if (unit_rows_differ(m_units, static_cast<std::size_t>(t + static_cast<std::int64_t>(y)), frame, y,
                           mask.data(), bits.data())) {
        all = false;
        break;
      }
    }
    if (all) return true;
  }
  return false;
}

bool Stitcher::lost_agree(const RgbaImage& frame, const UnitRows& units, std::int64_t top) const {
  if (m_lost.empty()) return true;
  const Overlap o = find_overlap(m_lost.back().frame, m_lost.back().units, frame, units, match_params());
  std::int64_t moved = 0;
  if (o.kind == OverlapKind::Found) {
    moved = o.dy;
  } else if (o.kind == OverlapKind::Backward) {
    moved = -static_cast<std::int64_t>(o.dy);
  } else {
    return true;  // the frames since the loss do not lead here: nothing to hold against the placement
  }
  // The frames of one capture are drawn alike, so the lost ones are held to the image pixel for pixel: two places
  // of a page that differ only a little (a picture shown twice) are told apart. A caret blinking in a lost frame
  // differs in a line's rows; another place of the page in more.
  const std::size_t row = 4ULL * m_width;
  const std::size_t groups = row / stitch::kGroupBytes;
  const std::size_t skip0 = static_cast<std::size_t>(m_spot_begin) * 4 / stitch::kGroupBytes;
  const std::size_t skip1 = (static_cast<std::size_t>(m_spot_end) * 4 + stitch::kGroupBytes - 1) / stitch::kGroupBytes;
  const auto kept = static_cast<std::int64_t>(height());
  for (const LostFrame& lost : m_lost) {
    const auto h = static_cast<std::int64_t>(lost.frame.height);
    const std::int64_t head = std::min<std::int64_t>(m_header, h);
    const std::int64_t foot = std::min<std::int64_t>(m_footer, h - head);
    const std::int64_t at0 = top - moved + lost.offset;
    std::size_t shared = 0;
    std::size_t differing = 0;
    for (std::int64_t y = head; y < h - foot; ++y) {
      const std::int64_t at = at0 + y;
      if (at < head || at >= kept - foot) continue;
      ++shared;
      if (stitch::row_differs(lost.frame.pixels.data() + static_cast<std::size_t>(y) * row,
                              m_stitched.data() + static_cast<std::size_t>(at) * row, groups, skip0, skip1)) {
        ++differing;
      }
    }
    if (shared >= 16 && differing > std::max<std::size_t>(2, shared / 16)) return false;
  }
  return true;
}

bool Stitcher::remember_lost(RgbaImage frame, UnitRows units) {
  constexpr std::size_t kLostKept = 4;
  bool spot = false;
  if (!m_lost.empty()) {
    const Overlap o = find_overlap(m_lost.back().frame, m_lost.back().units, frame, units, match_params());
    // Two frames in a row: what changed in place between them is a sighting like one against the placed frame.
    spot = note_sighting(o.sighting);
    if (spot) return true;  // tried again by the caller
    if (o.kind == OverlapKind::Found && o.dy == 0) return false;  // the same view: the older ones say more
    if (o.kind == OverlapKind::Found || o.kind == OverlapKind::Backward) {
      const std::int64_t moved = o.kind == OverlapKind::Found ? std::int64_t{o.dy} : -std::int64_t{o.dy};
      for (LostFrame& lost : m_lost) lost.offset -= moved;
    } else {
      m_lost.clear();
    }
  }
  m_lost.push_back({std::move(frame), std::move(units), 0});
  if (m_lost.size() > kLostKept) m_lost.erase(m_lost.begin());
  return spot;
}

PlaceResult Stitcher::place(RgbaImage frame) {
  if (frame.width != m_width || frame.height != m_previous.height) return {Placement::Refused, 0};
  ++m_serial;
  UnitRows units;
  stitch::unit_rows(frame, units);
  return place_once(std::move(frame), std::move(units), true);
}

PlaceResult Stitcher::place_once(RgbaImage frame, UnitRows units, bool retry) {
  MatchParams params = match_params();
  const auto h = static_cast<std::int64_t>(frame.height);
  const auto kept = static_cast<std::int64_t>(height());
  const auto here = static_cast<std::int64_t>(m_position);
  const auto at_shift = [](std::int64_t from, const Overlap& o) -> std::optional<std::int64_t> {
    if (o.kind == OverlapKind::Found) return from + o.dy;
    if (o.kind == OverlapKind::Backward) return from - static_cast<std::int64_t>(o.dy);
    return std::nullopt;
  };
  Overlap o = find_overlap(m_previous, m_previous_units, frame, units, params);
  if (note_sighting(o.sighting) && !o.found()) {
    // The spot is known now: the frame it kept from matching is matched again without it.
    params = match_params();
    o = find_overlap(m_previous, m_previous_units, frame, units, params);
  }
  if (o.kind == OverlapKind::TooSmall) return {Placement::Still, 0};
  if (o.kind == OverlapKind::Found && o.dy == 0) {
    m_lost.clear();
    return {Placement::Still, 0};
  }
  std::optional<std::int64_t> top = at_shift(here, o);
  // Not near the last placed frame: against the kept rows, each reference a little less than a frame from the
  // next, so that the searches overlap. The rows just above the last placed frame first (the user scrolls back
  // to them); then, one per frame in turn, the rest of the image, so that a frame that stays anywhere within
  // what is kept is found within a few steps.
  constexpr std::int64_t kRecent = 2;
  constexpr std::int64_t kSwept = 1;
  const std::int64_t stride = std::max<std::int64_t>(1, h * 3 / 4);
  const std::int64_t last = kept - h;  // the last place a reference fits
  const std::int64_t places = last / stride + 1;
  std::vector<std::int64_t> refs;
  for (std::int64_t k = 1; k <= kRecent && k < places; ++k)
    refs.push_back(std::max<std::int64_t>(0, here - k * stride));
  if (places > kRecent + 1) {
    for (std::int64_t k = 0; k < kSwept; ++k) refs.push_back((m_sweep++ % places) * stride);
  }
  for (const std::int64_t ref : refs) {
    if (top) break;
    if (ref == here || ref > last) continue;
    o = find_overlap(reference_at(static_cast<std::uint64_t>(ref)), reference_units_at(static_cast<std::uint64_t>(ref)),
                     frame, units, params);
    top = at_shift(ref, o);
  }
  // Above the capture's first row: the page was scrolled back past where the capture began.
  if (top && *top < 0) return {Placement::Still, 0};
  bool placeable = top && *top < kept;
  // The bars this match found count for its checks; they are kept only when the frame is placed.
  const std::pair<std::uint32_t, std::uint32_t> bars{m_header, m_footer};
  if (placeable && o.found()) note_bars(o.header, o.footer);
  if (placeable) {
    std::vector<std::uint8_t> mask = o.units;
    mask.resize(m_units.units, 0);
    // The spot's units are left out here too: the image holds it wherever rows were appended under it.
    for (std::size_t k = m_spot_begin / stitch::kUnitPixels;
         k < std::min<std::size_t>(mask.size(), (m_spot_end + stitch::kUnitPixels - 1) / stitch::kUnitPixels); ++k) {
      mask[k] = 0;
    }
    const Agreement a = agreement(units, *top, mask, &frame);
    const std::size_t min_rows = std::max<std::size_t>(6, frame.height / 100);
    // The frames of one capture are drawn alike: against the image they must also hold pixel for pixel (but for
    // a few pixels of a row: a caret, a thumb), so that two places of a page that differ only a little (a picture
    // shown twice above captions that differ in a word) are told apart.
    const bool alike = a.strict == 0;
    placeable = a.differing == 0 && alike && a.content >= min_rows && !fits_elsewhere(units, *top, mask) &&
                lost_agree(frame, units, *top);
  }
  if (!placeable) {
    m_header = bars.first;
    m_footer = bars.second;
    // Comparing it with the frame before may show a spot for sure; then it is tried once more without it.
    RgbaImage copy = retry ? frame : RgbaImage{};
    UnitRows copy_units = retry ? units : UnitRows{};
    if (remember_lost(std::move(frame), std::move(units)) && retry) {
      return place_once(std::move(copy), std::move(copy_units), false);
    }
    return {Placement::Lost, 0};
  }
  m_lost.clear();
  if (*top + h <= kept) {
    m_previous = std::move(frame);
    m_previous_units = std::move(units);
    m_position = static_cast<std::uint64_t>(*top);
    return {Placement::Inside, 0};
  }
  const auto dy = static_cast<std::uint32_t>(*top + h - kept);
  switch (append_with_units(std::move(frame), std::move(units), dy, o.footer)) {
    case AppendOutcome::Accepted:
      return {Placement::Appended, dy};
    case AppendOutcome::Limit:
      return {Placement::Limit, 0};
    default:
      return {Placement::Refused, 0};
  }
}

void Stitcher::note_bars(std::uint32_t header, std::uint32_t footer) {
  if (header > 0) m_header = m_header == 0 ? header : std::min(m_header, header);
  if (footer > 0) m_footer = m_footer == 0 ? footer : std::min(m_footer, footer);
}

RgbaImage Stitcher::thumbnail() const {
  RgbaImage out;
  thumbnail_into(out);
  return out;
}

void Stitcher::thumbnail_into(RgbaImage& out) const {
  out.width = 0;
  out.height = 0;
  const std::uint64_t h = height();
  if (m_width == 0 || h == 0) {
    out.pixels.clear();
    return;
  }
  // The panel shows the preview a few hundred pixels high at most: past kThumbMaxRows rows it is made narrower
  // instead of taller, so its cost (and its PNG's) stays the same however tall the capture grows.
  constexpr std::uint64_t kThumbMaxRows = 1024;
  const std::uint64_t bins = m_thumb_width;
  std::uint64_t tw = bins;
  std::uint64_t th = std::max<std::uint64_t>(1, tw * h / m_width);
  if (th > kThumbMaxRows) {
    tw = std::max<std::uint64_t>(1, bins * kThumbMaxRows / th);
    th = std::max<std::uint64_t>(1, tw * h / m_width);
    th = std::min(th, kThumbMaxRows);
  }
  out.width = static_cast<std::uint32_t>(tw);
  out.height = static_cast<std::uint32_t>(th);
  out.pixels.resize(tw * th * 4);
  const std::size_t n = bins * 3;
  for (std::uint64_t y = 0; y < th; ++y) {
    const std::uint64_t h0 = y * h / th;
    const std::uint64_t h1 = std::min(h, std::max(h0 + 1, (y + 1) * h / th));
    const std::uint32_t* top = m_prefix.data() + h0 * n;
    const std::uint32_t* bottom = m_prefix.data() + h1 * n;
    for (std::uint64_t x = 0; x < tw; ++x) {
      // The preview columns of the full-width preview that this column takes together.
      const std::uint64_t b0 = x * bins / tw;
      const std::uint64_t b1 = std::max(b0 + 1, (x + 1) * bins / tw);
      std::uint64_t sums[3] = {0, 0, 0};
      for (std::uint64_t b = b0; b < b1; ++b) {
        for (int c = 0; c < 3; ++c) sums[c] += bottom[b * 3 + c] - top[b * 3 + c];
      }
      const std::uint64_t count = static_cast<std::uint64_t>(m_col_end[b1 - 1] - m_col_begin[b0]) * (h1 - h0);
      std::uint8_t* px = out.pixels.data() + (y * tw + x) * 4;
      // The integer quotient through one reciprocal instead of three 64-bit divisions. The exact quotient's
      // fraction is a multiple of 1 / count; half a step more keeps its floor, and the roundings of the product
      // err by far less than half a step (count is at most the image's 30 million pixels), so the floor is exact.
      const double reciprocal = 1.0 / static_cast<double>(count);
      for (int c = 0; c < 3; ++c) {
        px[c] = static_cast<std::uint8_t>((static_cast<double>(sums[c]) + 0.5) * reciprocal);
      }
      px[3] = 255;
    }
  }
}

AppendOutcome Stitcher::append_rows(RgbaImage frame, std::uint32_t dy, std::uint32_t footer) {
  if (frame.width != m_width) return AppendOutcome::WidthDiffers;
  UnitRows units;
  stitch::unit_rows(frame, units);
  return append_with_units(std::move(frame), std::move(units), dy, footer);
}

AppendOutcome Stitcher::append_with_units(RgbaImage frame, UnitRows units, std::uint32_t dy, std::uint32_t footer) {
  if (frame.width != m_width) return AppendOutcome::WidthDiffers;
  if (frame.height < dy) return AppendOutcome::FrameTooShort;
  const std::uint64_t old_height = height();
  const std::uint64_t new_height = old_height + dy;
  if (new_height > m_max_height || static_cast<std::uint64_t>(frame.width) * new_height > m_max_pixels) {
    return AppendOutcome::Limit;
  }
  // The last rows of the image are the previous frame's; its footer is overwritten by the new rows and the
  // new frame's footer.
  const std::uint64_t keep = std::min<std::uint64_t>({footer, frame.height - dy, old_height});
  const std::size_t row = 4ULL * frame.width;
  // The kept footer rows are overwritten in place and the new rows copied on at the end: the room is reserved,
  // so nothing moves, and no new row is zero-filled first only to be overwritten.
  const auto source = frame.pixels.begin() + static_cast<std::ptrdiff_t>(row * (frame.height - dy - keep));
  std::copy_n(source, static_cast<std::ptrdiff_t>(row * keep),
              m_stitched.begin() + static_cast<std::ptrdiff_t>(row * (old_height - keep)));
  m_stitched.insert(m_stitched.end(), source + static_cast<std::ptrdiff_t>(row * keep),
                    source + static_cast<std::ptrdiff_t>(row * (keep + dy)));
  if (m_thumb_width > 0) {
    m_prefix.resize(static_cast<std::size_t>(old_height - keep + 1) * m_thumb_width * 3);
    add_prefix_rows(old_height - keep, new_height);
  }
  if (m_units.units > 0) {
    // The new rows' units are the frame's own.
    const std::size_t from = frame.height - dy - keep;
    const std::size_t n = keep + dy;
    const std::size_t base = old_height - keep;
    m_units.rows = base + n;
    const auto take = [&](const auto& src, auto& dst, std::size_t per) {
      dst.resize(m_units.rows * per);
      std::copy_n(src.begin() + static_cast<std::ptrdiff_t>(from * per), static_cast<std::ptrdiff_t>(n * per),
                  dst.begin() + static_cast<std::ptrdiff_t>(base * per));
    };
    take(units.sums, m_units.sums, m_units.units);
    take(units.contrast, m_units.contrast, 1);
    take(units.strong, m_units.strong, m_units.words);
    take(units.weak, m_units.weak, m_units.words);
  }
  m_position = new_height - frame.height;
  m_previous = std::move(frame);
  m_previous_units = std::move(units);
  ++m_frames;
  return AppendOutcome::Accepted;
}

}  // namespace varnel
