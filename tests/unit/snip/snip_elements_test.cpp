/*
 * Drives elements_at_point with a fake accessibility query, a fake frozen session and a fixed pair
 * of displays. A point given in pixels of the frozen image goes out to the query in global points,
 * and the rectangles that come back are turned into image pixels again and clipped. The tests fix
 * both conversions, the reason given for each failure and the fixture text that can stand in for
 * the query. Each test fills the fixture's fields first and then calls seams(), whose lambdas read
 * most of those fields at call time.
 */
#include "src/snip/snip_elements.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>

namespace varnel {
namespace {

struct AxCall {
  double x;
  double y;
};

// A screen of two displays (the second at pixel origin (2880, 0), scale 2) and an accessibility query that
// answers fixed elements in global points.
class ElementQuery : public testing::Test {
 protected:
  std::optional<std::string> fixture;  // SnipChoices::element_fixture
  // At scale 2 these 1000 x 800 pixels are the second display's 500 x 400 points, and pixel origin
  // 2880 is its global x of 1440.
  std::optional<FrozenGeometry> frozen = FrozenGeometry{2880, 0, 2.0, 1000, 800};
  std::vector<ShimRect> elements;
  // Runs parallel to `elements`: the fake reads labels[i] for each element it returns, so both
  // must be filled to the same length.
  std::vector<std::string> labels;
  std::int32_t code = 0;
  std::vector<AxCall> calls;

  // `fixture` is copied here, while the lambdas see the other fields through `this`. A changed
  // fixture therefore needs a fresh seams() call, and the result must not outlive the test object.
  ElementQuerySeams seams() {
    ElementQuerySeams p;
    p.fixture = fixture;
    // Only id 5 has a frozen image; any other id looks like a display without a session.
    p.frozen = [this](std::int64_t id) { return id == 5 ? frozen : std::nullopt; };
    p.displays = [] { return std::vector<ShimDisplay>{{0, 0, 1440, 900, 2.0, 1, 0}, {1440, 0, 500, 400, 2.0, 2, 0}}; };
    p.query = [this](double x, double y, ShimRect* rects, char* slots, std::int32_t capacity) -> std::int32_t {
      calls.push_back({x, y});
      // The call is recorded before the failure code is returned, so `calls` counts failed queries
      // too.
      if (code != 0) return code;
      const auto n = std::min<std::size_t>(elements.size(), static_cast<std::size_t>(capacity));
      for (std::size_t i = 0; i < n; ++i) {
        rects[i] = elements[i];
        // The slot's last byte is not written here, so a label that fills the rest gets its NUL
        // only from a buffer the caller has zeroed.
        std::strncpy(slots + i * VNL_LABEL_SLOT_BYTES, labels[i].c_str(), VNL_LABEL_SLOT_BYTES - 1);
      }
      return static_cast<std::int32_t>(n);
    };
    return p;
  }
};

// Pixel (100, 40) is halved to (50, 20) and moved by the display's 1440 to (1490, 20). On the way
// back x 1450 becomes (1450 - 1440) * 2 = 20. The pane spans -80 to 120 across and -40 to 60 down,
// which leaves 120 x 60. The window starts at pixel 1120, past the width of 1000, and 0.2 points
// are only 0.4 pixels.
TEST_F(ElementQuery, QueriesTheGlobalPointAndClipsToTheFrozenImage) {
  elements = {{1450, 10, 100, 50}, {1400, -20, 100, 50}, {2000, 0, 10, 10}, {1440, 0, 0.2, 10}};
  labels = {"Edit", "Pane", "Window", "Text"};
  const auto answer = elements_at_point(5, Point{100, 40}, seams());
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_DOUBLE_EQ(calls[0].x, 1490);
  EXPECT_DOUBLE_EQ(calls[0].y, 20);
  ASSERT_TRUE(answer) << answer.error();
  // Inside; cut at the image's left and top edges; wholly outside and too thin to convert are dropped.
  EXPECT_EQ(*answer, (std::vector<AutomationElement>{{Rect{20, 20, 200, 100}, "Edit"}, {Rect{0, 0, 120, 60}, "Pane"}}));
  // The dumped text is compared, so the order of the keys is checked along with their values.
  EXPECT_EQ(elements_answer_json(answer).dump(),
            R"({"ok":true,"elements":[{"rect":{"x":20,"y":20,"width":200,"height":100},"controlType":"Edit"},)"
            R"({"rect":{"x":0,"y":0,"width":120,"height":60},"controlType":"Pane"}]})");
}

// The lone lead byte becomes U+FFFD, three bytes in UTF-8, and the 46 letters before it stay as
// they are.
TEST_F(ElementQuery, LabelsAreReadUpToTheirNulAsLossyUtf8) {
  elements = {{1450, 10, 100, 50}};
  labels = {std::string(46, 'a') + "\xC3"};  // a two-byte character cut after its first byte
  const auto answer = elements_at_point(5, Point{0, 0}, seams());
  ASSERT_TRUE(answer);
  EXPECT_EQ((*answer)[0].control_type, std::string(46, 'a') + "\xEF\xBF\xBD");
}

TEST_F(ElementQuery, ExtremePointsAndRectanglesSaturate) {
  // A page may send any finite point; the accessibility walk may report any rectangle.
  elements = {{-1e300, -1e300, 1e300, 1e300}, {1e300, 1e300, 1e300, 1e300}, {-1e18, -1e18, 4e18, 4e18}};
  // The pane ends at global 0 and so lies left of the display, and the edit starts far beyond it.
  // The window runs from -1e18 to 3e18 and covers the image.
  labels = {"Pane", "Edit", "Window"};
  constexpr double kLimit = 9.3e18;  // past the 64-bit range once a display origin is added
  for (const Point point : {Point{1.7e308, 1.7e308}, Point{-1.7e308, -1.7e308}, Point{kLimit, -kLimit}}) {
    calls.clear();
    const auto answer = elements_at_point(5, point, seams());
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_TRUE(std::isfinite(calls[0].x) && std::isfinite(calls[0].y));
    // A sum that wrapped would flip the sign; one held at the limit keeps it.
    EXPECT_EQ(calls[0].x > 0, point.x > 0);
    ASSERT_TRUE(answer) << answer.error();
    // Only the element that covers the frozen image is kept, cut to it.
    EXPECT_EQ(*answer, (std::vector<AutomationElement>{{Rect{0, 0, 1000, 800}, "Window"}}));
  }
}

TEST_F(ElementQuery, FailureReasons) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  EXPECT_EQ(elements_at_point(5, std::nullopt, seams()).error(), "invalid-bounds");
  EXPECT_EQ(elements_at_point(5, Point{nan, 1}, seams()).error(), "invalid-bounds");
  EXPECT_EQ(elements_at_point(6, Point{1, 1}, seams()).error(), "invalid-bounds");
  // All three refusals above come before the query runs.
  EXPECT_TRUE(calls.empty());

