#include <gtest/gtest.h>

#include "desktop/packaged_context.h"

namespace {

TEST(PackagedContext, IdentityAndSettingsWindow) {
  auto ctx = desktop::packaged_context();
  EXPECT_EQ(ctx.version, "0.12.1");
  EXPECT_EQ(ctx.identifier, "com.varnel.app");
  EXPECT_EQ(ctx.product_name, "Varnel");
  ASSERT_EQ(ctx.windows.size(), 1U);
  const auto& w = ctx.windows.front();
  EXPECT_EQ(w.label, "settings");
  EXPECT_EQ(w.url, "/settings/index.html");
  EXPECT_EQ(w.title, "Varnel");
  EXPECT_EQ(w.size.width, 880);
  EXPECT_EQ(w.size.height, 640);
  ASSERT_TRUE(w.min_size.has_value());
  EXPECT_EQ(w.min_size->width, 760);
  EXPECT_EQ(w.min_size->height, 520);
  EXPECT_FALSE(w.position.has_value());
  EXPECT_TRUE(w.visible && w.focused && w.focusable && w.resizable && w.minimizable && w.maximizable);
  EXPECT_TRUE(w.skip_taskbar);
  EXPECT_FALSE(w.transparent);
  EXPECT_FALSE(w.decorations);  // the page header stands in for the title bar
  EXPECT_EQ(w.close_behavior, desktop::CloseBehavior::Hide);
}

TEST(PackagedContext, PolicyPluginsAndKey) {
  auto ctx = desktop::packaged_context();
  EXPECT_EQ(ctx.content_security_policy,
            "default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self' data: blob:; "
            "connect-src 'self' ipc: http://ipc.localhost " + ctx.account_origin +
                "; font-src 'self' data:; object-src 'none'; base-uri 'self'");
  EXPECT_EQ(ctx.account_origin.rfind("https://", 0), 0U);
  EXPECT_EQ(ctx.deep_link_schemes, std::vector<std::string>{"varnel"});
  EXPECT_EQ(ctx.update_endpoint.rfind("https://", 0), 0U);
  EXPECT_NE(ctx.update_endpoint.find("/updates/varnel/latest.json"), std::string::npos);
  EXPECT_EQ(ctx.update_endpoint.find('{'), std::string::npos);
  EXPECT_EQ(ctx.update_public_key.size(), 152U);
  EXPECT_EQ(desktop::page_url("/overlay/index.html?displayId=7"), "varnel-app://localhost/overlay/index.html?displayId=7");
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
