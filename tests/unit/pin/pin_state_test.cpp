/*
 * Checks the pin rules as plain functions over a map of records keyed by id, with no window or
 * display involved. Most tests build records with the two helpers below, pass them through one
 * function and compare the result with numbers that can be worked out by hand. Changes go in two
 * steps: a transform or thumbnail function makes a patch from a record, and update_pin clamps it
 * and stores it back. Later tests follow the records outwards, to placement, the snapshot JSON,
 * image paths and the host's regions. Only the watcher test uses threads, and there the state's
 * mutex must be held around each decision.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <new>
#include <thread>

#include "src/pin/pin_host.h"
#include "src/capture/pin_image.h"
#include "src/pin/pin_images.h"
#include "src/pin/pin_placement.h"
#include "src/pin/pin_state.h"

namespace varnel {
namespace {

// The transform origin is set to the centre of the bounds, relative to the pin itself: 300 x 200
// gives (150, 100). The region tests rely on this when they scale or rotate a pin without setting
// an origin.
PinRecord pin(const std::string& id, Rect bounds, std::int64_t z = 1) {
  PinRecord r;
  r.id = id;
  r.data_url = std::make_shared<const std::string>("data:image/png;base64,AAAA");
  r.width = bounds.width;
  r.height = bounds.height;
  r.bounds = bounds;
  r.z_index = z;
  r.transform_origin = {static_cast<double>(bounds.width) / 2, static_cast<double>(bounds.height) / 2};
  return r;
}

// Keys each record by its own id, so a second record with the same id would replace the first.
PinMap map_of(std::initializer_list<PinRecord> records) {
  PinMap m;
  for (const auto& r : records) m[r.id] = r;
  return m;
}

TEST(PinUpdate, ClampsEveryFieldOnEveryCall) {
  PinMap pins = map_of({pin("pin-1", {0, 0, 300, 200})});
  PinPatch p;
  p.bounds = Rect{5, 6, 10, 100};
  p.scale = 7;
  p.opacity = 1.5;
  p.rotation = -90;
  // The origin is clamped to the bounds of the same patch, not the old ones: y = 500 ends at the
  // new height 100, where the old height would have given 200.
  p.transform_origin = PinOrigin{-5, 500};
  auto r = update_pin(pins, "pin-1", p);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->bounds, (Rect{5, 6, 40, 100}));
  EXPECT_EQ(r->scale, 5.0);
  EXPECT_EQ(r->opacity, 1.0);
  EXPECT_EQ(r->rotation, 270.0);
  EXPECT_EQ(r->transform_origin, (PinOrigin{0, 100}));

  PinPatch q;
  // A NaN scale must end at the lower limit 0.1, since NaN compares false with both limits and
  // could slip through a plain clamp. The origin is rounded to whole pixels, 10.5 to 11 and 20.4
  // to 20.
  q.scale = std::nan("");
  q.opacity = std::numeric_limits<double>::infinity();
  q.rotation = 720;
  q.transform_origin = PinOrigin{10.5, 20.4};
  r = update_pin(pins, "pin-1", q);
  EXPECT_EQ(r->scale, 0.1);
  EXPECT_EQ(r->opacity, 1.0);
  EXPECT_EQ(r->rotation, 0.0);
  EXPECT_EQ(r->transform_origin, (PinOrigin{11, 20}));
  EXPECT_EQ(pins.at("pin-1").bounds, (Rect{5, 6, 40, 100}));  // stored back

  // An unknown id gives no result and must not add a record, as indexing the map with it would.
  EXPECT_FALSE(update_pin(pins, "pin-9", q));
  EXPECT_EQ(pins.size(), 1u);
}

// One row of the transform table. The numbers are the pin's values after the step; they are not
// read when `applied` is false, so rejected rows just hold zeros.
struct TransformRow {
  const char* name;
  const char* action;
  bool applied;
  double scale, opacity, rotation;
  int flip_x;
};

class PinTransform : public ::testing::TestWithParam<TransformRow> {};

TEST_P(PinTransform, AppliesAcceptedStepsOnly) {
  const TransformRow& row = GetParam();
  PinMap pins = map_of({pin("pin-1", {0, 0, 300, 200})});
  // Starts at the upper limit of scale and the lower limit of opacity, so one step outwards shows
  // the clamp: 5.0 + 0.1 stays 5.0, and 0.1 - 0.05 stays 0.1.
  pins["pin-1"].scale = 5.0;
  pins["pin-1"].opacity = 0.1;
  const auto patch = transform_patch(pins["pin-1"], nlohmann::json::parse(row.action));
  ASSERT_EQ(patch.has_value(), row.applied);
  if (!patch) return;
  const auto r = update_pin(pins, "pin-1", *patch);
  // Compared within a few units of the last place, because a sum such as 0.1 + 0.05 need not equal
  // the literal 0.15 exactly.
  EXPECT_DOUBLE_EQ(r->scale, row.scale);
  EXPECT_DOUBLE_EQ(r->opacity, row.opacity);
  EXPECT_DOUBLE_EQ(r->rotation, row.rotation);
  EXPECT_EQ(r->flip_x, row.flip_x);
}

// Only exact steps are accepted: a scale delta of 0.2 or a turn of 45 is refused, as is a scale
// without an origin. Reset passes even with a text delta, because that field does not matter to
// it. The row names become test names, so they must be unique and hold only letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(
    Table, PinTransform,
    ::testing::Values(
        TransformRow{"scale_capped", R"({"kind":"scale","delta":0.1,"origin":{"x":1,"y":2}})", true, 5.0, 0.1, 0, 1},
        TransformRow{"scale_down", R"({"kind":"scale","delta":-0.1,"origin":{"x":1,"y":2}})", true, 4.9, 0.1, 0, 1},
        TransformRow{"scale_no_origin", R"({"kind":"scale","delta":0.1})", false, 0, 0, 0, 0},
        TransformRow{"scale_wrong_step", R"({"kind":"scale","delta":0.2,"origin":{"x":1,"y":2}})", false, 0, 0, 0, 0},
        TransformRow{"opacity_floor", R"({"kind":"opacity","delta":-0.05})", true, 5.0, 0.1, 0, 1},
        TransformRow{"opacity_up", R"({"kind":"opacity","delta":0.05})", true, 5.0, 0.15, 0, 1},
        TransformRow{"rotate_back", R"({"kind":"rotate","delta":-90})", true, 5.0, 0.1, 270, 1},
        TransformRow{"rotate_45", R"({"kind":"rotate","delta":45})", false, 0, 0, 0, 0},
        TransformRow{"flip_x", R"({"kind":"flip-x"})", true, 5.0, 0.1, 0, -1},
        TransformRow{"reset", R"({"kind":"reset","delta":"ignored"})", true, 1.0, 1.0, 0, 1},
        TransformRow{"unknown_kind", R"({"kind":"spin"})", false, 0, 0, 0, 0},
        TransformRow{"not_an_object", R"([1,2])", false, 0, 0, 0, 0},
        TransformRow{"kind_not_text", R"({"kind":3})", false, 0, 0, 0, 0}),
    [](const ::testing::TestParamInfo<TransformRow>& row) { return std::string(row.param.name); });

TEST(PinThumbnail, ShrinksCentredAndRestores) {
  PinMap pins = map_of({pin("pin-1", {0, 0, 400, 300}), pin("pin-2", {0, 0, 40, 40})});
  auto r = update_pin(pins, "pin-1", thumbnail_patch(pins["pin-1"]));
  // 400 x 300 shrinks to 180 x 135 about its centre (200, 150): x = 200 - 90 = 110, and y = 150 -
  // 67.5 = 82.5, which comes out as 82.
  EXPECT_EQ(r->bounds, (Rect{110, 82, 180, 135}));
  EXPECT_TRUE(r->thumbnail);
  // Moving the thumbnail does not move the remembered bounds: the next toggle returns the pin to
  // (0, 0), not 50 pixels further right.
  PinPatch move;
  move.bounds = Rect{160, 82, 180, 135};
  update_pin(pins, "pin-1", move);
  r = update_pin(pins, "pin-1", thumbnail_patch(pins["pin-1"]));
  EXPECT_EQ(r->bounds, (Rect{0, 0, 400, 300}));
  EXPECT_FALSE(r->thumbnail_original_bounds);
  // A pin below the smallest thumbnail grows instead: 40 x 40 becomes 80 x 60 about its centre
  // (20, 20), which puts the corner at (-20, -10).
  r = update_pin(pins, "pin-2", thumbnail_patch(pins["pin-2"]));
  EXPECT_EQ(r->bounds, (Rect{-20, -10, 80, 60}));
}

TEST(PinZOrder, ActivationRenumbersPastTheCeilingAndHitTestTakesTheFront) {
  PinState state;
  state.pins = map_of(
      {pin("pin-1", {0, 0, 100, 100}, 3), pin("pin-2", {50, 50, 100, 100}, 7), pin("pin-3", {500, 0, 50, 50}, 5)});
  // Both pin-1 and pin-2 cover this point; the higher z (7 over 3) wins.
  EXPECT_EQ(pin_at_point(state.pins, 60, 60)->id, "pin-2");
  EXPECT_EQ(pin_at_point(state.pins, 50, 50)->id, "pin-2");  // left/top edge inside
  EXPECT_EQ(pin_at_point(state.pins, 10, 10)->id, "pin-1");
  EXPECT_FALSE(pin_at_point(state.pins, 150, 150));  // right/bottom edge outside
  // With the counter at 1000, activation renumbers instead of counting on. The other pins keep
  // their order and get 1 and 2 (pin-3 had z 5, pin-2 had 7), the activated pin gets 3, and the
  // counter goes on from 4.
  state.next_z = 1000;
  EXPECT_TRUE(activate_pin(state, "pin-1"));
  EXPECT_EQ(state.pins["pin-3"].z_index, 1);
  EXPECT_EQ(state.pins["pin-2"].z_index, 2);
  EXPECT_EQ(state.pins["pin-1"].z_index, 3);
  EXPECT_EQ(state.next_z, 4);
  EXPECT_EQ(pin_at_point(state.pins, 60, 60)->id, "pin-1");
  EXPECT_FALSE(activate_pin(state, "pin-9"));
}

TEST(PinClose, KeepsTheNewestUpToTheCountAndDestroyDropsThem) {
  PinState state;
  for (int i = 1; i <= 5; ++i) {
    const std::string id = "pin-" + std::to_string(i);
    state.pins[id] = pin(id, {0, 0, 50, 50}, i);
  }
  // Four closes with a limit of 3 leave pin-4, pin-3 and pin-2, newest first; pin-1 falls off the
  // end.
  for (int i = 1; i <= 4; ++i) EXPECT_TRUE(remove_pin(state, "pin-" + std::to_string(i), false, 3));
  ASSERT_EQ(state.closed.size(), 3u);
  EXPECT_EQ(state.closed[0].id, "pin-4");
  EXPECT_EQ(state.closed[2].id, "pin-2");
  // With true the pin is removed without entering the closed list, so pin-4 stays at the front.
  // Removing it again then reports false.
  EXPECT_TRUE(remove_pin(state, "pin-5", true, 3));
  EXPECT_EQ(state.closed[0].id, "pin-4");
  EXPECT_FALSE(remove_pin(state, "pin-5", false, 3));
}

TEST(PinGeometry, MovesAndResizesSaturateAndKeepTheOppositeEdge) {
  const Rect b{0, 0, 120, 100};
  // Halves round away from zero, so 0.5 moves by 1 and -0.5 by -1, while 0.4 does not move at all.
  EXPECT_EQ(moved_bounds(b, 0.5, -0.5), (Rect{1, -1, 120, 100}));
  EXPECT_EQ(moved_bounds(b, 0.4, 0), b);
  const std::int64_t max = std::numeric_limits<std::int64_t>::max();
  // Converting a double beyond the range of int64 is undefined in C++, so huge moves must be
  // limited first and stop at the end of the range instead of wrapping round.
  EXPECT_EQ(moved_bounds(Rect{max - 1, 0, 50, 50}, 1e300, -1e300).x, max);
  EXPECT_EQ(moved_bounds(Rect{0, std::numeric_limits<std::int64_t>::min() + 1, 50, 50}, std::nan(""), -1e300).y,
            std::numeric_limits<std::int64_t>::min());
  // Dragging the left edge by 100 would leave a width of 20. The minimum of 40 holds, and the edge
  // stops at 80 so that the right edge stays at 120.
  EXPECT_EQ(resized_bounds(b, "nw", 100, 0), (Rect{80, 0, 40, 100}));
  // Only the named edges follow the pointer: "n" ignores the 5 across, and the bottom stays at
  // 100.
  EXPECT_EQ(resized_bounds(b, "n", 5, 10), (Rect{0, 10, 120, 90}));
  EXPECT_EQ(resized_bounds(b, "e", 1e300, 0)->width, max);
  // When both sides are named, the left edge moves and the right one stays at 120, giving a width
  // of 130.
  EXPECT_EQ(resized_bounds(b, "ew", -10, 0), (Rect{-10, 0, 130, 100}));
  EXPECT_TRUE(resized_bounds(b, "ww", 1, 1));
  for (const char* bad : {"", "x", "nse", "north"}) EXPECT_FALSE(resized_bounds(b, bad, 1, 1)) << bad;
}

TEST(PinGeometry, SnapTakesTheNearestTargetWithinTwelve) {
  // One neighbour from 200 to 300. Either end of the moved span may snap to an edge: a start of
  // 290 goes to 300, and 255 goes to 250, which puts its end (250 + 50) on 300. A distance of 12
  // still snaps; 13 does not.
  const std::vector<AxisSpan> other{{200, 100}};
  EXPECT_EQ(snap_axis(290, 50, other), 300);
  EXPECT_EQ(snap_axis(255, 50, other), 250);
  EXPECT_EQ(snap_axis(312, 50, other), 300);
  EXPECT_EQ(snap_axis(313, 50, other), 313);
  EXPECT_EQ(snap_axis(100, 50, {{88, 0}, {112, 0}}), 88);  // equal distance: the earlier candidate
}

TEST(PinPlacement, CaptureOrCursorInsideTheNearestDisplay) {
  // Captures and cursors come in physical pixels, results in logical ones: at scale 2.0 the
  // capture (200, 100, 1000, 600) becomes (100, 50, 500, 300).
  const std::vector<MonitorInfo> one{{0, 0, 2880, 1800, 7, 2.0}};
  const std::pair<Rect, std::uint64_t> capture{{200, 100, 1000, 600}, 7};
  auto p = place_pin(1000, 600, one, capture, {0, 0});
  EXPECT_EQ(p.placement, "capture");
  EXPECT_EQ(p.bounds, (Rect{100, 50, 500, 300}));
  // One row more than the captured rectangle and the image no longer counts as that capture, so it
  // goes to the cursor.
  p = place_pin(1000, 601, one, capture, {0, 0});
  EXPECT_EQ(p.placement, "cursor");
  // 60 x 30 would be 30 x 15 at this scale; both sides are raised to the minimum of 40.
  p = place_pin(60, 30, one, std::nullopt, {100, 100});
  EXPECT_EQ(p.bounds, (Rect{50, 50, 40, 40}));
  // The cursor is at 1435 logical pixels and the display ends at 1440, so a pin 200 wide starts at
  // 1240.
  p = place_pin(400, 200, one, std::nullopt, {2870, 10});  // right edge: moved left
  EXPECT_EQ(p.bounds, (Rect{1240, 5, 200, 100}));
  const std::vector<MonitorInfo> two{{-1920, 0, 1920, 1080, 1, 1.0}, {0, 0, 1000, 800, 2, 1.0}};
  p = place_pin(1200, 100, two, std::nullopt, {1500, 10});  // nearer the second, narrower than the pin
  EXPECT_EQ(p.bounds, (Rect{0, 10, 1000, 100}));
  // With no displays the pin is kept inside 1920 x 1080 at scale 1: 1820 + 100 and 980 + 100 reach
  // exactly those edges.
  p = place_pin(100, 100, {}, std::nullopt, {5000, 5000});
  EXPECT_EQ(p.bounds, (Rect{1820, 980, 100, 100}));
  EXPECT_EQ(parse_pin_cursor(" 12 , -7 "), (PixelPoint{12, -7}));
  EXPECT_FALSE(parse_pin_cursor("12"));
  EXPECT_FALSE(parse_pin_cursor("a,1"));
}

TEST(PinPlacement, HostRectIsTheUnionInTheFirstDisplaysScale) {
  EXPECT_EQ(pin_host_rect({{0, 0, 2880, 1800, 1, 2.0}}), (Rect{0, 0, 1440, 900}));
  // The union runs from -1920 to 2880, 4800 wide. It is divided by the first display's scale only,
  // so listing the same two displays the other way round, as below, halves every number.
  EXPECT_EQ(pin_host_rect({{-1920, 0, 1920, 1080, 1, 1.0}, {0, 0, 2880, 1800, 2, 2.0}}), (Rect{-1920, 0, 4800, 1800}));
  EXPECT_EQ(pin_host_rect({{0, 0, 2880, 1800, 2, 2.0}, {-1920, 0, 1920, 1080, 1, 1.0}}), (Rect{-960, 0, 2400, 900}));
  // Without displays the host still gets one pixel, never an empty size.
  EXPECT_EQ(pin_host_rect({}), (Rect{0, 0, 1, 1}));
}

TEST(PinSnapshot, ListsByZWithRevisionAndSendsImagesOnlyWhenChanged) {
  PinSnapshot s;
  s.host_bounds = {760, 80, 900, 700};
  s.language = "en";
  s.revision = 9;
  PinMap pins = map_of({pin("pin-1", {0, 0, 50, 50}, 3), pin("pin-2", {0, 0, 50, 50}, 1)});
  pins["pin-1"].text = "hello";
  // Lowest z first, so pin-2 (z 1) is entry 0 and pin-1 (z 3) is entry 1 in every check below.
  s.pins = pins_by_z(pins);
  const auto full = pin_snapshot_json(s);
  EXPECT_EQ(full["pins"][0]["id"], "pin-2");
  EXPECT_FALSE(full["pins"][0].contains("text"));
  EXPECT_EQ(full["pins"][1]["text"], "hello");
  EXPECT_EQ(full["revision"], 9);
  // The text itself is checked, not just the parsed values: the key order is fixed, and doubles
  // keep their ".0" while whole-number fields have none. A find result of 0 means the text starts
  // with this part.
  const std::string dumped = full.dump();
  EXPECT_EQ(dumped.find(R"({"hostBounds":{"x":760,"y":80,"width":900,"height":700},"pins":[{"id":"pin-2","dataUrl")"),
            0u);
  EXPECT_NE(
      dumped.find(
          R"("scale":1.0,"opacity":1.0,"rotation":0.0,"flipX":1,"flipY":1,"transformOrigin":{"x":25.0,"y":25.0},"thumbnail":false,"thumbnailOriginalBounds":null,"clickThrough":false)"),
      std::string::npos);
  // The page already holds pin-1's image at version 1 and pin-2's at an older one.
  const std::map<std::string, std::uint64_t> sent{{"pin-1", 1}, {"pin-2", 0}};
  const auto delta = pin_snapshot_json(s, &sent);
  EXPECT_FALSE(delta["pins"][1].contains("dataUrl"));
  EXPECT_TRUE(delta["pins"][0].contains("dataUrl"));
  // The page is given where to fetch the image, never the image's text.
  EXPECT_EQ(full["pins"][0]["dataUrl"], "varnel-app://localhost/pin-images/pin-2/1.png");
}

TEST(PinImages, OnlyALivePinsCurrentVersionIsServed) {
  PinMap pins = map_of({pin("pin-3", {0, 0, 50, 50})});
  pins["pin-3"].image_version = 2;
  const std::string url = pin_image_url("pin-3", 2);
  const std::string origin = "varnel-app://localhost";
  // Searching backwards from position 0 is a prefix test; the path handed on below is what remains
  // after the origin.
  ASSERT_EQ(url.rfind(origin, 0), 0u);
  const auto served = pin_image_for_path(pins, url.substr(origin.size()));
  ASSERT_TRUE(served);
  // Both sides are shared pointers, so this compares addresses; equal text in another string would
  // fail.
  EXPECT_EQ(*served, pins["pin-3"].data_url);  // the record's own text, not a copy
  // Only the exact form is accepted. Refused here are an old version, an unknown pin, a wrong or
  // absent extension, a sign, an absent number, extra or dotted segments, another folder and a
  // number too large for 64 bits.
  for (const char* path :
       {"/pin-images/pin-3/1.png", "/pin-images/pin-4/2.png", "/pin-images/pin-3/2.jpg", "/pin-images/pin-3/2",
        "/pin-images/pin-3/+2.png", "/pin-images/pin-3/.png", "/pin-images/pin-3/2/2.png", "/pin-images/../pin-3/2.png",
        "/pin-images/pin-/2.png", "/pin-images/pin-3.png", "/pin-images/2.png", "/snip-history/pin-3/2.png",
        "/pin-images/pin-3/99999999999999999999999.png"}) {
    EXPECT_FALSE(pin_image_for_path(pins, path)) << path;
  }
}

TEST(PinWatcher, StopDecisionAndFlagShareTheLockSoNoSwitchIsLeftWithoutAWatcher) {
  // Many rounds of a watcher deciding to stop while another thread switches the host to passing: after both,
  // a passing host always has a watcher running.
  for (int round = 0; round < 2000; ++round) {
    // The host is not passing yet, so a watcher that gets the lock first decides to stop and
    // clears its flag; the switcher then claims a new one. If the switcher comes first, its claim
    // fails because the old watcher still runs, and that one goes on.
    PinState state;
    state.host_label = "pin-host";
    state.mouse_ignored = false;
    state.watcher_running = true;
    int started = 0;
    std::thread watcher([&] {
      const std::lock_guard lock(state.mutex);
      (void)pins::watcher_keeps_running(state, true);
    });
    std::thread switcher([&] {
      const std::lock_guard lock(state.mutex);
      state.mouse_ignored = true;
      if (pins::claim_watcher(state)) ++started;
    });
    // Both joins come before `started` is read, which is why a plain int is enough.
    watcher.join();
    switcher.join();
    const std::lock_guard lock(state.mutex);
    ASSERT_TRUE(state.watcher_running) << round;
    // Either the old watcher saw the switch and went on, or it stopped first and a new one was started.
    ASSERT_LE(started, 1);
  }
  PinState gone;
  gone.watcher_running = true;
  gone.mouse_ignored = true;
  gone.host_label = "pin-host";
  // With false as the second argument the watcher stops even for a passing host, and the running
  // flag is cleared in the same call.
  EXPECT_FALSE(pins::watcher_keeps_running(gone, false));
  EXPECT_FALSE(gone.watcher_running);
}

TEST(PinHostRegion, CoversEachPinAsDrawnAndStaysInsideTheHost) {
  const Rect host{760, 80, 900, 700};
  PinRecord plain = pin("pin-1", {900, 200, 200, 120});
  PinRecord turned = pin("pin-2", {1000, 500, 200, 100});
  turned.rotation = 90;  // about its centre: 100 wide, 200 high
  PinRecord grown = pin("pin-3", {1600, 700, 100, 100});
  grown.scale = 2.0;  // about its centre, and cut at the host's right and bottom edges
  PinRecord shrunk = pin("pin-4", {800, 100, 200, 100});
  shrunk.scale = 0.5;  // about its centre: a quarter of the raw bounds, nothing of their rim
  PinRecord corner = pin("pin-5", {1200, 100, 200, 100});
  corner.scale = 0.5;
  corner.transform_origin = {0, 0};  // zoomed at its top-left corner (the wheel's origin), then flipped there
  corner.flip_x = -1;
  const auto rects = pins::pin_visible_rects({plain, turned, grown, shrunk, corner}, host);
  ASSERT_EQ(rects.size(), 5u);
  // Rectangles are relative to the host's corner: 900 - 760 = 140 and 200 - 80 = 120.
  EXPECT_EQ(rects[0], (desktop::ShapeRect{140, 120, 200, 120}));
  // Turned about its centre (1100, 550), the pin covers 1050 to 1150 across and 450 to 650 down.
  EXPECT_EQ(rects[1], (desktop::ShapeRect{290, 370, 100, 200}));
  // Doubled about (1650, 750) it would span 1550 to 1750 and 650 to 850; the host ends at 1660 and
  // 780, which leaves 110 x 130.
  EXPECT_EQ(rects[2], (desktop::ShapeRect{790, 570, 110, 130}));
  EXPECT_EQ(rects[3], (desktop::ShapeRect{90, 45, 100, 50}));
  // Half size from the corner covers 1200 to 1300; the flip about that same corner mirrors it to
  // 1100 to 1200.
  EXPECT_EQ(rects[4], (desktop::ShapeRect{340, 20, 100, 50}));
  EXPECT_TRUE(pins::pin_visible_rects({pin("pin-6", {0, 0, 50, 50})}, host).empty());  // wholly outside
}

TEST(PinHostRegion, PassingTakesThePointerOverCatchingPinsAndMenusOnly) {
  const Rect host{760, 80, 900, 700};
  PinRecord below = pin("pin-1", {900, 200, 200, 120});
  PinRecord through = pin("pin-2", {1000, 250, 200, 100});
  through.click_through = true;  // above pin-1: where they overlap the pointer passes
  PinRecord top = pin("pin-3", {1050, 300, 100, 100});
  top.scale = 0.5;  // above both: only its drawn box takes it
  // The steps run from back to front with the menus last, and a later step overrides an earlier
  // one where they overlap. That is why a click-through pin needs a step of its own: it takes its
  // area away from the pin beneath.
  const auto steps = pins::pin_input_steps({below, through, top}, {Rect{1300, 400, 120, 60}}, host);
  ASSERT_EQ(steps.size(), 4u);
  const std::vector<std::pair<desktop::ShapeRect, bool>> expected{{{140, 120, 200, 120}, true},
                                                                  {{240, 170, 200, 100}, false},
                                                                  {{315, 245, 50, 50}, true},
                                                                  {{540, 320, 120, 60}, true}};
  for (std::size_t i = 0; i < steps.size(); ++i) {
    EXPECT_EQ(steps[i].rect, expected[i].first) << i;
    EXPECT_EQ(steps[i].take, expected[i].second) << i;
  }
  EXPECT_TRUE(pins::pin_input_steps({}, {}, host).empty());
}

TEST(PinImages, ColoursTextCardsAndDecodingCaps) {
  EXPECT_EQ(parse_pin_colour("#1E90ff"), (PinColour{30, 144, 255}));
  EXPECT_EQ(parse_pin_colour("rgb(30,144, 255)"), (PinColour{30, 144, 255}));
  // Spaces around the numbers and a plus sign are accepted, but the name must be lower case, with
  // exactly three values up to 255.
  EXPECT_EQ(parse_pin_colour("rgb(+1, 2 ,3)"), (PinColour{1, 2, 3}));
  for (const char* no : {"rgb(30, 144)", "rgb(300, 0, 0)", "RGB(1, 2, 3)", "#12345", "#12345g", "rgb()"}) {
    EXPECT_FALSE(parse_pin_colour(no)) << no;
  }
  std::string long_text;
  for (int i = 0; i < 500; ++i) long_text += "\xC3\xA9";  // é, two bytes
  // 1000 bytes go in; the 800 kept are 400 whole letters.
  EXPECT_EQ(text_card_text(long_text).size(), 800u);
  EXPECT_EQ(text_card_text("ab\xC3"), "ab");  // a cut sequence is dropped, never split
  const auto url = pin_png_data_url(solid_image(3, 2, 1, 2, 3));
  ASSERT_TRUE(url);
  const auto back = decode_png_data_url(*url);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->width, 3u);
  // The colour was given without alpha; the fourth byte shows that the first pixel comes back
  // opaque.
  EXPECT_EQ(back->pixels[3], 255);
  EXPECT_FALSE(pin_png_data_url(RgbaImage{}));
}

}  // namespace
}  // namespace varnel
