/*
 * Converts between the point rectangles the shim reports and global pixels, and picks the display
 * a region belongs to. Shim records become sorted pixel displays in displays_from_shim, and
 * choose_capture_display answers with an index into such a list. Conversions of cursors, window
 * rectangles and warp targets work on the shim records directly and take their factor from
 * scale_at. Rounding and integer arithmetic go through the saturating helpers, so extreme
 * coordinates end at a limit instead of overflowing.
 */
#include "src/capture/display_geometry.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>

namespace varnel {
namespace {

double usable_scale(double scale) { return scale > 0 ? scale : 1.0; }

// Right and bottom edges are exclusive, so a point on the edge shared by two adjacent displays
// belongs to just one of them.
bool holds(double left, double top, double width, double height, double x, double y) {
  return left <= x && x < left + width && top <= y && y < top + height;
}

std::optional<std::int64_t> parse_id(std::string_view text) {
  if (text.empty()) return std::nullopt;
  bool negative = false;
  if (text.front() == '+' || text.front() == '-') {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  // Only one sign has been removed, so "+-5" fails here, as does a sign with nothing after it.
  if (text.empty() || !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; }))
    return std::nullopt;
  // Parse the magnitude unsigned so that the lowest value still fits.
  std::uint64_t magnitude = 0;
  const auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), magnitude);
  if (ec != std::errc{} || ptr != text.data() + text.size()) return std::nullopt;
  constexpr auto kMax = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
  if (negative) {
    if (magnitude > kMax + 1) return std::nullopt;
    // The magnitude 2^63 has no positive signed counterpart, so the minimum is returned directly
    // rather than by negation.
    return magnitude == kMax + 1 ? std::numeric_limits<std::int64_t>::min() : -static_cast<std::int64_t>(magnitude);
  }
  if (magnitude > kMax) return std::nullopt;
  return static_cast<std::int64_t>(magnitude);
}

}  // namespace

std::int64_t round_half_away(double value) {
  // llround already rounds halves away from zero; saturate instead of the unspecified overflow.
  if (!std::isfinite(value)) return 0;
  // Slightly below 2^63 (about 9.223e18), so llround only sees values that fit; anything from here
  // up jumps straight to the limit.
  constexpr double kLimit = 9.2e18;
  if (value >= kLimit) return std::numeric_limits<std::int64_t>::max();
  if (value <= -kLimit) return std::numeric_limits<std::int64_t>::min();
  return std::llround(value);
}

std::int64_t saturating_add(std::int64_t a, std::int64_t b) {
  std::int64_t sum = 0;
  if (!__builtin_add_overflow(a, b, &sum)) return sum;
  // A sum can only overflow upward when b is positive, so the sign of b alone picks the limit.
  return b > 0 ? std::numeric_limits<std::int64_t>::max() : std::numeric_limits<std::int64_t>::min();
}

std::int64_t saturating_sub(std::int64_t a, std::int64_t b) {
  std::int64_t difference = 0;
  if (!__builtin_sub_overflow(a, b, &difference)) return difference;
  return b < 0 ? std::numeric_limits<std::int64_t>::max() : std::numeric_limits<std::int64_t>::min();
}

std::int64_t saturating_mul(std::int64_t a, std::int64_t b) {
  std::int64_t product = 0;
  if (!__builtin_mul_overflow(a, b, &product)) return product;
  // A product with a zero factor never overflows, so comparing signs is enough: equal signs
  // overflow upward, different ones downward.
  return (a < 0) == (b < 0) ? std::numeric_limits<std::int64_t>::max() : std::numeric_limits<std::int64_t>::min();
}

std::int64_t display_id_from_name(std::string_view name) {
  constexpr std::string_view kMarker = "DISPLAY";
  const auto at = name.rfind(kMarker);
  const std::string_view tail = at == std::string_view::npos ? name : name.substr(at + kMarker.size());
  // "DISPLAY3" gives 3, while "DISPLAY0" is refused here and falls through to its byte sum, 534 +
  // 48 = 582.
  if (const auto id = parse_id(tail); id && *id != 0) return *id;
  if (name.empty()) return 1;
  std::int64_t sum = 0;
  // The cast keeps bytes above 127 from counting as negative where char is signed.
  for (const char c : name) sum += static_cast<unsigned char>(c);
  return std::max<std::int64_t>(sum, 1);
}

