/*
 * Turns the parsed snip options into a display index, a region in global pixels and an output
 * file. Rectangles pass through clamped before any geometry, so choosing the display and cutting
 * the region work on the same numbers.
 */
#include "src/cli/cli_snip.h"

#include <algorithm>

namespace varnel::cli {
namespace {

Rect rect_of(const DisplayInfo& d) { return Rect{d.x, d.y, d.width, d.height}; }

// Comparing x >= d.x first keeps the difference non-negative. A display at x 1920 with width 1920
// holds 3839 (1919 < 1920) but not 3840.
bool holds(const DisplayInfo& d, std::int64_t x, std::int64_t y) {
  return x >= d.x && y >= d.y && x - d.x < d.width && y - d.y < d.height;
}

// The rect as a Rect whose far edges do not overflow (the parser saturates at the 64-bit limits).
Rect clamped(const CliRect& r) {
  // Two values of at most 2^40 add up to at most 2^41, far inside 64 bits.
  constexpr std::int64_t kLimit = std::int64_t{1} << 40;
  return Rect{std::min(r.x, kLimit), std::min(r.y, kLimit), std::min(r.width, kLimit), std::min(r.height, kLimit)};
}

}  // namespace

std::optional<std::size_t> choose_snip_display(std::span<const DisplayInfo> displays,
                                               const std::optional<CliRect>& rect) {
  if (displays.empty()) {
    return std::nullopt;
  }
  if (!rect) {
    return 0;
  }
  const Rect r = clamped(*rect);
  for (std::size_t i = 0; i < displays.size(); ++i) {
    if (holds(displays[i], r.x, r.y)) {
      return i;
    }
  }
  std::size_t best = 0;
  std::int64_t best_area = 0;
  for (std::size_t i = 0; i < displays.size(); ++i) {
    if (const std::optional<Rect> overlap = intersect(r, rect_of(displays[i]))) {
      const std::int64_t area = overlap->width * overlap->height;
      // The strict comparison keeps the earlier display on equal areas, and index 0 when nothing
      // overlaps.
      if (area > best_area) {
        best = i;
        best_area = area;
      }
    }
  }
  return best;
}

std::optional<Rect> snip_region(const DisplayInfo& display, const std::optional<CliRect>& rect) {
  if (!rect) {
    return rect_of(display);
  }
  return intersect(clamped(*rect), rect_of(display));
}

SnipTarget snip_target(const SnipCli& snip) {
  if (!snip.out) {
    return SnipTarget{false, snip.clipboard ? std::nullopt : std::optional<std::string>("screenshot.png")};
  }
  if (snip.out->empty()) {
    return SnipTarget{!snip.clipboard, std::nullopt};
  }
  return SnipTarget{false, *snip.out};
}

std::string saved_path(const std::string& file, const std::optional<std::filesystem::path>& cwd) {
  if (file.starts_with("/") || !cwd) {
    return file;
  }
  // The join is purely lexical: "../a.png" under "/tmp/x" gives "/tmp/x/../a.png".
  return (*cwd / file).string();
}

bool wants_jpeg(const std::string& format) { return format == "jpg" || format == "jpeg"; }

}  // namespace varnel::cli
