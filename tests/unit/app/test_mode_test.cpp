/*
 * Checks how the test hooks become the choices handed to snipping, output, pins and scrolling, and
 * how the sync folder and the credential store depend on test mode. The choice functions take a
 * TestHooks value, so their tests fill one by hand. app_sync_data_dir and app_credential_store
 * take no arguments and go by the process's state, so the last test sets real variables through
 * ProcessHooks, which reloads the hooks on the way in and out.
 */
#include "src/app/test_mode.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "src/sync/credentials.h"

namespace varnel {
namespace {

using namespace std::chrono_literals;

TEST(TestModeChoices, OutsideTestModeTheSubsystemsKeepTheProductsWays) {
  // test_mode stays false while the other hooks are set, so one that took effect without it would
  // show in a choice below.
  TestHooks hooks;
  hooks.save_dir = "/saves";
  hooks.uia_element = "[]";
  hooks.pin_cursor = "1,2";
  hooks.pin_text = "text";
  hooks.empty_clipboard = true;
  hooks.soak = true;
  hooks.scroll = true;
  hooks.overlay_cover = true;
  const SnipChoices snip = snip_choices_for(hooks);
  EXPECT_TRUE(snip.overlays_cover_displays);
  EXPECT_TRUE(snip.overlay_takes_keyboard);
  EXPECT_EQ(snip.element_fixture, std::nullopt);
  // Empty means that no folder is imposed. That differs from the empty text which test mode gives
  // when no folder is named.
  EXPECT_EQ(snip.save_folder, std::nullopt);
  EXPECT_FALSE(output_choices_for(hooks).print_to_report);
  const PinChoices pin = pin_choices_for(hooks);
  EXPECT_EQ(pin.cursor, std::nullopt);
  EXPECT_EQ(pin.host_placement, PinHostPlacement::OverScreen);
  EXPECT_FALSE(pin.click_through_takes_topmost);
  EXPECT_FALSE(pin.clear_clipboard_first);
  EXPECT_EQ(pin.clipboard_text, std::nullopt);
  EXPECT_EQ(pin.export_folder, std::nullopt);
  const ScrollChoices scroll = scroll_choices_for(hooks);
  EXPECT_EQ(scroll.settle_ms, 200u);
  EXPECT_FALSE(scroll.windows_aside);
  EXPECT_FALSE(scroll.scripted);
}

TEST(TestModeChoices, TestModeTakesTheHooksVariants) {
  TestHooks hooks;
  hooks.test_mode = true;
  hooks.uia_element = "[]";
  // Read as x and y, with a sign allowed: "-5,7" has to give the point (-5, 7).
  hooks.pin_cursor = "-5,7";
  hooks.pin_text = "text";
  hooks.empty_clipboard = true;
  hooks.scroll = true;
  const SnipChoices snip = snip_choices_for(hooks);
  EXPECT_FALSE(snip.overlays_cover_displays);
  EXPECT_FALSE(snip.overlay_takes_keyboard);
  EXPECT_EQ(snip.element_fixture, "[]");
  EXPECT_EQ(snip.save_folder, "");  // no folder named: every save is refused
  EXPECT_TRUE(output_choices_for(hooks).print_to_report);
  const PinChoices pin = pin_choices_for(hooks);
  EXPECT_EQ(pin.cursor, (PixelPoint{-5, 7}));
  EXPECT_EQ(pin.host_placement, PinHostPlacement::Fixed);
  EXPECT_TRUE(pin.click_through_takes_topmost);
  EXPECT_TRUE(pin.clear_clipboard_first);
  EXPECT_EQ(pin.clipboard_text, "text");
  EXPECT_EQ(pin.export_folder, "");
  const ScrollChoices scroll = scroll_choices_for(hooks);
  EXPECT_EQ(scroll.settle_ms, 0u);
  EXPECT_TRUE(scroll.windows_aside);
  EXPECT_TRUE(scroll.scripted);

  // Changes the same value further; test_mode stays on, so these checks show what the extra hooks
  // add to it.
  hooks.save_dir = "/saves";
  hooks.overlay_cover = true;
  hooks.soak = true;
  hooks.pin_cursor = "not a point";
  hooks.scroll = false;
  EXPECT_EQ(snip_choices_for(hooks).save_folder, "/saves");
  EXPECT_TRUE(snip_choices_for(hooks).overlays_cover_displays);
  EXPECT_FALSE(snip_choices_for(hooks).overlay_takes_keyboard);  // covering, but the tests give the focus
  EXPECT_EQ(pin_choices_for(hooks).export_folder, "/saves");
  EXPECT_EQ(pin_choices_for(hooks).host_placement, PinHostPlacement::BesideScreen);
  EXPECT_EQ(pin_choices_for(hooks).cursor, std::nullopt);  // the pointer's place then
  EXPECT_FALSE(scroll_choices_for(hooks).scripted);
}

TEST(TestModeChoices, TimingAndWatchdogHooksApplyInAndOutOfTestMode) {
  // Runs with test mode off and on, because these hooks have to act the same in both. The defaults
  // are checked first, so the later values are known to come from the hooks.
  for (const bool test_mode : {false, true}) {
    TestHooks hooks;
    hooks.test_mode = test_mode;
    EXPECT_TRUE(snip_choices_for(hooks).reveal_on_ready);
    EXPECT_TRUE(snip_choices_for(hooks).renderer_signs_heard);
    EXPECT_EQ(snip_choices_for(hooks).overlay_reveal_timeout, 3s);
    EXPECT_EQ(snip_choices_for(hooks).watchdog_threshold, 5s);
    hooks.overlay_no_ready = true;
    hooks.watchdog_stall = true;
    hooks.overlay_reveal_timeout = 40ms;
    hooks.watchdog_threshold = 700ms;
    const SnipChoices snip = snip_choices_for(hooks);
    EXPECT_FALSE(snip.reveal_on_ready) << test_mode;
    EXPECT_FALSE(snip.renderer_signs_heard) << test_mode;
    EXPECT_EQ(snip.overlay_reveal_timeout, 40ms) << test_mode;
    EXPECT_EQ(snip.watchdog_threshold, 700ms) << test_mode;
  }
}

// Sets the variables for the process's hooks and reads them again; puts both back when it goes.
class ProcessHooks {
 public:
  // Clears the listed names before it sets any, so nothing from the surrounding shell leaks into a
  // case. A variable outside kNames would be set but never put back, so `values` has to keep to
  // that list.
  explicit ProcessHooks(std::vector<std::pair<const char*, const char*>> values) {
    for (const char* name : kNames) {
      const char* old = ::getenv(name);
      // An unset variable is saved as nullopt, so the destructor can tell it from one that was set
      // to an empty text. The text is copied before unsetenv can invalidate the pointer.
      m_saved.emplace_back(old ? std::optional<std::string>(old) : std::nullopt);
      ::unsetenv(name);
    }
    for (const auto& [name, value] : values) ::setenv(name, value, 1);
    // Comes last, since the hooks keep what they read until the next reload.
    reload_test_hooks();
  }
  ~ProcessHooks() {
    for (std::size_t i = 0; i < std::size(kNames); ++i) {
      if (m_saved[i])
        ::setenv(kNames[i], m_saved[i]->c_str(), 1);
      else
        ::unsetenv(kNames[i]);
    }
    // Without this, later tests would still see the hooks of the finished case although the
    // variables are back.
    reload_test_hooks();
  }