std::vector<DisplayInfo> displays_from_shim(std::span<const ShimDisplay> displays) {
  std::vector<DisplayInfo> out;
  out.reserve(displays.size());
  for (const auto& d : displays) {
    const double scale = d.width > 0 ? std::max(d.scale, 1.0) : 1.0;
    DisplayInfo info;
    info.name = "DISPLAY" + std::to_string(d.id);
    info.x = round_half_away(d.x * scale);
    info.y = round_half_away(d.y * scale);
    info.width = std::max<std::int64_t>(round_half_away(d.width * scale), 1);
    info.height = std::max<std::int64_t>(round_half_away(d.height * scale), 1);
    info.scale = scale;
    out.push_back(std::move(info));
  }
  // The order decides which index choose_capture_display returns; displays with the same origin
  // keep the shim's order.
  std::stable_sort(out.begin(), out.end(),
                   [](const DisplayInfo& a, const DisplayInfo& b) { return a.x != b.x ? a.x < b.x : a.y < b.y; });
  return out;
}

double scale_at(std::span<const ShimDisplay> displays, double x, double y, bool pixel_rects) {
  if (displays.empty()) return 1.0;
  for (const auto& d : displays) {
    const double f = pixel_rects ? d.scale : 1.0;
    if (holds(d.x * f, d.y * f, d.width * f, d.height * f, x, y)) return usable_scale(d.scale);
  }
  return usable_scale(displays.front().scale);
}

PixelPoint cursor_to_pixels(std::span<const ShimDisplay> displays, double x, double y) {
  const double scale = scale_at(displays, x, y, false);
  return {round_half_away(x * scale), round_half_away(y * scale)};
}

std::optional<Rect> points_rect_to_pixels(std::span<const ShimDisplay> displays, const ShimRect& r) {
  const double origin_scale = scale_at(displays, r.x, r.y, false);
  // A window across two displays can mix scales. With scale 1 up to x = 1000 and scale 2 beyond, a
  // rectangle at x = 900, 400 wide, has its centre at 1100: it becomes 800 pixels wide but keeps
  // origin 900.
  const double size_scale = scale_at(displays, r.x + r.width / 2, r.y + r.height / 2, false);
  const auto width = round_half_away(r.width * size_scale);
  const auto height = round_half_away(r.height * size_scale);
  if (width < 1 || height < 1) return std::nullopt;
  return Rect{round_half_away(r.x * origin_scale), round_half_away(r.y * origin_scale), width, height};
}

PointTarget move_cursor_target(std::span<const ShimDisplay> displays, PixelPoint cursor, double dx, double dy) {
  const double tx = static_cast<double>(saturating_add(cursor.x, round_half_away(dx)));
  const double ty = static_cast<double>(saturating_add(cursor.y, round_half_away(dy)));
  // The target is still in pixels, hence the pixel rectangles. The result is always above zero, so
  // the divisions below are defined.
  const double scale = scale_at(displays, tx, ty, true);
  return {tx / scale, ty / scale};
}

std::optional<Rect> intersect(const Rect& a, const Rect& b) {
  const auto left = std::max(a.x, b.x);
  const auto top = std::max(a.y, b.y);
  const auto right = std::min(saturating_add(a.x, a.width), saturating_add(b.x, b.width));
  const auto bottom = std::min(saturating_add(a.y, a.height), saturating_add(b.y, b.height));
  // Rectangles that merely touch, such as 0..100 and 100..200, have left equal to right and count
  // as disjoint.
  if (left >= right || top >= bottom) return std::nullopt;
  return Rect{left, top, saturating_sub(right, left), saturating_sub(bottom, top)};
}

std::optional<std::size_t> choose_capture_display(std::span<const DisplayInfo> displays, const Rect& region) {
  if (displays.empty()) return std::nullopt;
  const std::int64_t cx = saturating_add(region.x, region.width / 2);
  const std::int64_t cy = saturating_add(region.y, region.height / 2);
  for (std::size_t i = 0; i < displays.size(); ++i) {
    const auto& d = displays[i];
    if (d.x <= cx && cx < saturating_add(d.x, d.width) && d.y <= cy && cy < saturating_add(d.y, d.height)) return i;
  }
  std::optional<std::size_t> best;
  std::int64_t best_area = 0;
  for (std::size_t i = 0; i < displays.size(); ++i) {
    const auto& d = displays[i];
    const auto overlap = intersect(region, Rect{d.x, d.y, d.width, d.height});
    const std::int64_t area = overlap ? saturating_mul(overlap->width, overlap->height) : 0;
    // Testing overlap keeps a display with no shared area from matching the initial 0. For
    // displays spanning 0..1000 and 1200..2200, a region at 900, 400 wide, has its centre at 1100
    // in the gap; both overlaps are 100 wide, so at equal heights the second wins.
    if (overlap && area >= best_area) {
      best = i;
      best_area = area;
    }
  }
  return best.value_or(0);
}

}  // namespace varnel
