/*
 * Connects the pin host page's commands to the pin_host functions. A handler reads its arguments
 * by name, calls the function and writes the outcome into the reply through Answer; the table at
 * the end ties each command name to its handler and to where it runs. The handlers keep no state
 * of their own, so checks on pin ids and on the store belong to the functions they call. A new
 * command needs both a handler and a row.
 */
#include "src/pin/pin_command_rows.h"

#include <array>
#include <vector>

#include "desktop/bridge.h"
#include "src/base/command_answer.h"
#include "src/base/window_labels.h"
#include "src/pin/pin_services.h"

namespace varnel {

namespace {

using nlohmann::json;

void pin_host_get_snapshot_cmd(const CommandCall& call, CommandReply& reply) {
  Answer(call, reply).value(pin_host_get_snapshot());
}

void pin_host_ready_cmd(const CommandCall& call, CommandReply& reply) { Answer(call, reply).value(pin_host_ready()); }

// pin_host_activate returns nothing, so the null answer is written here, and it is the same
// whether or not the pin exists.
void pin_host_activate_cmd(const CommandCall& call, CommandReply& reply) {
  Answer answer(call, reply);
  TAKE(id, ArgReader(call.args).text("id"));
  pin_host_activate(*id);
  answer.null();
}

void pin_host_move_by_cmd(const CommandCall& call, CommandReply& reply) {
  Answer answer(call, reply);
  const ArgReader args(call.args);
  TAKE(id, args.text("id"));
  TAKE(dx, args.number("dx"));
  TAKE(dy, args.number("dy"));
  // A snap that was left out is passed on as empty, and pin_host_move_by takes that as false.
  TAKE(snap, args.optional_bool("snap"));
  answer.value(pin_host_move_by(*id, *dx, *dy, *snap));
}

void pin_host_resize_by_cmd(const CommandCall& call, CommandReply& reply) {
  Answer answer(call, reply);
  const ArgReader args(call.args);
  TAKE(id, args.text("id"));
  // The edge is passed on as text: when resized_bounds makes no rectangle of it,
  // pin_host_resize_by leaves the pin alone and answers null.
  TAKE(edge, args.text("edge"));
  TAKE(dx, args.number("dx"));
  TAKE(dy, args.number("dy"));
  answer.value(pin_host_resize_by(*id, *edge, *dx, *dy));
}

void pin_host_pointer_at_cmd(const CommandCall& call, CommandReply& reply) {
  Answer answer(call, reply);
  const ArgReader args(call.args);
  TAKE(x, args.number("x"));
  TAKE(y, args.number("y"));
  answer.value(pin_host_pointer_at(*x, *y));
}

void pin_host_transform_cmd(const CommandCall& call, CommandReply& reply) {
  Answer answer(call, reply);
  const ArgReader args(call.args);
  TAKE(id, args.text("id"));
  // The action stays raw JSON here; transform_patch judges its content against the pin's present
  // state.
  TAKE(action, args.value("action"));
  answer.value(pin_host_transform(*id, *action));
}

void pin_host_toggle_thumbnail_cmd(const CommandCall& call, CommandReply& reply) {
  Answer answer(call, reply);
  TAKE(id, ArgReader(call.args).text("id"));
  answer.value(pin_host_toggle_thumbnail(*id));
}

void pin_host_close_cmd(const CommandCall& call, CommandReply& reply) {
  Answer answer(call, reply);
  TAKE(id, ArgReader(call.args).text("id"));
  answer.value(pin_host_close(*id));
}

void pin_host_destroy_cmd(const CommandCall& call, CommandReply& reply) {
  Answer answer(call, reply);
  TAKE(id, ArgReader(call.args).text("id"));
  answer.value(pin_host_destroy(*id));
}

void pin_host_replace_from_clipboard_cmd(const CommandCall& call, CommandReply& reply) {
  Answer answer(call, reply);
  TAKE(id, ArgReader(call.args).text("id"));
  answer.value(json(pin_host_replace_from_clipboard(*id)));
}

void pin_host_replace_from_path_cmd(const CommandCall& call, CommandReply& reply) {
  Answer answer(call, reply);
  const ArgReader args(call.args);
  TAKE(id, args.text("id"));
  TAKE(path, args.text("path"));
  answer.value(json(pin_host_replace_from_path(*id, *path)));
}

// Runs as a Task, where the clipboard and path variants run as Blocking; the row in the table
// decides this, not the handler.
void pin_host_replace_from_url_cmd(const CommandCall& call, CommandReply& reply) {
  Answer answer(call, reply);
  const ArgReader args(call.args);
  TAKE(id, args.text("id"));
  TAKE(url, args.text("url"));
  answer.value(json(pin_host_replace_from_url(*id, *url)));
}

void pin_host_export_image_cmd(const CommandCall& call, CommandReply& reply) {
  Answer answer(call, reply);
  const ArgReader args(call.args);
  TAKE(id, args.text("id"));
  TAKE(mode, args.text("mode"));
  // The page sends the pixels it rendered beside the arguments; a PNG data URL is still taken in their place.
  TAKE(image, output_image(call, "pngDataUrl"));
  // Only the pixels are moved out, so the url beside them can still be read on the next line.
  std::optional<Image> pixels = std::move(image->pixels);
  if (!pixels) pixels = pin_export_pixels_of_data_url(image->url);
  // The && stops before the export when neither source gave pixels, and the page then gets false
  // rather than a rejected call.
  answer.value(json(pixels && pin_host_export_image(*id, *pixels, *mode)));
}

void pin_host_color_copied_cmd(const CommandCall& call, CommandReply& reply) {
  Answer answer(call, reply);
  TAKE(text, ArgReader(call.args).text("text"));
  answer.value(pin_host_color_copied(*text));
}

// Takes all the rectangles or none: one that cannot be read rejects the call before
// pin_host_menu_rects runs, so the store keeps its former list. An empty array is valid and clears
// the list.
void pin_host_menu_rects_cmd(const CommandCall& call, CommandReply& reply) {
  Answer answer(call, reply);
  TAKE(value, ArgReader(call.args).value("rects"));
  if (!value->is_array()) {
    answer.reject(desktop::invalid_args_error(call.command, "rects", "an array of rectangles"));
    return;
  }
  std::vector<Rect> rects;
  const RepeatedKeys repeated{call.repeated_keys, "/rects"};
  for (const json& item : *value) {
    // Each earlier item added one rectangle, so the size is the index of the current item: at the
    // third item it is 2.
    auto rect = read_rect(item, repeated.element(rects.size()));
    if (!rect) {
      answer.reject(desktop::invalid_args_error(call.command, "rects", rect.error()));
      return;
    }
    rects.push_back(*rect);
  }
  answer.value(pin_host_menu_rects(rects));
}

void pin_host_on_closed_cmd(const CommandCall& call, CommandReply& reply) {
  Answer(call, reply).value(pin_host_on_closed());
}

using enum CommandRuns;

// The export takes the pin's rendered pixels beside its arguments (see output_image).
constexpr bool kTakesPixels = true;

// A row gives the name the page calls, where the handler runs, the handler and the kPinHost label.
// Handlers that read the clipboard or a file, or that export, are kept off Main. The last field is
// written for the export alone; the other rows leave it at its default.
constexpr auto kRows = std::to_array<CommandRow>({
    {"pin_host_get_snapshot", Main, &pin_host_get_snapshot_cmd, kPinHost},
    {"pin_host_ready", Main, &pin_host_ready_cmd, kPinHost},
    {"pin_host_activate", Main, &pin_host_activate_cmd, kPinHost},
    {"pin_host_move_by", Main, &pin_host_move_by_cmd, kPinHost},
    {"pin_host_resize_by", Main, &pin_host_resize_by_cmd, kPinHost},
    {"pin_host_pointer_at", Main, &pin_host_pointer_at_cmd, kPinHost},
    {"pin_host_transform", Main, &pin_host_transform_cmd, kPinHost},
    {"pin_host_toggle_thumbnail", Main, &pin_host_toggle_thumbnail_cmd, kPinHost},
    {"pin_host_close", Main, &pin_host_close_cmd, kPinHost},
    {"pin_host_destroy", Main, &pin_host_destroy_cmd, kPinHost},
    {"pin_host_replace_from_clipboard", Blocking, &pin_host_replace_from_clipboard_cmd, kPinHost},
    {"pin_host_replace_from_path", Blocking, &pin_host_replace_from_path_cmd, kPinHost},
    {"pin_host_replace_from_url", Task, &pin_host_replace_from_url_cmd, kPinHost},
    {"pin_host_export_image", Blocking, &pin_host_export_image_cmd, kPinHost, kTakesPixels},
    {"pin_host_color_copied", Main, &pin_host_color_copied_cmd, kPinHost},
    {"pin_host_on_closed", Main, &pin_host_on_closed_cmd, kPinHost},
    {"pin_host_menu_rects", Main, &pin_host_menu_rects_cmd, kPinHost},
});

}  // namespace

// The span points into the constant table, which lives as long as the program, so callers may keep
// it.
std::span<const CommandRow> pin_command_rows() { return kRows; }

}  // namespace varnel