 private:
  static constexpr const char* kNames[] = {"E2E",     "E2E_CONFIG_PATH", "SYNC_DATA_DIR", "HOME",
                                           "APPDATA", "XDG_CONFIG_HOME", "XDG_DATA_HOME"};
  // Runs parallel to kNames: entry i holds the former value of kNames[i].
  std::vector<std::optional<std::string>> m_saved;
};

TEST(TestModeStart, SyncFolderAndCredentialStore) {
  {
    // "0" is not "1", so test mode is off. With XDG_DATA_HOME cleared, the folder is built from
    // HOME: "/h" gives "/h/.local/share/varnel_app/sync".
    ProcessHooks env({{"E2E", "0"}, {"HOME", "/h"}});
    EXPECT_EQ(app_sync_data_dir(), "/h/.local/share/varnel_app/sync");
    // The cast tests which kind of store was chosen; the store is not used.
    EXPECT_TRUE(dynamic_cast<SecretServiceCredentialStore*>(app_credential_store().get()));
  }
  {
    ProcessHooks env({{"E2E", "1"}, {"HOME", "/h"}});
    EXPECT_EQ(app_sync_data_dir(), std::nullopt);  // nothing kept on disk
    EXPECT_TRUE(dynamic_cast<MemoryCredentialStore*>(app_credential_store().get()));
  }
  // In test mode a folder named outright is still taken, so a test can ask for files on disk.
  ProcessHooks env({{"E2E", "1"}, {"SYNC_DATA_DIR", "/s"}});
  EXPECT_EQ(app_sync_data_dir(), "/s");
}

}  // namespace
}  // namespace varnel
