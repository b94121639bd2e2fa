#include <gtest/gtest.h>

#include <algorithm>

#include "desktop/packaged_context.h"

namespace {

TEST(PackagedContext, PageUrlsOfTheScheme) {
  EXPECT_EQ(desktop::page_origin("varnel-app"), "varnel-app://localhost");
  EXPECT_EQ(desktop::page_url("varnel-app", "/overlay/index.html?displayId=7"),
            "varnel-app://localhost/overlay/index.html?displayId=7");
}

TEST(PackagedContext, DefaultIconIsTheBuiltInImage) {
  const unsigned char* rgba = desktop::default_icon_rgba();
  ASSERT_NE(rgba, nullptr);
  const auto at = [rgba](int x, int y) { return rgba + (y * 32 + x) * 4; };
  // The rounded screen leaves the corners transparent.
  EXPECT_EQ(at(0, 0)[3], 0);
  // A white corner mark of the selection, on the blue screen, beside the picture's orange sun. Compared by how the
  // channels stand to each other: another renderer's anti-aliasing may move the exact values a little.
  const unsigned char* mark = at(5, 9);
  EXPECT_GE(std::min({mark[0], mark[1], mark[2]}), 240);
  EXPECT_EQ(mark[3], 255);
  const unsigned char* screen = at(2, 16);
  EXPECT_GT(screen[2], screen[0] + 100);
  EXPECT_EQ(screen[3], 255);
  const unsigned char* sun = at(19, 13);
  EXPECT_GT(sun[0], sun[2] + 150);
  EXPECT_GT(sun[1], sun[2] + 80);
}

}  // namespace
