#include <gtest/gtest.h>

#include <memory>

#include "src/image/output.h"
#include "src/scroll/scroll_services.h"
#include "src/scroll/scroll_state.h"
#include "src/scroll/session_port.h"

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

TEST(ScrollSave, HandsTheStitchedImageToTheSaveAsItIsWithoutACopy) {
  RgbaImage image{50, 900, std::vector<std::uint8_t>(50 * 900 * 4)};
  for (std::size_t i = 0; i < image.pixels.size(); ++i) image.pixels[i] = static_cast<std::uint8_t>(i * 7 / 3);
  const auto state = done_capture(image);
  SaveImageRequest seen;
  Image seen_image;
  const auto answer = scroll_save_image(*state, "quick", [&](const SaveImageRequest& request, const Image& handed) {
    seen = request;
    seen_image = handed;
    return SaveOutcome{true, "/tmp/shot.png", "png", 50, 900};
  });
  EXPECT_EQ(answer.dump(), R"({"handled":true,"saved":true,"path":"/tmp/shot.png"})");
  EXPECT_EQ(seen.mode, "quick");
  EXPECT_EQ(seen.display_id, 7);
  EXPECT_EQ(seen.rect, (Rect{10, 20, 50, 300}));
  EXPECT_FALSE(seen.png_data_url);
  EXPECT_EQ(seen_image.pixels.data, state->record.image->pixels.data());  // the record's own pixels
  EXPECT_TRUE(rgba_copy(seen_image) == image);
  // A dismissed dialog leaves the capture ready for another try.
  const auto cancelled =
      scroll_save_image(*state, "dialog", [](const SaveImageRequest&, const Image&) { return SaveOutcome{}; });
  EXPECT_EQ(cancelled.dump(), R"({"handled":false,"saved":false,"error":"save-cancelled"})");
  EXPECT_EQ(state->record.phase, ScrollPhase::Done);
}

TEST(ScrollSave, AnImageThatCannotBeEncodedPutsTheCaptureInTheErrorPhase) {
  RgbaImage broken{64, 64, std::vector<std::uint8_t>(10)};  // fewer bytes than its size needs
  const auto state = done_capture(std::move(broken));
  bool saved = false;
  const auto answer = scroll_save_image(*state, "quick", [&](const SaveImageRequest&, const Image&) {
    saved = true;
    return SaveOutcome{true, "/tmp/x.png", "png", 64, 64};
  });
  EXPECT_EQ(answer.dump(), R"({"handled":false,"error":"encode-failed"})");
  EXPECT_FALSE(saved);
  EXPECT_EQ(state->record.phase, ScrollPhase::Error);
  EXPECT_EQ(state->record.error, "encode-failed");
}

// The page commands' save and copy through a session port and a capture record of the test's own (the application
// fills them in for real): the save, the clipboard write and what each saw.
class ScrollFinish : public testing::Test {
 protected:
  void SetUp() override { install(); }
  void TearDown() override {
    set_session_port(SessionPort{});
    install_scroll_state(nullptr);
  }

  // The capture's record, held by the scrolling capture as the application installs it.
  void hold(std::shared_ptr<ScrollState> record) {
    state = std::move(record);
    install_scroll_state(state);
  }

  void install() {
    SessionPort port;
    port.save = [this](const SaveImageRequest& request, const Image& image) {
      saves.push_back(request);
      saved_images.push_back(rgba_copy(image));
      return save_answer;
    };
    port.finish_copy = [this](const Image& image, const Rect& rect, std::uint64_t display_id) -> Status {
      copies.push_back({rgba_copy(image), rect, display_id});
      if (!clipboard_works) return fail("clipboard owner refused the image");
      return ok();
    };
    set_session_port(std::move(port));
  }

  static RgbaImage small_image() {
    RgbaImage image{4, 6, std::vector<std::uint8_t>(4 * 6 * 4)};
    for (std::size_t i = 0; i < image.pixels.size(); ++i) image.pixels[i] = static_cast<std::uint8_t>(i * 11);
    return image;
  }

