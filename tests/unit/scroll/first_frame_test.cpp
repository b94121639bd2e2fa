#include "src/scroll/first_frame.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "src/scroll/scroll_engine.h"
#include "src/scroll/scroll_state.h"

namespace varnel {
namespace {

constexpr std::uint32_t kW = 640;
constexpr std::uint32_t kH = 480;

// A page of dark "words" on white, `scrolled` rows on.
RgbaImage page(std::uint32_t scrolled = 0, std::uint8_t paper = 255, std::uint8_t ink = 30) {
  RgbaImage image{kW, kH, std::vector<std::uint8_t>(4ULL * kW * kH)};
  for (std::uint32_t y = 0; y < kH; ++y) {
    const std::uint32_t row = y + scrolled;
    for (std::uint32_t x = 0; x < kW; ++x) {
      const bool word = row % 18 < 11 && x % 53 < 41 && (row / 18 * 7 + x / 53) % 5 != 0 && x > 12;
      const std::uint8_t v = word ? ink : paper;
      std::uint8_t* p = image.pixels.data() + (static_cast<std::size_t>(y) * kW + x) * 4;
      p[0] = v;
      p[1] = v;
      p[2] = v;
      p[3] = 255;
    }
  }
  return image;
}

struct Box {
  std::uint32_t x0 = 0;
  std::uint32_t y0 = 0;
  std::uint32_t x1 = kW;
  std::uint32_t y1 = kH;
};

// Each pixel of `box` mixed with a colour of alpha `a` (0-255), as a see-through layer over it.
RgbaImage layered(RgbaImage image, Box box, std::uint8_t r, std::uint8_t g, std::uint8_t b, unsigned a) {
  for (std::uint32_t y = box.y0; y < box.y1; ++y) {
    for (std::uint32_t x = box.x0; x < box.x1; ++x) {
      std::uint8_t* p = image.pixels.data() + (static_cast<std::size_t>(y) * kW + x) * 4;
      p[0] = static_cast<std::uint8_t>((p[0] * (255 - a) + r * a) / 255);
      p[1] = static_cast<std::uint8_t>((p[1] * (255 - a) + g * a) / 255);
      p[2] = static_cast<std::uint8_t>((p[2] * (255 - a) + b * a) / 255);
    }
  }
  return image;
}

TEST(FirstFrame, DarkenedPicturesOverThePageAreToldFromThePageItself) {
  const RgbaImage frozen = page();
  struct Case {
    std::string name;
    RgbaImage shown;
    bool darker;
  };
  const std::vector<Case> cases{
      {"the page itself", frozen, false},
      {"the page scrolled on", page(37), false},
      {"the page scrolled far", page(700), false},
      {"a square changed in place (a spinner)", layered(frozen, {300, 200, 332, 232}, 40, 40, 200, 255), false},
      {"the overlay's dimmed backdrop", layered(frozen, {}, 0, 0, 0, 128), true},
      {"the shade without its hole", layered(frozen, {}, 15, 18, 24, 107), true},
      {"a compositor's shadow", layered(frozen, {}, 0, 0, 0, 184), true},
      {"the lower part not painted yet", layered(frozen, {0, 290, kW, kH}, 0, 0, 0, 255), true},
      {"a band of a sixth not painted yet", layered(frozen, {0, 0, kW, kH / 6}, 0, 0, 0, 255), true},
  };
  for (const Case& c : cases) EXPECT_EQ(darker_than(c.shown, frozen), c.darker) << c.name;
}

TEST(FirstFrame, BlackPagesAndMismatchedSizesAreNeverCalledDarkened) {
  // A page all but black cannot be dimmed visibly: nothing is counted, so nothing holds the start back.
  const RgbaImage dark = page(0, 0, 40);
  EXPECT_FALSE(darker_than(layered(dark, {}, 0, 0, 0, 128), dark));
  RgbaImage smaller = page();
  smaller.height = kH - 1;
  smaller.pixels.resize(4ULL * kW * (kH - 1));
  EXPECT_FALSE(darker_than(smaller, page()));
  EXPECT_FALSE(darker_than(RgbaImage{}, RgbaImage{}));
}

TEST(FirstFrame, ALiveCaptureStartsFromTheFrozenRegionNotFromAGrab) {
  // The region lies on no display, so a grab there fails: the capture has only the frozen pixels to start from.
  const ScrollRegion nowhere{-100000, -100000, kW, kH};
  const auto run = [&](std::optional<RgbaImage> frozen) {
    auto state = std::make_shared<ScrollState>();
    EXPECT_TRUE(reset_for_start(*state, Rect{0, 0, kW, kH}, 1, nowhere, false));
    state->overlays_hidden.open();
    state->stop_requested = true;  // delivered right after the first frame
    run_scroll_engine(state, std::move(frozen));
    return state;
  };
  const RgbaImage frozen = page(90);
  const auto started = run(frozen);
  {
    const std::lock_guard lock(started->mutex);
    ASSERT_TRUE(started->record.image);
    EXPECT_EQ(started->record.phase, ScrollPhase::Done);
    EXPECT_TRUE(*started->record.image == frozen);
  }
  // Frozen pixels of another size than the region are not taken for it.
  RgbaImage other = page();
  other.width = kW / 2;
  other.pixels.resize(4ULL * other.width * kH);
  const auto failed = run(other);
  const std::lock_guard lock(failed->mutex);
  EXPECT_FALSE(failed->record.image);
  EXPECT_EQ(failed->record.phase, ScrollPhase::Error);
}

}  // namespace
}  // namespace varnel
