#include "native/ocr_bands.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

namespace varnel::native {

void PrintTo(const Band& band, std::ostream* out) { *out << "[" << band.top << ", " << band.bottom << ")"; }

namespace {

// Rows from a picture: '#' a row with ink, '.' a blank row; each character stands for `scale` rows.
std::vector<bool> rows(const std::string& picture, int scale = 10) {
  std::vector<bool> blank;
  for (const char c : picture) blank.insert(blank.end(), static_cast<std::size_t>(scale), c == '.');
  return blank;
}

TEST(SplitIntoBands, CutsInTheMiddleOfTheBlankRunsNearestEvenShares) {
  // Nine text lines of 20 rows with 10 blank rows between them, three wanted.
  const auto blank = rows("##.##.##.##.##.##.##.##.##");
  const auto bands = split_into_bands(blank, 3, 40);
  ASSERT_EQ(bands.size(), 3u);
  EXPECT_EQ(bands[0], (Band{0, 85}));
  EXPECT_EQ(bands[1], (Band{85, 175}));
  EXPECT_EQ(bands[2], (Band{175, 260}));
  for (const Band& band : bands) {
    // Every cut is a blank row, so no line is split.
    if (band.top > 0) {
      EXPECT_TRUE(blank[static_cast<std::size_t>(band.top)]);
      EXPECT_TRUE(blank[static_cast<std::size_t>(band.top - 1)]);
    }
  }
}

TEST(SplitIntoBands, SharesTheInkNotTheBlankMargin) {
  // Text in the top third of a tall selection: the bands split the text, the blank part goes with the last.
  const auto bands = split_into_bands(rows("##.##.##.##.##.##......................"), 3, 40);
  ASSERT_EQ(bands.size(), 3u);
  EXPECT_EQ(bands[0], (Band{0, 55}));
  EXPECT_EQ(bands[1], (Band{55, 115}));
  EXPECT_EQ(bands[2], (Band{115, 390}));
}

TEST(SplitIntoBands, FewerBandsWhereNoCutCanBeMade) {
  struct Case {
    const char* what;
    std::string picture;
    int wanted;
    int min_height;
    std::vector<Band> bands;
  };
  const std::vector<Case> cases{
      {"one engine", "##.##.##.##", 1, 40, {{0, 110}}},
      {"ink everywhere (a photo, a gradient)", "##########", 3, 20, {{0, 100}}},
      {"a blank image", "..........", 3, 20, {{0, 100}}},
      {"ink too short for two bands", "..##.##...", 3, 60, {{0, 100}}},
      {"ink for two bands of the least height, not three", "##.##.##.##", 3, 40, {{0, 55}, {55, 110}}},
      // The only blank runs near the share's end would leave a band thinner than the least height.
      {"no cut leaves both bands their least height", "##.##.##", 2, 40, {{0, 80}}},
      // The ink's share ends at row 100, but the only blank rows are far from it.
      {"no blank row near the even share", "#.##################", 2, 20, {{0, 200}}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(split_into_bands(rows(c.picture), c.wanted, c.min_height), c.bands) << c.what;
  }
  EXPECT_TRUE(split_into_bands({}, 3, 10).empty());
}

TEST(SplitIntoBands, BandsCoverEveryRowInOrder) {
  const auto blank = rows("..#.#.##.#..###.#.#.##..#.#.#...", 7);
  for (int wanted = 1; wanted <= 5; ++wanted) {
    const auto bands = split_into_bands(blank, wanted, 15);
    ASSERT_FALSE(bands.empty());
    ASSERT_LE(bands.size(), static_cast<std::size_t>(wanted));
    EXPECT_EQ(bands.front().top, 0);
    EXPECT_EQ(bands.back().bottom, static_cast<int>(blank.size()));
    for (std::size_t i = 1; i < bands.size(); ++i) {
      EXPECT_EQ(bands[i].top, bands[i - 1].bottom);
      EXPECT_TRUE(blank[static_cast<std::size_t>(bands[i].top)]) << "cut at ink, wanted " << wanted;
    }
  }
}

TEST(JoinBandLines, KeepsTheBandsOrderAndDropsBlankLines) {
  const std::vector<std::vector<std::string>> bands{
      {"first line\n", "second line \n"}, {}, {"\n", "third line\n"}, {"fourth\n\n"}};
  EXPECT_EQ(join_band_lines(bands), "first line\nsecond line\nthird line\nfourth");
  EXPECT_EQ(join_band_lines(std::vector<std::vector<std::string>>{}), "");
}

}  // namespace
}  // namespace varnel::native