  struct Copy {
    RgbaImage image;
    Rect rect;
    std::uint64_t display_id;
  };
  std::shared_ptr<ScrollState> state;
  std::vector<SaveImageRequest> saves;
  std::vector<RgbaImage> saved_images;
  std::vector<Copy> copies;
  SaveOutcome save_answer{true, "/shots/long.png", "png", 4, 6};
  bool clipboard_works = true;
};

TEST_F(ScrollFinish, SaveAndCopyBeforeTheCaptureIsDoneDoNothing) {
  EXPECT_EQ(snip_scroll_finish("save-quick").dump(), R"({"handled":false,"error":"not-done"})");  // no session
  EXPECT_EQ(snip_scroll_finish("copy").dump(), R"({"handled":false})");
  for (const ScrollPhase phase : {ScrollPhase::Idle, ScrollPhase::Capturing, ScrollPhase::Cancelled}) {
    hold(done_capture(small_image()));
    state->record.phase = phase;
    EXPECT_EQ(snip_scroll_finish("save-dialog").dump(), R"({"handled":false,"error":"not-done"})");
    EXPECT_EQ(snip_scroll_finish("copy").dump(), R"({"handled":false})");
    EXPECT_EQ(state->record.phase, phase);
  }
  hold(done_capture(small_image()));
  state->record.image.reset();  // done, but the image went with an earlier copy
  EXPECT_EQ(snip_scroll_finish("save-quick").dump(), R"({"handled":false,"error":"not-done"})");
  EXPECT_EQ(snip_scroll_finish("copy").dump(), R"({"handled":false})");
  EXPECT_TRUE(saves.empty());
  EXPECT_TRUE(copies.empty());
}

// The engine holds the session while it takes a step (and has none before its first frame): a stop asked for then is
// still the stop, delivered by the engine as soon as it puts the session back; the page must not read it as "nothing
// to stop" and throw the capture away with a cancel.
TEST_F(ScrollFinish, StopWhileTheEngineHoldsTheSessionIsHandledAndDeliveredAfterTheStep) {
  EXPECT_EQ(snip_scroll_finish("stop").dump(), R"({"handled":false})");  // no capture at all
  hold(std::make_shared<ScrollState>());
  EXPECT_EQ(snip_scroll_finish("stop").dump(), R"({"handled":false})");  // idle: not started
  EXPECT_FALSE(state->stop_requested);

  ASSERT_TRUE(reset_for_start(*state, Rect{0, 0, 4, 6}, 1, ScrollRegion{0, 0, 4, 6}, true));
  EXPECT_EQ(snip_scroll_finish("stop").dump(), R"({"handled":true})");  // before the first frame
  EXPECT_TRUE(state->stop_requested);
  EXPECT_EQ(state->record.phase, ScrollPhase::Capturing);

  hold(std::make_shared<ScrollState>());
  ASSERT_TRUE(reset_for_start(*state, Rect{0, 0, 4, 6}, 1, ScrollRegion{0, 0, 4, 6}, true));
  std::unique_ptr<ScrollSession> out_for_a_step;
  {
    const std::lock_guard lock(state->mutex);
    out_for_a_step = std::make_unique<ScrollSession>(
        ScrollSession{Stitcher(small_image(), StitchConfig{}), std::shared_ptr<FrameSource>()});
    state->record.busy = true;
  }
  EXPECT_EQ(snip_scroll_finish("stop").dump(), R"({"handled":true})");
  EXPECT_TRUE(state->stop_requested);
  EXPECT_EQ(state->record.phase, ScrollPhase::Capturing);
  {
    const std::lock_guard lock(state->mutex);
    state->record.busy = false;
    state->record.session = std::move(out_for_a_step);
  }
  EXPECT_TRUE(deliver_on_stop(*state));  // what the engine does first after a step when the flag is set
  EXPECT_EQ(state->record.phase, ScrollPhase::Done);
  EXPECT_EQ(state->record.height, 6U);
  EXPECT_EQ(snip_scroll_finish("stop").dump(), R"({"handled":false})");  // delivered already

  // With the session in the record, the stop delivers at once.
  hold(std::make_shared<ScrollState>());
  ASSERT_TRUE(reset_for_start(*state, Rect{0, 0, 4, 6}, 1, ScrollRegion{0, 0, 4, 6}, true));
  state->record.session = std::make_unique<ScrollSession>(
      ScrollSession{Stitcher(small_image(), StitchConfig{}), std::shared_ptr<FrameSource>()});
  EXPECT_EQ(snip_scroll_finish("stop").dump(), R"({"handled":true})");
  EXPECT_EQ(state->record.phase, ScrollPhase::Done);
}

