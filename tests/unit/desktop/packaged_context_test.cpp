#include <gtest/gtest.h>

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
  // Corners transparent, centre white, arm blue.
  EXPECT_EQ(rgba[3], 0);
  const unsigned char* centre = rgba + (16 * 32 + 16) * 4;
  EXPECT_EQ(centre[0], 255);
  EXPECT_EQ(centre[3], 255);
  const unsigned char* arm = rgba + (16 * 32 + 4) * 4;
  EXPECT_EQ(arm[0], 0x3d);
  EXPECT_EQ(arm[1], 0x7e);
  EXPECT_EQ(arm[2], 0xff);
}

}  // namespace
