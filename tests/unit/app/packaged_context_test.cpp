/*
 * Pins the values that varnel::packaged_context() hands to the framework, so a change to the
 * identity, the settings window, the content policy or the update settings has to be repeated
 * here. The first two tests compare fields of a freshly fetched context. The third follows a name
 * from the context into the packaged assets and searches the script found there.
 */
#include <gtest/gtest.h>

#include "desktop/assets.h"
#include "desktop/minisign.h"
#include "desktop/packaged_context.h"
#include "src/app/packaged_context.h"

namespace {

TEST(PackagedContext, IdentityAndSettingsWindow) {
  auto ctx = varnel::packaged_context();
  EXPECT_EQ(ctx.version, "0.12.1");
  EXPECT_EQ(ctx.identifier, "com.varnel.app");
  EXPECT_EQ(ctx.product_name, "Varnel");
  EXPECT_EQ(ctx.main_binary_name, "varnel_app");
  EXPECT_EQ(ctx.page_scheme, "varnel-app");
  // Fatal on purpose: front() below is undefined on an empty list.
  ASSERT_EQ(ctx.windows.size(), 1U);
  const auto& w = ctx.windows.front();
  EXPECT_EQ(w.label, "settings");
  EXPECT_EQ(w.url, "/settings/index.html");
  EXPECT_EQ(w.title, "Varnel");
  EXPECT_EQ(w.size.width, 880);
  EXPECT_EQ(w.size.height, 640);
  // Has to stop the test when empty, since the next lines dereference it.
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
  auto ctx = varnel::packaged_context();
  // Compared as one exact text, order and spaces included. The account origin is spliced in from
  // the context, so connect-src must name that same origin.
  EXPECT_EQ(ctx.content_security_policy,
            "default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self' data: blob:; "
            "connect-src 'self' ipc: http://ipc.localhost " +
                ctx.account_origin + "; font-src 'self' data:; object-src 'none'; base-uri 'self'");
  // rfind with position 0 can match at the very start alone, so this is a prefix check.
  EXPECT_EQ(ctx.account_origin.rfind("https://", 0), 0U);
  EXPECT_EQ(ctx.deep_link_schemes, std::vector<std::string>{"varnel"});
  EXPECT_EQ(ctx.update_endpoint.rfind("https://", 0), 0U);
  EXPECT_NE(ctx.update_endpoint.find("/updates/varnel/latest.json"), std::string::npos);
  // No opening brace may be left, so the endpoint holds no template field.
  EXPECT_EQ(ctx.update_endpoint.find('{'), std::string::npos);
  EXPECT_EQ(ctx.update_public_key.size(), 152U);
  EXPECT_TRUE(desktop::parse_packaged_public_key(ctx.update_public_key));
}

// The pages' build makes the script under the name the context hands the framework, and it posts on the channel
// the framework listens on.
TEST(PackagedContext, ButtonReportScriptIsPackaged) {
  const auto ctx = varnel::packaged_context();
  // Looked up by the name in the context, so renaming the script on one side alone makes this
  // fail.
  const auto served = desktop::serve_asset(desktop::packaged_assets(), ctx.button_report_script, {});
  ASSERT_TRUE(served) << served.error();
  // The names come from the framework's constants. This is a text search; the script is not run.
  EXPECT_NE(served->body.find(std::string(desktop::kButtonSeenChannel)), std::string::npos);
  EXPECT_NE(served->body.find(std::string(desktop::kFrameQuestionFunction)), std::string::npos);
  EXPECT_NE(served->body.find("pointerdown"), std::string::npos);
  EXPECT_NE(served->body.find("pointerup"), std::string::npos);
}

}  // namespace