TEST_F(ScrollFinish, AnImageThatCannotBeEncodedFailsBothAndMarksTheError) {
  hold(done_capture(RgbaImage{64, 64, std::vector<std::uint8_t>(10)}));
  EXPECT_EQ(snip_scroll_finish("save-quick").dump(), R"({"handled":false,"error":"encode-failed"})");
  EXPECT_EQ(state->record.phase, ScrollPhase::Error);
  EXPECT_EQ(state->record.error, "encode-failed");

  hold(done_capture(RgbaImage{64, 64, std::vector<std::uint8_t>(10)}));
  EXPECT_EQ(snip_scroll_finish("copy").dump(), R"({"handled":false})");
  EXPECT_EQ(state->record.phase, ScrollPhase::Error);
  EXPECT_EQ(state->record.error, "encode-failed");
  EXPECT_FALSE(state->record.copying);
  EXPECT_TRUE(saves.empty());
  EXPECT_TRUE(copies.empty());
}

TEST_F(ScrollFinish, ACancelledSaveLeavesTheCaptureReadyForTheNextAction) {
  hold(done_capture(small_image()));
  save_answer = SaveOutcome{};
  EXPECT_EQ(snip_scroll_finish("save-dialog").dump(), R"({"handled":false,"saved":false,"error":"save-cancelled"})");
  ASSERT_EQ(saves.size(), 1u);
  EXPECT_EQ(saves[0].mode, "dialog");
  EXPECT_EQ(state->record.phase, ScrollPhase::Done);
  ASSERT_TRUE(state->record.image);

  save_answer = SaveOutcome{true, "/shots/long.png", "png", 4, 6};
  EXPECT_EQ(snip_scroll_finish("save-quick").dump(), R"({"handled":true,"saved":true,"path":"/shots/long.png"})");
  ASSERT_EQ(saves.size(), 2u);
  EXPECT_EQ(saves[1].mode, "quick");
  EXPECT_TRUE(saved_images[1] == small_image());
}

TEST_F(ScrollFinish, AFailedClipboardWriteKeepsTheImageForAnotherTry) {
  hold(done_capture(small_image()));
  clipboard_works = false;
  EXPECT_EQ(snip_scroll_finish("copy").dump(), R"({"handled":false})");
  ASSERT_EQ(copies.size(), 1u);
  EXPECT_EQ(state->record.phase, ScrollPhase::Done);
  EXPECT_TRUE(state->record.image);
  EXPECT_FALSE(state->record.copying);

  clipboard_works = true;
  EXPECT_EQ(snip_scroll_finish("copy").dump(), R"({"handled":true})");
  ASSERT_EQ(copies.size(), 2u);
  EXPECT_EQ(copies[1].rect, (Rect{10, 20, 4, 300}));
  EXPECT_EQ(copies[1].display_id, 7u);
  EXPECT_TRUE(copies[1].image == small_image());
  EXPECT_EQ(state->record.phase, ScrollPhase::Idle);
  EXPECT_FALSE(state->record.image);
  // A second copy finds nothing left to copy.
  EXPECT_EQ(snip_scroll_finish("copy").dump(), R"({"handled":false})");
  EXPECT_EQ(copies.size(), 2u);
}

}  // namespace
}  // namespace varnel
