/*
 * Runs a ScrollState through whole captures by direct calls: reset_for_start opens one, a session
 * is put into the record by hand, scroll_step advances it, and a stop, the frame limit, a failure
 * or a session end closes it. Outcomes are read through scroll_snapshot and scroll_thumbnail, or
 * straight from state.record while holding state.mutex. The remaining tests need no state: they
 * check how a page rectangle is clipped to a display, where the panel goes relative to the region,
 * and how the shade's hole is written.
 */
#include "src/scroll/scroll_state.h"

#include <gtest/gtest.h>

#include <limits>

#include "src/image/output.h"
#include "src/scroll/scroll_engine.h"
#include "src/scroll/scroll_windows.h"

namespace varnel {
namespace {

const ScrollRegion kRegion{10, 10, 320, 320};

// A state with a capture running on the synthetic source and its first frame stored.
void start_synthetic(ScrollState& state) {
  // ASSERT_* returns from the enclosing function on failure, so it compiles only in a function
  // returning void; that is why the state comes in by reference.
  ASSERT_TRUE(reset_for_start(state, Rect{10, 10, 320, 320}, 7, kRegion, true));
  auto source = std::make_shared<SyntheticSource>();
  Result<RgbaImage> first = source->grab();
  ASSERT_TRUE(first.has_value());
  StitchConfig config;
  config.settle_ms = 0;
  const std::lock_guard lock(state.mutex);
  state.record.session = std::make_unique<ScrollSession>(ScrollSession{Stitcher(std::move(*first), config), source});
  // No step has run yet, so the record's counts are set by hand to match the stitcher's single
  // 320-row frame.
  state.record.frames = 1;
  state.record.height = 320;
}

TEST(ScrollState, StartWhileCapturingIsRefusedAndBeforeFirstFrameNotReady) {
  ScrollState state;
  // The page rectangle and the region differ on purpose: the width of 320 expected below is the
  // region's, not the rectangle's 300.
  ASSERT_TRUE(reset_for_start(state, Rect{-5, 0, 300, 200}, 1, kRegion, false));
  const ScrollStatusView s = scroll_snapshot(state);
  EXPECT_EQ(s.phase, "capturing");
  EXPECT_FALSE(s.ready);
  EXPECT_EQ(s.width, 320U);
  EXPECT_FALSE(reset_for_start(state, Rect{}, 1, kRegion, false));
  EXPECT_FALSE(deliver_on_stop(state));  // no first frame yet
}

TEST(ScrollState, SyntheticStepsReachTheEndThenStopDeliversOnce) {
  ScrollState state;
  start_synthetic(state);
  int progress = 0;
  // Three steps more than the source has movement for: 22 add rows, the other 3 find the view
  // unmoved, and the capture still goes on. The counts follow: 1 first frame + 22 = 23 frames, and
  // 1600 - 320 = 1280 rows added.
  for (int i = 0; i < 25; ++i) {
    const std::optional<ScrollStepKind> kind = scroll_step(state);
    ASSERT_TRUE(kind.has_value());
    if (*kind == ScrollStepKind::Progress) ++progress;
  }
  EXPECT_EQ(progress, 22);
  ScrollStatusView s = scroll_snapshot(state);
  EXPECT_EQ(s.height, 1600U);
  EXPECT_EQ(s.frames, 23U);
  ASSERT_TRUE(s.last_step.has_value());
  EXPECT_EQ(s.last_step->kind, "no_progress");

  // Only the first stop delivers; the second finds the capture already done. Delivery also clears
  // the last step and records that the end of the page had been reached.
  EXPECT_TRUE(deliver_on_stop(state));
  EXPECT_FALSE(deliver_on_stop(state));
  s = scroll_snapshot(state);
  EXPECT_EQ(s.phase, "done");
  EXPECT_EQ(s.reason, std::optional<std::string>("bottom"));
  EXPECT_FALSE(s.ready);
  EXPECT_FALSE(s.last_step.has_value());
  const std::lock_guard lock(state.mutex);
  ASSERT_TRUE(state.record.image);
  // Relies on every SyntheticSource holding the same image, so a fresh one can serve as the
  // reference for the stitched bytes.
  EXPECT_EQ(state.record.image->pixels, SyntheticSource().image().pixels);
  EXPECT_TRUE(state.record.thumbnail.has_value());
}

// The panel's thumbnail after a placed step: the preview of the image so far, read back by libpng, the same when
// asked twice, replaced by the next step's and gone after a reset.
TEST(ScrollState, ThumbnailAfterAStepIsThePreviewOfTheImageSoFar) {
  ScrollState state;
  start_synthetic(state);
  // The lock lasts only for this lambda's call, so the scroll_step and scroll_thumbnail calls
  // between its uses never run with the mutex held here.
  const auto preview_now = [&] {
    const std::lock_guard lock(state.mutex);
    return state.record.session->stitcher.thumbnail();
  };
  ASSERT_EQ(scroll_step(state), ScrollStepKind::Progress);
  const std::optional<std::string> first = scroll_thumbnail(state);
  ASSERT_TRUE(first.has_value());
  Result<RgbaImage> decoded = decode_png_data_url(*first);
  ASSERT_TRUE(decoded.has_value());
  // Compares decoded pixels with the stitcher's own preview, so the check does not depend on how
  // the PNG was compressed.
  EXPECT_EQ(*decoded, preview_now());
  EXPECT_EQ(scroll_thumbnail(state), first);

  ASSERT_EQ(scroll_step(state), ScrollStepKind::Progress);
  const std::optional<std::string> second = scroll_thumbnail(state);
  ASSERT_TRUE(second.has_value());
  EXPECT_NE(second, first);
  decoded = decode_png_data_url(*second);
  ASSERT_TRUE(decoded.has_value());
  EXPECT_EQ(*decoded, preview_now());

  reset_for_session_end(state);
  EXPECT_FALSE(scroll_thumbnail(state).has_value());
}

TEST(ScrollState, FrameLimitDeliversAsMaxFrames) {
  ScrollState state;
  start_synthetic(state);
  {
    // Swaps in a stitcher whose first frame already uses up a limit of one, so the very next step
    // must end the capture. The image is constructed before the assignment overwrites the stitcher
    // it came from, and the block releases the lock before scroll_step.
    const std::lock_guard lock(state.mutex);
    StitchConfig config;
    config.max_frames = 1;
    auto& session = *state.record.session;
    session.stitcher = Stitcher(RgbaImage(session.stitcher.previous()), config);
  }
  EXPECT_EQ(scroll_step(state), ScrollStepKind::MaxFrames);
  const ScrollStatusView s = scroll_snapshot(state);
  EXPECT_EQ(s.phase, "done");
  EXPECT_EQ(s.reason, std::optional<std::string>("max-frames"));
  // Unlike after an explicit stop, the last step is still reported once the limit has ended the
  // capture.
  ASSERT_TRUE(s.last_step.has_value());
  EXPECT_EQ(s.last_step->kind, "max_frames");
}

TEST(ScrollState, SessionEndResetsButKeepsErrorAndReason) {
  ScrollState state;
  start_synthetic(state);
  fail_scroll(state, "hud-create-failed");
  EXPECT_EQ(scroll_step(state), std::nullopt);  // the phase moved on: nothing is stepped
  reset_for_session_end(state);
  EXPECT_TRUE(state.cancel_requested);
  const ScrollStatusView s = scroll_snapshot(state);
  EXPECT_EQ(s.phase, "idle");
  EXPECT_EQ(s.error, std::optional<std::string>("hud-create-failed"));
  EXPECT_FALSE(s.ready);
}

// A rectangle measured from the display's top left corner and the region expected in desktop
// coordinates; nullopt means that nothing of it lies on the display.
struct ClipCase {
  const char* name;
  Rect rect;
  std::optional<ScrollRegion> want;
};

class ClipRegion : public ::testing::TestWithParam<ClipCase> {};

TEST_P(ClipRegion, KeepsOnlyWhatLiesOnTheDisplay) {
  const ClipCase& c = GetParam();
  const std::optional<ScrollRegion> got = clip_region(c.rect, 1920, 0, 1920, 1080);
  // Must stop the test on a mismatch: past this line a value in got guarantees one in c.want,
  // which is dereferenced below.
  ASSERT_EQ(got.has_value(), c.want.has_value());
  if (got) {
    EXPECT_EQ(got->x, c.want->x);
    EXPECT_EQ(got->y, c.want->y);
    EXPECT_EQ(got->width, c.want->width);
    EXPECT_EQ(got->height, c.want->height);
  }
}

// The display starts at x = 1920, so "inside" moves from 100 to 2020. For "negative_origin" the 40
// columns and 10 rows outside are cut off, leaving 360 x 290. "past_bottom_right" keeps 1920 -
// 1800 = 120 columns and 1080 - 1000 = 80 rows. In the last case the lowest origin plus the
// greatest size is -1, which ends just before the display.
INSTANTIATE_TEST_SUITE_P(
    Cases, ClipRegion,
    ::testing::Values(
        ClipCase{"inside", {100, 50, 400, 300}, ScrollRegion{2020, 50, 400, 300}},
        ClipCase{"negative_origin", {-40, -10, 400, 300}, ScrollRegion{1920, 0, 360, 290}},
        ClipCase{"past_bottom_right", {1800, 1000, 400, 300}, ScrollRegion{3720, 1000, 120, 80}},
        ClipCase{"outside", {2000, 0, 50, 50}, std::nullopt},
        // Page numbers at the 64-bit limits: the sums saturate, never wrap onto the display.
        ClipCase{"huge_origin_and_size",
                 {std::numeric_limits<std::int64_t>::max() - 10, 0, std::numeric_limits<std::int64_t>::max(), 50},
                 std::nullopt},
        ClipCase{"huge_size_from_inside",
                 {10, 20, std::numeric_limits<std::int64_t>::max(), std::numeric_limits<std::int64_t>::max()},
                 ScrollRegion{1930, 20, 1910, 1060}},
        ClipCase{"lowest_origin_and_huge_size",
                 {std::numeric_limits<std::int64_t>::min(), std::numeric_limits<std::int64_t>::min(),
                  std::numeric_limits<std::int64_t>::max(), std::numeric_limits<std::int64_t>::max()},
                 std::nullopt}),
    [](const ::testing::TestParamInfo<ClipCase>& row) { return std::string(row.param.name); });

// Scales the panel's logical pixels up to the region's physical ones. The strict comparisons let
// edges touch: a panel starting at x = 900 does not overlap a region covering 100 to 900. The
// display's origin is not added, so this holds only for displays at 0,0, as in the tests that use
// it.
bool overlaps(const LogicalRect& hud, const ScrollRegion& r, double scale) {
  const double x = hud.x * scale, y = hud.y * scale, w = hud.width * scale, h = hud.height * scale;
  return x < r.x + r.width && r.x < x + w && y < r.y + r.height && r.y < y + h;
}

struct HudCase {
  const char* name;
  ScrollRegion region;
  double scale;
};

class HudPlacement : public ::testing::TestWithParam<HudCase> {};

TEST_P(HudPlacement, BesideTheRegionOnTheDisplayAtItsRealSize) {
  const HudCase& c = GetParam();
  const MonitorInfo display{0, 0, 3840, 2160, 1, c.scale};
  const LogicalRect hud = scroll_hud_rect(c.region, display, false);
  // The size is in logical pixels, so at scale 2 the panel covers 632 x 1120 physical ones; the
  // bounds below are therefore multiplied by the scale.
  EXPECT_EQ(hud.width, 316);
  EXPECT_EQ(hud.height, 560);
  EXPECT_FALSE(overlaps(hud, c.region, c.scale));
  EXPECT_GE(hud.x * c.scale, 0);
  EXPECT_GE(hud.y * c.scale, 0);
  EXPECT_LE((hud.x + hud.width) * c.scale, 3840);
  EXPECT_LE((hud.y + hud.height) * c.scale, 2160);
}

// Each region leaves room on the side it is named for. "left" has only 40 pixels to its right;
// "below" has 2160 - 1000 = 1160 rows under it for a panel of 1120. "scaled_right_edge" leaves
// 3840 - 3200 = 640 columns for 632, which fits only if the scale is applied correctly. The test
// checks that nothing overlaps, not which side was chosen.
INSTANTIATE_TEST_SUITE_P(Cases, HudPlacement,
                         ::testing::Values(HudCase{"right", {100, 100, 800, 900}, 1.0},
                                           HudCase{"left", {2800, 100, 1000, 900}, 2.0},
                                           HudCase{"below", {0, 100, 3840, 900}, 2.0},
                                           HudCase{"above", {0, 1200, 3840, 900}, 1.0},
                                           HudCase{"scaled_right_edge", {2600, 0, 600, 2160}, 2.0}),
                         [](const ::testing::TestParamInfo<HudCase>& row) { return std::string(row.param.name); });

// A region that fills its only display leaves the panel no room: the panel goes to the right edge and the frames
// are grabbed beside it, so it is never in one. At scale 1 and 2.
TEST(HudPlacement, AFullScreenRegionIsCapturedBesideThePanel) {
  for (const double scale : {1.0, 2.0}) {
    const MonitorInfo display{0, 0, 3840, 2160, 1, scale};
    const ScrollRegion full{0, 0, 3840, 2160};
    const LogicalRect hud = scroll_hud_rect(full, display, false);
    EXPECT_TRUE(overlaps(hud, full, scale));
    const ScrollRegion beside = region_beside_hud(full, hud, scale);
    EXPECT_FALSE(overlaps(hud, beside, scale)) << scale;
    EXPECT_EQ(beside.x, 0);
    // The captured part runs from the display's left edge to the panel's, converted to physical
    // pixels; only the width shrinks.
    EXPECT_EQ(beside.width, static_cast<std::int64_t>(hud.x * scale)) << scale;
    EXPECT_EQ(beside.height, 2160);
    // A region the panel stays clear of is captured as asked.
    const ScrollRegion small{100, 100, 800, 900};
    EXPECT_EQ(region_beside_hud(small, scroll_hud_rect(small, display, false), scale).width, 800);
  }
}

// With the last argument true the panel lands at x = 2020, 100 pixels past the right edge of a
// 1920-wide display, and has another size than the 316 x 560 expected above.
TEST(HudPlacement, TestModePutsItBesideTheDisplay) {
  const LogicalRect hud = scroll_hud_rect(kRegion, MonitorInfo{0, 0, 1920, 1080, 1, 1.0}, true);
  EXPECT_EQ(hud, (LogicalRect{2020, 40, 336, 292}));
}

// The display's origin is subtracted before dividing by the scale: (1940 - 1920) / 2 = 10 and 30 /
// 2 = 15. The odd height of 641 must keep its half, 320.5.
TEST(ShadeHole, WrittenInLogicalPixelsOfTheDisplay) {
  EXPECT_EQ(shade_hole_param(ScrollRegion{1940, 30, 320, 641}, MonitorInfo{1920, 0, 1920, 1080, 1, 2.0}),
            "10,15,160,320.5");
}

}  // namespace
}  // namespace varnel
