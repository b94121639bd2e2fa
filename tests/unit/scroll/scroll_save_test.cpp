#include <gtest/gtest.h>

#include <memory>

#include "src/image/output.h"
#include "src/scroll/scroll_services.h"
#include "src/scroll/scroll_state.h"

namespace varnel {
namespace {

std::shared_ptr<ScrollState> done_capture(RgbaImage image) {
  auto state = std::make_shared<ScrollState>();
  state->record.phase = ScrollPhase::Done;
  state->record.width = image.width;
  state->record.height = image.height;
  state->record.request_rect = Rect{10, 20, static_cast<std::int64_t>(image.width), 300};
  state->record.display_id = 7;
  state->record.image = std::make_shared<RgbaImage>(std::move(image));
  return state;
}

TEST(ScrollSave, HandsTheStitchedImageToTheSaveAsAPngThatDecodesToIt) {
  RgbaImage image{50, 900, std::vector<std::uint8_t>(50 * 900 * 4)};
  for (std::size_t i = 0; i < image.pixels.size(); ++i) image.pixels[i] = static_cast<std::uint8_t>(i * 7 / 3);
  const auto state = done_capture(image);
  SaveImageRequest seen;
  const auto answer = scroll_save_image(*state, "quick", [&](const SaveImageRequest& request) {
    seen = request;
    return SaveOutcome{true, "/tmp/shot.png", "png", 50, 900};
  });
  EXPECT_EQ(answer.dump(), R"({"handled":true,"saved":true,"path":"/tmp/shot.png"})");
  EXPECT_EQ(seen.mode, "quick");
  EXPECT_EQ(seen.display_id, 7);
  EXPECT_EQ(seen.rect, (Rect{10, 20, 50, 300}));
  const auto decoded = decode_png_data_url(seen.png_data_url);
  ASSERT_TRUE(decoded) << decoded.error();
  EXPECT_TRUE(*decoded == image);
  // A dismissed dialog leaves the capture ready for another try.
  const auto cancelled = scroll_save_image(*state, "dialog", [](const SaveImageRequest&) { return SaveOutcome{}; });
  EXPECT_EQ(cancelled.dump(), R"({"handled":false,"saved":false,"error":"save-cancelled"})");
  EXPECT_EQ(state->record.phase, ScrollPhase::Done);
}

TEST(ScrollSave, AnImageThatCannotBeEncodedPutsTheCaptureInTheErrorPhase) {
  RgbaImage broken{64, 64, std::vector<std::uint8_t>(10)};  // fewer bytes than its size needs
  const auto state = done_capture(std::move(broken));
  bool saved = false;
  const auto answer = scroll_save_image(*state, "quick", [&](const SaveImageRequest&) {
    saved = true;
    return SaveOutcome{true, "/tmp/x.png", "png", 64, 64};
  });
  EXPECT_EQ(answer.dump(), R"({"handled":false,"error":"encode-failed"})");
  EXPECT_FALSE(saved);
  EXPECT_EQ(state->record.phase, ScrollPhase::Error);
  EXPECT_EQ(state->record.error, "encode-failed");
}

}  // namespace
}  // namespace varnel
