/*
 * Checks two helpers for windows: the conversion of displays into monitor records, which keeps
 * order, bounds and scale and derives each id from the display's name, and the guard script, which
 * must join a window builder's options without disturbing what was set before.
 */
#include "src/capture/windows.h"

#include <gtest/gtest.h>

#include <string>

namespace varnel {
namespace {

TEST(MonitorsFromDisplaysTest, KeepsOrderBoundsAndScaleWithDerivedIds) {
  const std::vector<DisplayInfo> displays{{"DISPLAY409", 1920, 0, 2560, 1440, 1.5},
                                          {"DISPLAY77", 0, 0, 1920, 1080, 1.0},
                                          {"DISPLAY12", -1280, 200, 1280, 1024, 2.0}};
  const std::vector<MonitorInfo> monitors = monitors_from_displays(displays);
  ASSERT_EQ(monitors.size(), 3U);
  for (std::size_t i = 0; i < displays.size(); ++i) {
    EXPECT_EQ(monitors[i],
              (MonitorInfo{displays[i].x, displays[i].y, displays[i].width, displays[i].height,
                           static_cast<std::uint64_t>(display_id_from_name(displays[i].name)), displays[i].scale}));
  }
  // The loop takes its expected ids from display_id_from_name itself, so these literals are what
  // ties DISPLAY409 to 409.
  EXPECT_EQ(monitors[0].id, 409U);
  EXPECT_EQ(monitors[2].id, 12U);
}

TEST(MonitorsFromDisplaysTest, NoDisplayGivesAnEmptyList) { EXPECT_TRUE(monitors_from_displays({}).empty()); }

TEST(ContextMenuGuardTest, IsAddedAsOneInitializationScriptAndNothingElse) {
  desktop::WindowBuilder builder("pin-host", "/pin-host/index.html");
  builder.title("pins").initialization_script("window.first = 1;");
  // A copy, not a reference: the comparisons below need the options as they were before the guard
  // was added.
  const desktop::WindowOptions before = builder.options();
  add_context_menu_guard(builder);
  const desktop::WindowOptions& after = builder.options();
  ASSERT_EQ(after.init_scripts.size(), 2U);
  EXPECT_EQ(after.init_scripts[0], "window.first = 1;");
  EXPECT_EQ(after.init_scripts[1], std::string(kContextMenuGuardScript));
  EXPECT_EQ(after.label, before.label);
  EXPECT_EQ(after.url, before.url);
  EXPECT_EQ(after.title, before.title);
  EXPECT_NE(kContextMenuGuardScript.find("\"contextmenu\""), std::string_view::npos);
}

}  // namespace
}  // namespace varnel
