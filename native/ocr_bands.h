#pragma once

// Splitting a selection into horizontal bands that are recognised side by side, each on an engine of its own.
// Bands are cut only in rows without ink, so no text line is ever split. No Tesseract here.

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace varnel::native {

// Rows of a band, [top, bottom).
struct Band {
  int top = 0;
  int bottom = 0;
  bool operator==(const Band&) const = default;
};

// Whether a row is blank: the spread between its darkest and lightest grey level is below this (a plain
// background with no ink on it).
inline constexpr int kBlankRowSpread = 40;
// No band holds fewer rows from its first ink to the next band than this (about four lines of 16-pixel text), so
// each has a few lines: a band of one line loses the layout analysis' view of its neighbours and is recognised worse.
inline constexpr int kMinBandHeight = 80;

// Images from this many pixels are worth recognising in bands on several engines: below it one engine takes well
// under a second, less than loading another engine costs.
inline constexpr std::int64_t kBandsFromPixels = 160'000;
// Whether an image of this size is worth it (and tall enough for two bands).
constexpr bool worth_bands(std::int64_t width, std::int64_t height) {
  return height >= 2 * kMinBandHeight && width * height >= kBandsFromPixels;
}

// Up to `wanted` bands covering all `blank.size()` rows in order. The rows with ink are shared out evenly: each cut
// lies in the middle of the run of blank rows nearest the row where its share of the ink ends (searched within half
// a band's height of it). A split point with no blank row near it is left out, so fewer bands come back. No band
// spans fewer than min_height rows of the inked part; a blank image, or one whose ink spans less than two of them, is
// one band.
std::vector<Band> split_into_bands(const std::vector<bool>& blank, int wanted, int min_height = kMinBandHeight);

// The lines of the bands, in band order, joined as join_lines does.
std::string join_band_lines(std::span<const std::vector<std::string>> bands);

}  // namespace varnel::native
