/*
 * Compares two access policies, the one command_access_policy computes and one built from
 * hand-written lists, over every pair of label and command gathered here. The commands are the
 * union of both sources plus some that the lists lack, and the labels include ones no rule names,
 * so a right given too widely shows up as well as one lost. A second test requires that each
 * command row names a window.
 */
#include "src/app/commands.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "desktop/access.h"

namespace varnel {
namespace {

// The access policy as it was written out by hand before the rows named their windows: the computed one must
// allow exactly what this one allows.
struct WrittenRule {
  // The whole window label, or its beginning when `prefix` is true.
  std::string label;
  bool prefix;
  std::vector<std::string> commands;
};

// These lists are the expectation, so a deliberate change of a command's windows needs the same
// change here. A command may stand in several rules, as snip_debug_event does in three.
const std::vector<WrittenRule> kWritten{
    {"settings",
     false,
     {"settings_get",
      "settings_save",
      "settings_hotkeys_pause",
      "settings_choose_quick_save_dir",
      "settings_default_quick_save_path",
      "settings_window_show",
      "settings_window_minimize",
      "settings_window_close",
      "debug_log",
      "ocr_available",
      "shell_open_external",
      "update_version",
      "update_auto_check_enabled",
      "sync",
      "sync_status",
      "sync_history",
      "sync_test_connection",
      "sync_set_password",
      "sync_retry",
      "read_snapshot",
      "write_snapshot"}},
    {"tray-menu", false, {"tray_command", "settings_get", "update_version", "resize_tray_menu"}},
    {"overlay-",
     true,
     {"snip_get_frozen", "snip_get_frozen_pixels", "snip_overlay_ready", "snip_scroll_start", "snip_scan_qrcode",
      "snip_ocr_text", "snip_finish_copy", "snip_save_image", "snip_print_image", "snip_finish_cancel",
      "snip_move_cursor", "snip_list_automation_elements", "snip_copy_color", "snip_renderer_heartbeat",
      "snip_debug_event", "snip_pin_selection"}},
    {"scroll-hud", false, {"snip_scroll_status", "snip_scroll_thumbnail", "snip_scroll_finish", "snip_debug_event"}},
    {"pin-host",
     false,
     {"pin_host_get_snapshot", "pin_host_ready", "pin_host_activate", "pin_host_move_by", "pin_host_resize_by",
      "pin_host_pointer_at", "pin_host_transform", "pin_host_toggle_thumbnail", "pin_host_close", "pin_host_destroy",
      "pin_host_replace_from_clipboard", "pin_host_replace_from_path", "pin_host_replace_from_url",
      "pin_host_export_image", "pin_host_color_copied", "pin_host_on_closed", "pin_host_menu_rects",
      "snip_debug_event"}},
};

// Built with the same policy type as the computed one, so label matching works alike on both sides
// and a difference points to the rules.
desktop::AccessPolicy written_policy() {
  desktop::AccessPolicy policy;
  for (const WrittenRule& rule : kWritten) {
    if (rule.prefix) {
      policy.allow_prefix(rule.label, rule.commands);
    } else {
      policy.allow(rule.label, rule.commands);
    }
  }
  return policy;
}

// Every window the program opens, the overlays' prefix at its edges, and labels a page might spoof.
const std::vector<std::string> kLabels{
    "settings",   "tray-menu",  "scroll-hud", "pin-host",     "overlay-0", "overlay-7", "overlay-18446744073709551615",
    "overlay-",   "overlay",    "print",      "scroll-shade", "",          "Settings",  "settings ",
    "pin-host-2", "xoverlay-1", "tray",
};

TEST(CommandPolicyTest, RowsGiveTheSamePolicyAsTheWrittenLists) {
  const desktop::AccessPolicy computed = command_access_policy();
  const desktop::AccessPolicy written = written_policy();
  // None of these four is in the written lists: an unknown name, the empty one, a known one in
  // capitals and one with a `framework:` prefix.
  std::set<std::string> commands{"no_such_command", "", "SETTINGS_GET", "framework:window.close"};
  for (const CommandRow& row : command_rows()) commands.emplace(row.name);
  // Both sources go in, so a command that stands in one alone is compared too.
  for (const WrittenRule& rule : kWritten) commands.insert(rule.commands.begin(), rule.commands.end());
  for (const std::string& command : commands) {
    EXPECT_EQ(computed.names_command(command), written.names_command(command)) << command;
    for (const std::string& label : kLabels) {
      EXPECT_EQ(computed.command_allowed(label, command), written.command_allowed(label, command))
          << label << " " << command;
      // The page call check takes the packaged flag as well, so both its values are tried.
      for (const bool packaged : {true, false}) {
        EXPECT_EQ(desktop::check_page_call(computed, label, command, packaged),
                  desktop::check_page_call(written, label, command, packaged))
            << label << " " << command << " " << packaged;
      }
    }
  }
}

// Every row names at least one window, so no command is left that no page may call.
TEST(CommandPolicyTest, EveryRowNamesAWindow) {
  for (const CommandRow& row : command_rows()) EXPECT_FALSE(row.windows.empty()) << row.name;
}

}  // namespace
}  // namespace varnel
