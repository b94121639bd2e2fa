#include "src/app/commands.h"

#include <sys/mman.h>

#include <array>
#include <cstring>
#include <memory>
#include <utility>

#include "desktop/access.h"
#include "desktop/app.h"
#include "desktop/bridge.h"
#include "desktop/task_pool.h"
#include "kit/logging.h"
#include "src/account/account_services.h"
#include "src/base/app_cells.h"
#include "src/capture/capture.h"
#include "src/base/answer_json.h"
#include "src/snip/frozen_json.h"
#include "src/sync/sync_answers.h"
#include "src/base/command_args.h"
#include "src/base/config.h"
#include "src/app/general_commands.h"
#include "src/app/hotkeys.h"
#include "src/pin/pin_services.h"
#include "src/scroll/scroll_services.h"
#include "src/snip/snip_elements.h"
#include "src/snip/snip_ocr.h"
#include "src/snip/snip_print.h"
#include "src/snip/snip_qr.h"
#include "src/snip/snip_save.h"
#include "src/snip/snip_services.h"
#include "src/sync/sync_services.h"
#include "src/app/tray.h"

namespace varnel {

void CommandReply::resolve_with_shared_memory(const nlohmann::json& value, int fd, std::size_t size) {
    void* map = size == 0 ? nullptr : mmap(nullptr, size, PROT_READ, MAP_SHARED, fd, 0);
    if (map == MAP_FAILED) {
        reject("answer could not be written to shared memory");
        return;
    }
    resolve_with_bytes(value, size, [map, size](std::uint8_t* out) {
        if (size > 0) std::memcpy(out, map, size);
    });
    if (map != nullptr) munmap(map, size);
}

namespace {

using nlohmann::json;
using nlohmann::ordered_json;

// Settles a reply with the table's texts: the framework's argument and state errors, the writer's error for an
// answer that cannot be written.
class Answer {
 public:
    Answer(const CommandCall& call, CommandReply& reply) : m_call(call), m_reply(reply) {}

    template <class Json>
    void value(const Json& answer) {
        Result<std::string> text = answer_text(answer);
        if (text) {
            m_reply.resolve_json_text(std::move(*text));
        } else {
            m_reply.reject(text.error());
        }
    }
    void null() { m_reply.resolve_json_text("null"); }
    void reject(std::string message) { m_reply.reject(std::move(message)); }
    void status(const Status& outcome) {
        if (outcome) {
            null();
        } else {
            reject(outcome.error());
        }
    }
    void bad_args(const ArgError& error) {
        m_reply.reject(desktop::invalid_args_error(m_call.command, error.key, error.detail));
    }
    void no_state() { m_reply.reject(desktop::state_not_managed_error(m_call.command, "state")); }

