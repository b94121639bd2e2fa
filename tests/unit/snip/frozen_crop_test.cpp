// The crop of the session's frozen screen that an output takes in place of the page's pixels: the same opaque RGBA
// the page reads back, and a refusal (never a read outside the frame) for any region or display that does not fit.
#include "src/snip/frozen_crop.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "src/image/png_writer.h"
#include "src/snip/snip_state.h"

namespace varnel {
namespace {

using Bgrx = std::shared_ptr<const std::vector<std::uint8_t>>;

// Builds a tightly packed frame of four bytes per pixel. The bytes step by 31, so the first pixel
// is 0, 31, 62, 93: its channels differ, which exposes a swapped red and blue, and its fourth byte
// is not 255, which exposes a copied one. The steps alone would repeat every 256 bytes, or 64
// pixels; the i / 4093 term shifts the pattern further into the frame so that distant rows differ
// too.
Bgrx frame_of(std::int64_t width, std::int64_t height) {
  auto bgrx = std::make_shared<std::vector<std::uint8_t>>(static_cast<std::size_t>(width * height * 4));
  for (std::size_t i = 0; i < bgrx->size(); ++i) (*bgrx)[i] = static_cast<std::uint8_t>(i * 31 + i / 4093);
  return bgrx;
}

// What the page would read back: each pixel of the region as red, green, blue and 255.
void expect_crop(const Image& crop, const std::vector<std::uint8_t>& bgrx, std::int64_t width, const Rect& r) {
  // A failed ASSERT here returns from this helper alone; the calling test carries on with its next
  // region.
  ASSERT_EQ(crop.width(), static_cast<std::uint32_t>(r.width));
  ASSERT_EQ(crop.height(), static_cast<std::uint32_t>(r.height));
  ASSERT_NE(crop.owner, nullptr);
  for (std::int64_t y = 0; y < r.height; ++y) {
    for (std::int64_t x = 0; x < r.width; ++x) {
      // The source steps by the frame's width and the crop by the region's, with no padding
      // between its rows. For the region 5,7 in a 37-wide frame the first source byte is (7 * 37 +
      // 5) * 4 = 1056.
      const std::uint8_t* in = &bgrx[static_cast<std::size_t>(((r.y + y) * width + r.x + x) * 4)];
      const std::uint8_t* out = crop.pixels.data + (y * r.width + x) * 4;
      // The extra parentheses keep the macro from splitting its arguments at the commas inside the
      // braces.
      ASSERT_EQ((std::array<std::uint8_t, 4>{out[0], out[1], out[2], out[3]}),
                (std::array<std::uint8_t, 4>{in[2], in[1], in[0], 255}))
          << "pixel " << x << "," << y;
    }
  }
}

TEST(FrozenCropTest, GivesTheRegionAsOpaqueRgbaAtTheEdgesAndAcrossStripes) {
  constexpr std::int64_t kW = 37, kH = 23;
  const Bgrx small = frame_of(kW, kH);
  // The whole frame, an inner part, the last pixel, the last row and the last column: four of the
  // five touch the far edge, where an off-by-one would show.
  for (const Rect& r : {Rect{0, 0, kW, kH}, Rect{5, 7, 11, 3}, Rect{kW - 1, kH - 1, 1, 1}, Rect{0, kH - 1, kW, 1},
                        Rect{kW - 1, 0, 1, kH}}) {
    Result<Image> crop = crop_frozen_frame(small, kW, kH, r);
    ASSERT_TRUE(crop) << crop.error();
    expect_crop(*crop, *small, kW, r);
  }
  // Large enough to be cut into stripes of rows on several threads, wide and narrow.
  constexpr std::int64_t kBigW = 2000, kBigH = 1500;
  const Bgrx big = frame_of(kBigW, kBigH);
  for (const Rect& r : {Rect{0, 0, kBigW, kBigH}, Rect{13, 17, 1900, 1401}, Rect{1999, 0, 1, 1500}}) {
    Result<Image> crop = crop_frozen_frame(big, kBigW, kBigH, r);
    ASSERT_TRUE(crop) << crop.error();
    expect_crop(*crop, *big, kBigW, r);
  }
}

TEST(FrozenCropTest, AFrameCropIsAViewOfTheFrameThatKeepsItAndEncodesToItsPixels) {
  constexpr std::int64_t kW = 37, kH = 23;
  const Rect r{5, 7, 11, 3};
  const Bgrx frame = frame_of(kW, kH);
  Result<Image> crop = crop_frozen_frame(frame, kW, kH, r, CropPixels::Frame);
  ASSERT_TRUE(crop) << crop.error();
  EXPECT_EQ(crop->pixels.layout, PixelLayout::Bgrx);
  // The same address proves that nothing was copied. The stride must then stay the frame's 148
  // bytes, not the 44 of an 11-pixel row, and the owner must hold the frame for as long as the
  // view is used.
  EXPECT_EQ(crop->pixels.data, frame->data() + (r.y * kW + r.x) * 4);
  EXPECT_EQ(crop->pixels.stride, static_cast<std::size_t>(kW) * 4);
  EXPECT_EQ(crop->owner, frame);
  // Its PNG holds the same pixels as that of the RGBA crop.
  Result<Image> rgba = crop_frozen_frame(frame, kW, kH, r);
  ASSERT_TRUE(rgba);
  EXPECT_EQ(encode_png_string(crop->pixels), encode_png_string(rgba->pixels));
  // Refused as any crop is.
  EXPECT_FALSE(crop_frozen_frame(frame, kW, kH, Rect{kW, 0, 1, 1}, CropPixels::Frame));
}

TEST(FrozenCropTest, RefusesEveryRegionThatIsEmptyOrLeavesTheFrame) {
  constexpr std::int64_t kW = 40, kH = 30;
  constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
  constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
  const Bgrx frame = frame_of(kW, kH);
  struct Row {
    const char* name;
    Rect region;
  };
  // Each region is tried on a valid frame, so it alone can cause the refusal. A check written as x
  // + width <= frame width would overflow for 1 + kMax, while kMin + kMax gives -1 and would pass
  // it, so a negative x needs its own test.
  for (const Row& row : {
           Row{"no width", {0, 0, 0, 10}},
           Row{"no height", {0, 0, 10, 0}},
           Row{"a negative width", {10, 10, -5, 5}},
           Row{"left of the frame", {-1, 0, 10, 10}},
           Row{"above the frame", {0, -1, 10, 10}},
           Row{"one column past the right", {1, 0, kW, 10}},
           Row{"one row past the bottom", {0, 1, 10, kH}},
           Row{"starting at the right edge", {kW, 0, 1, 1}},
           Row{"starting at the bottom edge", {0, kH, 1, 1}},
           Row{"a width that overflows a sum", {1, 0, kMax, 1}},
           Row{"an x that overflows a sum", {kMax, 0, 2, 1}},
           Row{"the smallest x with a huge width", {kMin, 0, kMax, 1}},
           Row{"a height that overflows a sum", {0, 1, 1, kMax}},
       }) {
    Result<Image> crop = crop_frozen_frame(frame, kW, kH, row.region);
    ASSERT_FALSE(crop) << row.name;
    EXPECT_TRUE(crop.error().starts_with("frozen_crop_refused: the region")) << row.name << ": " << crop.error();
  }
  // A frame whose pixels are missing or short of its size is never read.
  for (const auto& [pixels, width, height] :
       {std::tuple{Bgrx{}, kW, kH}, std::tuple{frame, kW, kH + 1}, std::tuple{frame, kW + 1, kH},
        std::tuple{frame, std::int64_t{0}, kH}, std::tuple{frame, kW, std::int64_t{-1}},
        std::tuple{frame, kMax, std::int64_t{1}}}) {
    // The frame holds 4800 bytes, but 40x31 would need 4960 and 41x30 would need 4920; kMax * 4
    // overflows. The expected message also fixes the order: at width 0 the region does not fit
    // either, yet the pixels are what gets reported.
    Result<Image> crop = crop_frozen_frame(pixels, width, height, Rect{0, 0, 1, 1});
    ASSERT_FALSE(crop) << width << "x" << height;
    EXPECT_TRUE(crop.error().starts_with("frozen_crop_refused: no frozen pixels")) << crop.error();
  }
}

TEST(FrozenCropTest, TakesOnlyAFrozenDisplayOfTheRunningSession) {
  auto holder = new_snip_state_holder();
  FrozenScreen kept;
  kept.display_id = 3;
  kept.physical_width = 40;
  kept.physical_height = 30;
  kept.pixels = frame_of(40, 30);
  FrozenScreen png_only = kept;
  png_only.display_id = 4;
  // Clears the copy's pointer only; display 3 still holds the pixels.
  png_only.pixels = nullptr;
  holder->state->displays = {kept, png_only};
  const Rect region{2, 3, 10, 5};

  // Gives the error text, or "cropped" on success, so that an unexpected crop shows up as a plain
  // string mismatch.
  const auto refusal = [&](std::int64_t id) {
    Result<Image> crop = snip_frozen_crop(*holder, id, region);
    return crop ? std::string("cropped") : crop.error();
  };
  // Must run before active is set: display 3 and the region are already valid, so the inactive
  // session is the sole reason to refuse.
  EXPECT_EQ(refusal(3), "frozen_crop_refused: no snip session is running");
  holder->state->active = true;
  Result<Image> crop = snip_frozen_crop(*holder, 3, region);
  ASSERT_TRUE(crop) << crop.error();
  expect_crop(*crop, *kept.pixels, 40, region);
  EXPECT_EQ(refusal(7), "frozen_crop_refused: the session has no display 7");
  EXPECT_EQ(refusal(4), "frozen_crop_refused: no frozen pixels of the display's size");
  // Columns 35 to 44 run past the 40-wide frame, so the region is refused rather than trimmed to
  // the five columns that fit.
  Result<Image> outside = snip_frozen_crop(*holder, 3, Rect{35, 0, 10, 1});
  ASSERT_FALSE(outside);
  EXPECT_EQ(outside.error(), "frozen_crop_refused: the region 10x1 at 35,0 is not inside the 40x30 frame");
}

}  // namespace
}  // namespace varnel