  // -7 has no reason of its own and falls back to the general one.
  for (const auto& [shim, reason] : {std::pair{-1, "unavailable"}, std::pair{-2, "no-element"},
                                     std::pair{-3, "query-failed"}, std::pair{-7, "query-failed"}}) {
    code = shim;
    EXPECT_EQ(elements_at_point(5, Point{1, 1}, seams()).error(), reason) << shim;
  }
  code = 0;
  // The query succeeds here, but pixel (9000 - 1440) * 2 = 15120 is outside the image. An answer
  // with nothing left after clipping counts as no element.
  elements = {{9000, 9000, 50, 50}};
  labels = {"Pane"};
  EXPECT_EQ(elements_at_point(5, Point{1, 1}, seams()).error(), "no-element");
  EXPECT_EQ(elements_answer_json(fail("no-element")).dump(), R"({"ok":false,"reason":"no-element"})");
}

TEST_F(ElementQuery, FixtureReplacesTheQueryWhenChosen) {
  // Two of the seven entries survive. 10.5 rounds to 11 and the width 7.6 to 8, while 7.4 rounds
  // to 7 and its entry is dropped. An entry for display 6 is skipped, one without a displayId
  // applies, and a controlType that is no string becomes empty. The negative y is kept, so fixture
  // rectangles are not clipped to the image.
  const std::string chosen = R"([{"x":10.5,"y":-3,"width":7.6,"height":20,"controlType":"Button"},)"
                             R"({"x":0,"y":0,"width":7.4,"height":20},)"
                             R"({"x":1,"y":2,"width":30,"height":40,"displayId":6},)"
                             R"({"x":1,"y":2,"width":30,"height":40,"displayId":5,"controlType":7},)"
                             R"({"x":"1","y":2,"width":30,"height":40}, 3,)"
                             R"({"x":1e300,"y":2,"width":30,"height":40}])";
  elements = {{1450, 10, 100, 50}};
  labels = {"Edit"};
  ASSERT_TRUE(elements_at_point(5, Point{1, 1}, seams()));
  EXPECT_EQ(calls.size(), 1u);  // no fixture: the real query

  fixture = chosen;
  const auto answer = elements_at_point(5, Point{1, 1}, seams());
  ASSERT_TRUE(answer);
  EXPECT_EQ(*answer, (std::vector<AutomationElement>{{Rect{11, -3, 8, 20}, "Button"}, {Rect{1, 2, 30, 40}, ""}}));
  EXPECT_EQ(calls.size(), 1u);

  // A fixture that is no array, or no JSON, still replaces the query: the answer is a success with
  // no elements.
  fixture = R"({"x":1})";
  EXPECT_TRUE(elements_at_point(5, Point{1, 1}, seams())->empty());
  fixture = "not json";
  EXPECT_TRUE(elements_at_point(5, Point{1, 1}, seams())->empty());

  frozen.reset();  // no session: the fixture does not answer either
  EXPECT_EQ(elements_at_point(5, Point{1, 1}, seams()).error(), "invalid-bounds");
}

// The limit counts characters, not bytes: 120 two-byte characters make 240 bytes, and none is
// split.
TEST_F(ElementQuery, FixtureControlTypeIsCutToItsFirst120Characters) {
  std::string type;
  for (int i = 0; i < 130; ++i) type += "é";
  fixture = R"([{"x":0,"y":0,"width":10,"height":10,"controlType":")" + type + R"("}])";
  const auto answer = elements_at_point(5, Point{1, 1}, seams());
  ASSERT_TRUE(answer);
  EXPECT_EQ((*answer)[0].control_type.size(), 240u);
}

}  // namespace
}  // namespace varnel
