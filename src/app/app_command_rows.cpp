/*
 * Answers page commands for settings, the settings window, the tray menu and the pin made from a
 * selection. A handler gets a CommandCall and a CommandReply, wraps both in an Answer, reads its
 * arguments (if it has any) through ArgReader, calls the function that does the work and settles
 * the reply with a value, null, a status or a rejection. Two constant tables at the end bind
 * command names to the handlers, along with where each one runs and the windows it is listed for;
 * the two public functions hand those tables out.
 */
#include "src/app/app_command_rows.h"

#include <array>
#include <cstdint>
#include <optional>
#include <string>

#include "desktop/bridge.h"
#include "kit/logging.h"
#include "src/app/general_commands.h"
#include "src/app/hotkeys.h"
#include "src/app/tray.h"
#include "src/base/app_cells.h"
#include "src/base/command_answer.h"
#include "src/base/config.h"
#include "src/base/window_labels.h"
#include "src/pin/pin_services.h"
#include "src/snip/frozen_crop.h"
#include "src/snip/snip_services.h"

namespace varnel {

namespace {

using nlohmann::json;

void settings_get_cmd(const CommandCall& call, CommandReply& reply) {
  Answer answer(call, reply);
  STATE(state, AppState);
  answer.value(settings_get(*state));
}

void settings_save_cmd(const CommandCall& call, CommandReply& reply) {
  Answer answer(call, reply);
  STATE(state, AppState);
  TAKE(candidate, ArgReader(call.args).value("candidate"));
  answer.value(settings_save(*state, *candidate));
}

// The hotkey recorder listens: the global hotkeys let go of their keys until it stops.
void settings_hotkeys_pause_cmd(const CommandCall& call, CommandReply& reply) {
  Answer answer(call, reply);
  STATE(state, AppState);
  TAKE(paused, ArgReader(call.args).optional_bool("paused"));
  // A missing flag counts as false and therefore resumes. The hotkeys come from the settings as
  // they stand at the resume, not from a copy taken at the pause. A failed registration is logged
  // and the page still gets null.
  if (paused->value_or(false)) {
    pause_hotkeys();
  } else if (auto resumed = resume_hotkeys(settings_snapshot(*state).hotkeys); !resumed) {
    VARNEL_ERROR("varnel_app_lib", "hotkey registration failed", kit::display("err", resumed.error().debug_text()));
  }
  answer.null();
}

void settings_choose_quick_save_dir_cmd(const CommandCall& call, CommandReply& reply) {
  Answer answer(call, reply);
  // An empty optional reaches the page as JSON null, so "no folder" stays distinct from a path.
  // The row is Blocking, so waiting for the choice does not hold up the commands that run on Main.
  const std::optional<std::string> folder = settings_choose_quick_save_dir();
  answer.value(folder ? json(*folder) : json(nullptr));
}

void settings_default_quick_save_path_cmd(const CommandCall& call, CommandReply& reply) {
  Answer(call, reply).value(json(settings_default_quick_save_path()));
}

void settings_window_show_cmd(const CommandCall& call, CommandReply& reply) {
  // The window call comes before the reply, so null tells the page that the call has returned, not
  // that it had an effect.
  settings_window_show();
  Answer(call, reply).null();
}

void settings_window_minimize_cmd(const CommandCall& call, CommandReply& reply) {
  settings_window_minimize();
  Answer(call, reply).null();
}

void settings_window_close_cmd(const CommandCall& call, CommandReply& reply) {
  settings_window_close();
  Answer(call, reply).null();
}

void debug_log_cmd(const CommandCall& call, CommandReply& reply) {
  Answer answer(call, reply);
  TAKE(msg, ArgReader(call.args).text("msg"));
  debug_log(*msg);
  answer.null();
}

void ocr_available_cmd(const CommandCall& call, CommandReply& reply) {
  Answer(call, reply).value(json(ocr_available()));
}

void shell_open_external_cmd(const CommandCall& call, CommandReply& reply) {
  Answer answer(call, reply);
  TAKE(url, ArgReader(call.args).text("url"));
  answer.status(shell_open_external(*url));
}

void tray_command_cmd(const CommandCall& call, CommandReply& reply) {
  Answer answer(call, reply);
  TAKE(action, ArgReader(call.args).text("action"));
  tray_command(*action);
  answer.null();
}

void update_version_cmd(const CommandCall& call, CommandReply& reply) {
  Answer(call, reply).value(json(update_version()));
}

void update_auto_check_enabled_cmd(const CommandCall& call, CommandReply& reply) {
  Answer(call, reply).value(json(update_auto_check_enabled()));
}

void resize_tray_menu_cmd(const CommandCall& call, CommandReply& reply) {
  Answer answer(call, reply);
  // The new size goes to the window named by the call's label, so a call from no window is
  // rejected before its arguments are read.
  if (!call.in_window) {
    answer.reject(desktop::not_a_window_error(call.command));
    return;
  }
  const ArgReader args(call.args);
  TAKE(width, args.number("width"));
  TAKE(height, args.number("height"));
  answer.status(resize_tray_menu(call.label, *width, *height));
}

// The overlay's pin action: the selection becomes a pin over the region it came from and the session ends. The
// image is encoded here, in the blocking pool; the pin is made on the main thread.
void snip_pin_selection_cmd(const CommandCall& call, CommandReply& reply) {
  Answer answer(call, reply);
  const ArgReader args(call.args, call.repeated_keys);
  // Two layers of failure: an empty optional ends the handler here, with the reply left to
  // snip_output_image, which was given the Answer; a filled one that holds an error goes on and
  // becomes an empty Image below.
  std::optional<Result<Image>> image = snip_output_image(call, "pngDataUrl", answer);
  if (!image) return;
  TAKE(rect, args.rect("rect"));
  TAKE(display_id, args.display_id("displayId"));
  STATE(pins, PinStateHolder);
  STATE(snip, SnipStateHolder);
  const auto display = static_cast<std::uint64_t>(*display_id);
  // A data URL that did not decode makes no pin, as an image without pixels makes none.
  const bool pinned = pin_capture(*pins, image->has_value() ? **image : Image{}, *rect, display);
  // The session ends after a pin was made; a selection that could not be pinned keeps its session
  // and the page gets false. application_ready guards the finish alone, so the answer is still
  // true when it says no.
  if (pinned && application_ready()) (void)snip_finish(*snip, SnipFinishCancel{});
  answer.value(json(pinned));
}

using enum CommandRuns;

// The output commands take the selection's pixels beside their arguments (see output_image); the pin also takes a
// crop of the frozen screen (see snip_output_image).
constexpr bool kTakesPixels = true;

// A row holds the command name, where it runs, its handler and its windows. find_command looks
// calls up by the name and command_access_policy builds its rules from the windows, so a new
// handler needs a row here to be reachable.
constexpr auto kGeneralRows = std::to_array<CommandRow>({
    {"settings_get", Main, &settings_get_cmd, kSettingsAndTrayMenu},
    {"settings_save", Main, &settings_save_cmd, kSettings},
    {"settings_hotkeys_pause", Main, &settings_hotkeys_pause_cmd, kSettings},
    {"settings_choose_quick_save_dir", Blocking, &settings_choose_quick_save_dir_cmd, kSettings},
    {"settings_default_quick_save_path", Main, &settings_default_quick_save_path_cmd, kSettings},
    {"settings_window_show", Main, &settings_window_show_cmd, kSettings},
    {"settings_window_minimize", Main, &settings_window_minimize_cmd, kSettings},
    {"settings_window_close", Main, &settings_window_close_cmd, kSettings},
    {"debug_log", Main, &debug_log_cmd, kSettings},
    {"ocr_available", Main, &ocr_available_cmd, kSettings},
    {"shell_open_external", Main, &shell_open_external_cmd, kSettings},
    {"tray_command", Main, &tray_command_cmd, kTrayMenu},
    {"update_version", Main, &update_version_cmd, kSettingsAndTrayMenu},
    {"update_auto_check_enabled", Main, &update_auto_check_enabled_cmd, kSettings},
    {"resize_tray_menu", Main, &resize_tray_menu_cmd, kTrayMenu},
});

constexpr auto kSnipPinRows = std::to_array<CommandRow>({
    {"snip_pin_selection", Blocking, &snip_pin_selection_cmd, kOverlays, kTakesPixels},
});

}  // namespace

// The span points into a constant array with static storage, so it stays valid for the whole run.
std::span<const CommandRow> general_command_rows() { return kGeneralRows; }

std::span<const CommandRow> snip_pin_command_rows() { return kSnipPinRows; }

}  // namespace varnel