 private:
    const CommandCall& m_call;
    CommandReply& m_reply;
};

template <class T>
std::shared_ptr<T> managed() {
    return desktop::AppHandle{}.state<T>();
}

// Takes each argument in turn; the first in error settles the reply and the command's work does not run.
#define TAKE(var, expr)                \
    auto var = (expr);                 \
    if (!var) {                        \
        answer.bad_args(var.error());  \
        return;                        \
    }

#define STATE(var, Type)               \
    const auto var = managed<Type>();  \
    if (!var) {                        \
        answer.no_state();             \
        return;                        \
    }

// The image of an output command: the pixels the page sent beside the arguments ("width", "height" and the bytes),
// or else the PNG data URL under `url_key`.
struct OutputImage {
    std::string url;
    std::optional<PagePixels> pixels;
};

ArgResult<OutputImage> output_image(const CommandCall& call, std::string_view url_key) {
    const ArgReader args(call.args);
    if (call.bytes_owner) {
        ArgResult<PagePixels> pixels = args.pixels(call.bytes, call.bytes_owner);
        if (!pixels) return Unexpected<ArgError>(pixels.error());
        return OutputImage{{}, std::move(*pixels)};
    }
    ArgResult<std::string> url = args.text(url_key);
    if (!url) return Unexpected<ArgError>(url.error());
    return OutputImage{std::move(*url), std::nullopt};
}

// General and settings commands.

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
    if (paused->value_or(false)) {
        pause_hotkeys();
    } else if (auto resumed = resume_hotkeys(settings_snapshot(*state).hotkeys); !resumed) {
        VARNEL_ERROR("varnel_app_lib", "hotkey registration failed", kit::display("err", resumed.error().debug_text()));
    }
    answer.null();
}

void settings_choose_quick_save_dir_cmd(const CommandCall& call, CommandReply& reply) {
    Answer answer(call, reply);
    const std::optional<std::string> folder = settings_choose_quick_save_dir();
    answer.value(folder ? json(*folder) : json(nullptr));
}

void settings_default_quick_save_path_cmd(const CommandCall& call, CommandReply& reply) {
    Answer(call, reply).value(json(settings_default_quick_save_path()));
}

void settings_window_show_cmd(const CommandCall& call, CommandReply& reply) {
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
    if (!call.in_window) {
        answer.reject(desktop::not_a_window_error(call.command));
        return;
    }
    const ArgReader args(call.args);
    TAKE(width, args.number("width"));
    TAKE(height, args.number("height"));
    answer.status(resize_tray_menu(call.label, *width, *height));
}

// Snip session commands.

void snip_get_frozen_cmd(const CommandCall& call, CommandReply& reply) {
    Answer answer(call, reply);
    STATE(holder, SnipStateHolder);
    TAKE(display_id, ArgReader(call.args).display_id("displayId"));
    // A frozen display is tens of MB of data URL, encoded here when first asked for (hence off the main thread):
    // its text is written once and handed over as it is.
    reply.resolve_json_text(snip_get_frozen_text(*holder, *display_id));
}

// The page's way to its frozen screen: the pixels as RGBA in shared memory (no PNG to write or to decode), with
// the frozen screen's other members. Null when the session keeps no pixels for the display.
void snip_get_frozen_pixels_cmd(const CommandCall& call, CommandReply& reply) {
    Answer answer(call, reply);
    STATE(holder, SnipStateHolder);
    TAKE(display_id, ArgReader(call.args).display_id("displayId"));
    std::optional<FrozenPixels> frozen = snip_get_frozen_pixels(*holder, *display_id);
    if (!frozen) {
        reply.resolve_json_text("null");
        return;
    }
    nlohmann::json value = std::move(frozen->screen);
    value["width"] = frozen->width;
    value["height"] = frozen->height;
    const std::size_t count = frozen->width * frozen->height;
    // Written while the window was built, usually: handed over as it is.
    if (frozen->rgba && frozen->rgba->size() == count * 4) {
        if (const int fd = frozen->rgba->wait_fd(); fd >= 0) {
            reply.resolve_with_shared_memory(value, fd, count * 4);
            return;
        }
    }
    reply.resolve_with_bytes(value, count * 4, [&](std::uint8_t* out) {
        bgrx_to_rgba_parallel(frozen->pixels->data(), out, count);
    });
}

void snip_overlay_ready_cmd(const CommandCall& call, CommandReply& reply) {
    Answer answer(call, reply);
    const ArgReader args(call.args);
    TAKE(display_id, args.display_id("displayId"));
    TAKE(detail, args.optional_value("detail"));
    answer.value(snip_overlay_ready(*display_id, std::move(*detail)));
}

void snip_renderer_heartbeat_cmd(const CommandCall& call, CommandReply& reply) {
    Answer answer(call, reply);
    STATE(holder, SnipStateHolder);
    snip_renderer_heartbeat(*holder);
    answer.null();
}

void snip_debug_event_cmd(const CommandCall& call, CommandReply& reply) {
    Answer answer(call, reply);
    const ArgReader args(call.args);
    TAKE(name, args.text("name"));
    TAKE(detail, args.optional_value("detail"));
    answer.value(snip_debug_event(*name, std::move(*detail)));
}

void snip_list_automation_elements_cmd(const CommandCall& call, CommandReply& reply) {
    Answer answer(call, reply);
    const ArgReader args(call.args);
    TAKE(display_id, args.display_id("displayId"));
    TAKE(point, args.optional_point("point"));
    answer.value(snip_list_automation_elements(*display_id, *point));
}

void snip_move_cursor_cmd(const CommandCall& call, CommandReply& reply) {
    Answer answer(call, reply);
    const ArgReader args(call.args);
    TAKE(dx, args.number("dx"));
    TAKE(dy, args.number("dy"));
    snip_move_cursor(*dx, *dy);
    answer.null();
}

void snip_copy_color_cmd(const CommandCall& call, CommandReply& reply) {
    Answer answer(call, reply);
    TAKE(text, ArgReader(call.args).text("text"));
    Result<json> copied = snip_copy_color(*text);
    if (!copied) {
        answer.reject(copied.error());
        return;
    }
    answer.value(*copied);
}

void snip_finish_copy_cmd(const CommandCall& call, CommandReply& reply) {
    Answer answer(call, reply);
    STATE(holder, SnipStateHolder);
    const ArgReader args(call.args);
    TAKE(image, output_image(call, "pngDataUrl"));
    TAKE(rect, args.rect("rect"));
    TAKE(display_id, args.display_id("displayId"));
    TAKE(probe, args.optional_probe("probe"));
    Result<json> finished =
        snip_finish_copy(*holder, std::move(image->url), *rect, *display_id, *probe, std::move(image->pixels));
    if (!finished) {
        answer.reject(finished.error());
        return;
    }
    answer.value(*finished);
}

void snip_finish_cancel_cmd(const CommandCall& call, CommandReply& reply) {
    Answer answer(call, reply);
    STATE(holder, SnipStateHolder);
    // The set-up hook's handle cell: before it is filled the session is left alone.
    if (application_ready()) {
        (void)snip_finish(*holder, SnipFinishCancel{});
    }
    answer.null();
}

void snip_save_image_cmd(const CommandCall& call, CommandReply& reply) {
    Answer answer(call, reply);
    if (call.bytes_owner) {
        // The request of pixels has no data URL; the record is read the same way.
        TAKE(pixels, ArgReader(call.args).pixels(call.bytes, call.bytes_owner));
        json args = call.args;
        if (json* request = args.contains("request") ? &args["request"] : nullptr;
            request != nullptr && request->is_object() && !request->contains("pngDataUrl")) {
            (*request)["pngDataUrl"] = "";
        }
        TAKE(request, ArgReader(args).save_image_request("request"));
        if (!request->png_data_url.empty()) {
            answer.bad_args(ArgError{"request", false, "an image as pixels and as a data URL at once"});
            return;
        }
        request->pixels = std::move(*pixels);
        answer.value(snip_save_image(*request));
        return;
    }
    TAKE(request, ArgReader(call.args).save_image_request("request"));
    answer.value(snip_save_image(*request));
}

void snip_print_image_cmd(const CommandCall& call, CommandReply& reply) {
    Answer answer(call, reply);
    TAKE(image, output_image(call, "pngDataUrl"));
    // A page that asks to print is alive: its dialog may take a while to come on a loaded machine.
    if (const auto holder = desktop::AppHandle{}.state<SnipStateHolder>()) snip_renderer_heartbeat(*holder);
    answer.value(image->pixels ? snip_print_pixels(*image->pixels) : snip_print_image(image->url));
}

void snip_scan_qrcode_cmd(const CommandCall& call, CommandReply& reply) {
    Answer answer(call, reply);
    TAKE(image, output_image(call, "pngDataUrl"));
    answer.value(image->pixels ? snip_scan_qrcode_pixels(*image->pixels) : snip_scan_qrcode(image->url));
}

void snip_ocr_text_cmd(const CommandCall& call, CommandReply& reply) {
    Answer answer(call, reply);
    TAKE(image, output_image(call, "pngDataUrl"));
    answer.value(image->pixels ? snip_ocr_text_pixels(*image->pixels) : snip_ocr_text(image->url));
}

// Scrolling capture commands.

void snip_scroll_start_cmd(const CommandCall& call, CommandReply& reply) {
    Answer answer(call, reply);
    TAKE(request, ArgReader(call.args).scroll_start_request("request"));
    answer.value(snip_scroll_start(*request));
}

void snip_scroll_status_cmd(const CommandCall& call, CommandReply& reply) {
    Answer(call, reply).value(snip_scroll_status());
}

void snip_scroll_thumbnail_cmd(const CommandCall& call, CommandReply& reply) {
    Answer(call, reply).value(snip_scroll_thumbnail());
}

void snip_scroll_finish_cmd(const CommandCall& call, CommandReply& reply) {
    Answer answer(call, reply);
    TAKE(action, ArgReader(call.args).text("action"));
    answer.value(snip_scroll_finish(*action));
}

// Pin commands.

// The overlay's pin action: the selection becomes a pin over the region it came from and the session ends. The
// image is encoded here, in the blocking pool; the pin is made on the main thread.
void snip_pin_selection_cmd(const CommandCall& call, CommandReply& reply) {
    Answer answer(call, reply);
    const ArgReader args(call.args);
    TAKE(image, output_image(call, "pngDataUrl"));
    TAKE(rect, args.rect("rect"));
    TAKE(display_id, args.display_id("displayId"));
    STATE(pins, PinStateHolder);
    STATE(snip, SnipStateHolder);
    const auto display = static_cast<std::uint64_t>(*display_id);
    const bool pinned = image->pixels ? pin_capture_pixels(*pins, *image->pixels, *rect, display)
                                      : pin_capture(*pins, image->url, *rect, display);
    if (pinned && application_ready()) (void)snip_finish(*snip, SnipFinishCancel{});
    answer.value(json(pinned));
}

void pin_host_get_snapshot_cmd(const CommandCall& call, CommandReply& reply) {
    Answer(call, reply).value(pin_host_get_snapshot());
}

void pin_host_ready_cmd(const CommandCall& call, CommandReply& reply) { Answer(call, reply).value(pin_host_ready()); }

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
    TAKE(snap, args.optional_bool("snap"));
    answer.value(pin_host_move_by(*id, *dx, *dy, *snap));
}

