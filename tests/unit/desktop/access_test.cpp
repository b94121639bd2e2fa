/*
 * Checks which commands a page may call, given the label of its window and whether it comes from
 * the packaged origin. A small policy is built anew for each table row and passed to
 * check_page_call, whose verdict separates a wrong origin, a command nobody knows and a command
 * granted only elsewhere. The last test asks AccessPolicy directly how its grants combine.
 */
#include <gtest/gtest.h>

#include <string>

#include "desktop/access.h"

namespace {

using desktop::CallVerdict;

// The grants overlap on purpose of the table: settings_get belongs to two labels, sync to one, and
// snip_get_frozen to any label that starts with "overlay-".
desktop::AccessPolicy policy() {
  desktop::AccessPolicy p;
  p.allow("settings", {"settings_get", "settings_save", "sync"});
  p.allow("tray-menu", {"settings_get", "tray_command"});
  p.allow_prefix("overlay-", {"snip_get_frozen"});
  return p;
}

struct AccessCase {
  const char* name;
  const char* label;
  const char* command;
  // False stands for a page from another origin, which is refused even where label and command
  // match a grant.
  bool packaged;
  CallVerdict expected;
};
void PrintTo(const AccessCase& row, std::ostream* os) { *os << row.name; }

class CheckPageCall : public testing::TestWithParam<AccessCase> {};

TEST_P(CheckPageCall, Verdict) {
  const auto& c = GetParam();
  EXPECT_EQ(desktop::check_page_call(policy(), c.label, c.command, c.packaged), c.expected);
}

// UnknownCommand means no grant names the command, compared exactly: a capital or a trailing blank
// is enough. DeniedCommand means it is known but not for this label, as with sync in tray-menu.
// The framework: commands are not in policy() at all, yet some are allowed for settings, and the
// others tested give DeniedCommand rather than UnknownCommand. The label overlay lacks the dash
// and misses the prefix, while overlay--1 has it.
INSTANTIATE_TEST_SUITE_P(
    Cases, CheckPageCall,
    testing::Values(
        AccessCase{"own_command_in_its_window", "settings", "settings_get", true, CallVerdict::Allowed},
        AccessCase{"shared_command_in_tray", "tray-menu", "settings_get", true, CallVerdict::Allowed},
        AccessCase{"command_of_another_window", "tray-menu", "sync", true, CallVerdict::DeniedCommand},
        AccessCase{"overlay_prefix", "overlay-7", "snip_get_frozen", true, CallVerdict::Allowed},
        AccessCase{"overlay_negative_id", "overlay--1", "snip_get_frozen", true, CallVerdict::Allowed},
        AccessCase{"prefix_needs_whole_prefix", "overlay", "snip_get_frozen", true, CallVerdict::DeniedCommand},
        AccessCase{"unnamed_window", "pin-host", "settings_get", true, CallVerdict::DeniedCommand},
        AccessCase{"unknown_command", "settings", "no_such", true, CallVerdict::UnknownCommand},
        AccessCase{"case_differs", "settings", "Settings_get", true, CallVerdict::UnknownCommand},
        AccessCase{"trailing_blank", "settings", "settings_get ", true, CallVerdict::UnknownCommand},
        AccessCase{"other_origin_gets_nothing", "settings", "settings_get", false, CallVerdict::DeniedOrigin},
        AccessCase{"framework_op_in_settings", "settings", "framework:window.minimize", true, CallVerdict::Allowed},
        AccessCase{"framework_drag_in_settings", "settings", "framework:window.start_dragging", true,
                   CallVerdict::Allowed},
        AccessCase{"framework_listen_in_settings", "settings", "framework:event.listen", true, CallVerdict::Allowed},
        AccessCase{"framework_restart_in_settings", "settings", "framework:process.restart", true,
                   CallVerdict::Allowed},
        AccessCase{"framework_op_in_tray", "tray-menu", "framework:window.minimize", true, CallVerdict::DeniedCommand},
        AccessCase{"framework_listen_in_overlay", "overlay-1", "framework:event.listen", true,
                   CallVerdict::DeniedCommand},
        AccessCase{"framework_op_from_other_origin", "settings", "framework:window.minimize", false,
                   CallVerdict::DeniedOrigin},
        AccessCase{"ungranted_plugin_op", "settings", "framework:clipboard.write_text", true,
                   CallVerdict::DeniedCommand},
        AccessCase{"ungranted_autostart", "settings", "framework:autostart.enable", true, CallVerdict::DeniedCommand},
        AccessCase{"settings_lookalike_label", "settings2", "framework:window.minimize", true,
                   CallVerdict::DeniedCommand}),
    [](const auto& row) { return std::string(row.param.name); });

// A second allow for the same label adds to the first instead of replacing it, and allow can be
// chained. names_command asks whether any label has the command, command_allowed whether this one
// has.
TEST(AccessPolicy, GrantsAddUp) {
  desktop::AccessPolicy p;
  p.allow("a", {"x"}).allow("a", {"y"});
  EXPECT_TRUE(p.command_allowed("a", "x"));
  EXPECT_TRUE(p.command_allowed("a", "y"));
  EXPECT_FALSE(p.command_allowed("b", "x"));
  EXPECT_TRUE(p.names_command("x"));
  EXPECT_FALSE(p.names_command("z"));
}

}  // namespace