void pin_host_resize_by_cmd(const CommandCall& call, CommandReply& reply) {
    Answer answer(call, reply);
    const ArgReader args(call.args);
    TAKE(id, args.text("id"));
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
    TAKE(url, args.text("pngDataUrl"));
    TAKE(mode, args.text("mode"));
    answer.value(json(pin_host_export_image(*id, *url, *mode)));
}

void pin_host_color_copied_cmd(const CommandCall& call, CommandReply& reply) {
    Answer answer(call, reply);
    TAKE(text, ArgReader(call.args).text("text"));
    answer.value(pin_host_color_copied(*text));
}

void pin_host_menu_rects_cmd(const CommandCall& call, CommandReply& reply) {
    Answer answer(call, reply);
    TAKE(value, ArgReader(call.args).value("rects"));
    if (!value->is_array()) {
        answer.reject(desktop::invalid_args_error(call.command, "rects", "an array of rectangles"));
        return;
    }
    std::vector<Rect> rects;
    for (const json& item : *value) {
        auto rect = read_rect(item);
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

// Sync and account commands.

void sync_cmd(const CommandCall& call, CommandReply& reply) {
    Answer answer(call, reply);
    STATE(holder, SyncStateHolder);
    Result<PassSummary> summary = sync(*holder);
    if (summary) {
        answer.value(pass_summary_json(*summary));
    } else {
        answer.reject(summary.error());
    }
}

void sync_status_cmd(const CommandCall& call, CommandReply& reply) {
    Answer answer(call, reply);
    STATE(holder, SyncStateHolder);
    answer.value(sync_status_json(sync_status(*holder)));
}

void sync_history_cmd(const CommandCall& call, CommandReply& reply) {
    Answer answer(call, reply);
    STATE(holder, SyncStateHolder);
    answer.value(sync_history_json(sync_history(*holder)));
}

void sync_test_connection_cmd(const CommandCall& call, CommandReply& reply) {
    Answer answer(call, reply);
    STATE(holder, SyncStateHolder);
    answer.status(sync_test_connection(*holder));
}

void sync_set_password_cmd(const CommandCall& call, CommandReply& reply) {
    Answer answer(call, reply);
    TAKE(password, ArgReader(call.args).text("password"));
    answer.status(sync_set_password(*password));
}

void sync_retry_cmd(const CommandCall& call, CommandReply& reply) {
    Answer answer(call, reply);
    TAKE(path, ArgReader(call.args).text("remotePath"));
    answer.value(json(sync_retry(*path)));
}

void read_snapshot_cmd(const CommandCall& call, CommandReply& reply) {
    Answer answer(call, reply);
    Result<std::optional<std::string>> text = read_snapshot();
    if (!text) {
        answer.reject(text.error());
    } else {
        answer.value(*text ? json(**text) : json(nullptr));
    }
}

void write_snapshot_cmd(const CommandCall& call, CommandReply& reply) {
    Answer answer(call, reply);
    TAKE(data, ArgReader(call.args).text("data"));
    answer.status(write_snapshot(*data));
}

#undef TAKE
#undef STATE

using enum CommandRuns;

// The output commands take the selection's pixels beside their arguments (see output_image).
constexpr bool kTakesPixels = true;

// `sync` and `sync_test_connection` wait on the network, so they run in the blocking pool rather than holding the
// main thread (and with it every window, the tray and the hotkeys); their answers are the same.
constexpr std::array<CommandRow, 59> kRows{{
    {"settings_get", Main, &settings_get_cmd},
    {"settings_save", Main, &settings_save_cmd},
    {"settings_hotkeys_pause", Main, &settings_hotkeys_pause_cmd},
    {"settings_choose_quick_save_dir", Blocking, &settings_choose_quick_save_dir_cmd},
    {"settings_default_quick_save_path", Main, &settings_default_quick_save_path_cmd},
    {"settings_window_show", Main, &settings_window_show_cmd},
    {"settings_window_minimize", Main, &settings_window_minimize_cmd},
    {"settings_window_close", Main, &settings_window_close_cmd},
    {"debug_log", Main, &debug_log_cmd},
    {"ocr_available", Main, &ocr_available_cmd},
    {"shell_open_external", Main, &shell_open_external_cmd},
    {"tray_command", Main, &tray_command_cmd},
    {"update_version", Main, &update_version_cmd},
    {"update_auto_check_enabled", Main, &update_auto_check_enabled_cmd},
    {"resize_tray_menu", Main, &resize_tray_menu_cmd},
    {"snip_get_frozen", Blocking, &snip_get_frozen_cmd},
    {"snip_get_frozen_pixels", Blocking, &snip_get_frozen_pixels_cmd},
    {"snip_overlay_ready", Main, &snip_overlay_ready_cmd},
    {"snip_renderer_heartbeat", Main, &snip_renderer_heartbeat_cmd},
    {"snip_debug_event", Main, &snip_debug_event_cmd},
    {"snip_list_automation_elements", Blocking, &snip_list_automation_elements_cmd},
    {"snip_move_cursor", Main, &snip_move_cursor_cmd},
    {"snip_copy_color", Main, &snip_copy_color_cmd},
    {"snip_finish_copy", Main, &snip_finish_copy_cmd, kTakesPixels},
    {"snip_finish_cancel", Main, &snip_finish_cancel_cmd},
    {"snip_save_image", Blocking, &snip_save_image_cmd, kTakesPixels},
    {"snip_print_image", Blocking, &snip_print_image_cmd, kTakesPixels},
    {"snip_scan_qrcode", Blocking, &snip_scan_qrcode_cmd, kTakesPixels},
    {"snip_ocr_text", Blocking, &snip_ocr_text_cmd, kTakesPixels},
    {"snip_scroll_start", Task, &snip_scroll_start_cmd},
    {"snip_scroll_status", Blocking, &snip_scroll_status_cmd},
    {"snip_scroll_thumbnail", Blocking, &snip_scroll_thumbnail_cmd},
    {"snip_scroll_finish", Blocking, &snip_scroll_finish_cmd},
    {"snip_pin_selection", Blocking, &snip_pin_selection_cmd, kTakesPixels},
    {"pin_host_get_snapshot", Main, &pin_host_get_snapshot_cmd},
    {"pin_host_ready", Main, &pin_host_ready_cmd},
    {"pin_host_activate", Main, &pin_host_activate_cmd},
    {"pin_host_move_by", Main, &pin_host_move_by_cmd},
    {"pin_host_resize_by", Main, &pin_host_resize_by_cmd},
    {"pin_host_pointer_at", Main, &pin_host_pointer_at_cmd},
    {"pin_host_transform", Main, &pin_host_transform_cmd},
    {"pin_host_toggle_thumbnail", Main, &pin_host_toggle_thumbnail_cmd},
    {"pin_host_close", Main, &pin_host_close_cmd},
    {"pin_host_destroy", Main, &pin_host_destroy_cmd},
    {"pin_host_replace_from_clipboard", Main, &pin_host_replace_from_clipboard_cmd},
    {"pin_host_replace_from_path", Main, &pin_host_replace_from_path_cmd},
    {"pin_host_replace_from_url", Task, &pin_host_replace_from_url_cmd},
    {"pin_host_export_image", Blocking, &pin_host_export_image_cmd},
    {"pin_host_color_copied", Main, &pin_host_color_copied_cmd},
    {"pin_host_on_closed", Main, &pin_host_on_closed_cmd},
    {"pin_host_menu_rects", Main, &pin_host_menu_rects_cmd},
    {"sync", Blocking, &sync_cmd},
    {"sync_status", Main, &sync_status_cmd},
    {"sync_history", Main, &sync_history_cmd},
    {"sync_test_connection", Blocking, &sync_test_connection_cmd},
    {"sync_set_password", Main, &sync_set_password_cmd},
    {"sync_retry", Blocking, &sync_retry_cmd},
    {"read_snapshot", Main, &read_snapshot_cmd},
    {"write_snapshot", Main, &write_snapshot_cmd},
}};

// The framework's responder behind the table's reply port.
class ResponderReply final : public CommandReply {
 public:
    explicit ResponderReply(desktop::Responder& responder) : m_responder(responder) {}
    void resolve_json_text(std::string json_text) override { m_responder.resolve_json_text(std::move(json_text)); }
    void reject(std::string message) override { m_responder.reject(std::move(message)); }
    void resolve_with_bytes(const nlohmann::json& value, std::size_t size,
                            const std::function<void(std::uint8_t*)>& fill) override {
        m_responder.resolve_with_bytes(value, size, fill);
    }
    void resolve_with_shared_memory(const nlohmann::json& value, int fd, std::size_t size) override {
        m_responder.resolve_with_shared_memory(value, fd, size);
    }

 private:
    desktop::Responder& m_responder;
};

// A call moved whole into a task: it owns its responder and answers from the task's thread.
struct MovedCall {
    const CommandRow* row;
    CommandCall call;
    desktop::Responder responder;

    void run() {
        ResponderReply reply(responder);
        row->work(call, reply);
    }
};

}  // namespace

std::span<const CommandRow> command_rows() { return kRows; }

const CommandRow* find_command(std::string_view name) {
    for (const CommandRow& row : kRows) {
        if (row.name == name) {
            return &row;
        }
    }
    return nullptr;
}

bool handle_page_command(desktop::PageCall& page_call) {
    const CommandRow* row = find_command(page_call.command);
    if (row == nullptr) {
        return false;
    }
    if (page_call.bytes && !row->takes_bytes) {
        page_call.responder.reject(desktop::invalid_args_error(page_call.command, "bytes", "takes no buffer"));
        return true;
    }
    CommandCall call{page_call.command, std::move(page_call.args), page_call.label, page_call.window().has_value()};
    if (page_call.bytes) {
        call.bytes = page_call.bytes->bytes();
        call.bytes_owner = std::move(page_call.bytes);
    }
    if (row->runs == CommandRuns::Main) {
        ResponderReply reply(page_call.responder);
        row->work(call, reply);
        return true;
    }
    // Moved into a task that nothing waits for; the task settles the promise itself.
    auto moved = std::make_shared<MovedCall>(MovedCall{row, std::move(call), std::move(page_call.responder)});
    if (row->runs == CommandRuns::Task) {
        desktop::spawn([moved] { moved->run(); });
    } else {
        desktop::spawn_blocking([moved] { moved->run(); });
    }
    return true;
}

desktop::AccessPolicy command_access_policy() {
    desktop::AccessPolicy policy;
    policy.allow("settings", {"settings_get",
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
                              "write_snapshot"});
    policy.allow("tray-menu", {"tray_command", "settings_get", "update_version", "resize_tray_menu"});
    policy.allow_prefix("overlay-", {"snip_get_frozen", "snip_get_frozen_pixels", "snip_overlay_ready", "snip_scroll_start", "snip_scan_qrcode",
                                     "snip_ocr_text", "snip_finish_copy", "snip_save_image", "snip_print_image",
                                     "snip_finish_cancel", "snip_move_cursor", "snip_list_automation_elements",
                                     "snip_copy_color", "snip_renderer_heartbeat", "snip_debug_event",
                                     "snip_pin_selection"});
    policy.allow("scroll-hud", {"snip_scroll_status", "snip_scroll_thumbnail", "snip_scroll_finish", "snip_debug_event"});
    policy.allow("pin-host", {"pin_host_get_snapshot", "pin_host_ready", "pin_host_activate", "pin_host_move_by",
                              "pin_host_resize_by", "pin_host_pointer_at", "pin_host_transform",
                              "pin_host_toggle_thumbnail", "pin_host_close", "pin_host_destroy",
                              "pin_host_replace_from_clipboard", "pin_host_replace_from_path",
                              "pin_host_replace_from_url", "pin_host_export_image", "pin_host_color_copied",
                              "pin_host_on_closed", "pin_host_menu_rects", "snip_debug_event"});
    return policy;
}

}  // namespace varnel
