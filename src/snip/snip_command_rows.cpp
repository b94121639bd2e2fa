#include "src/snip/snip_command_rows.h"

#include <array>
#include <optional>
#include <utility>

#include "desktop/app.h"
#include "kit/logging.h"
#include "src/base/app_cells.h"
#include "src/base/command_answer.h"
#include "src/base/window_labels.h"
#include "src/capture/capture.h"
#include "src/capture/frozen_rgba.h"
#include "src/image/output.h"
#include "src/image/pixel_convert.h"
#include "src/output/image_output.h"
#include "src/snip/frozen_crop.h"
#include "src/snip/snip_elements.h"
#include "src/snip/snip_ocr.h"
#include "src/snip/snip_qr.h"
#include "src/snip/snip_save.h"
#include "src/snip/snip_services.h"

namespace varnel {

namespace {

using nlohmann::json;

constexpr std::string_view kTarget = "varnel_app_lib::snip_commands";

// The image a command's adapter read, or none when its data URL did not decode: each output answers an image
// without pixels as it answers a bad one (the decoder's reason is logged here).
Image image_or_empty(Result<Image> image, const CommandCall& call) {
  if (image) return std::move(*image);
  VARNEL_WARN(kTarget, "output image: data url decode failed", kit::field("command", call.command),
              kit::field("error", image.error()));
  return {};
}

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
    const auto width = static_cast<int>(frozen->width);
    bgrx_to_rgba(PixelView{frozen->pixels->data(), width, static_cast<int>(frozen->height), frozen->width * 4,
                           PixelLayout::Bgrx},
                 out, frozen->width * 4);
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
  const ArgReader args(call.args, call.repeated_keys);
  // A crop only becomes the clipboard's PNG: it is encoded straight from the frozen frame, nothing copied first.
  std::optional<Result<Image>> image =
      snip_output_image(call, "pngDataUrl", answer, FrozenCropAllowed::Yes, CropPixels::Frame);
  if (!image) return;
  TAKE(rect, args.rect("rect"));
  TAKE(display_id, args.display_id("displayId"));
  TAKE(probe, args.optional_record("probe", &read_pixel_probe));
  Result<json> finished = snip_finish_copy(*holder, std::move(*image), *rect, *display_id, *probe);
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
  if (carries_output_pixels(call)) {
    std::optional<Image> pixels = snip_output_pixels(call, answer);
    if (!pixels) return;
    TAKE(request, ArgReader(call.args, call.repeated_keys).record("request", &read_save_image_request));
    if (request->png_data_url) {
      answer.bad_args(ArgError{"request", false, "an image as pixels and as a data URL at once"});
      return;
    }
    answer.value(snip_save_image(*request, *pixels));
    return;
  }
  TAKE(request, ArgReader(call.args, call.repeated_keys).record("request", &read_save_image_request));
  if (!request->png_data_url) {
    answer.bad_args(ArgError{"request", false, "missing field `pngDataUrl`"});
    return;
  }
  answer.value(snip_save_image(*request, image_or_empty(decode_png_data_url_image(*request->png_data_url), call)));
}

void snip_print_image_cmd(const CommandCall& call, CommandReply& reply) {
  Answer answer(call, reply);
  std::optional<Result<Image>> image = snip_output_image(call, "pngDataUrl", answer);
  if (!image) return;
  // A page that asks to print is alive: its dialog may take a while to come on a loaded machine.
  if (const auto holder = desktop::AppHandle{}.state<SnipStateHolder>()) snip_renderer_heartbeat(*holder);
  const Result<OutputDone> printed = deliver_image(image_or_empty(std::move(*image), call), PrintImage{});
  nlohmann::ordered_json value;
  value["printed"] = printed.has_value();
  if (!printed) value["error"] = printed.error();
  answer.value(value);
}

void snip_scan_qrcode_cmd(const CommandCall& call, CommandReply& reply) {
  Answer answer(call, reply);
  std::optional<Result<Image>> image = snip_output_image(call, "pngDataUrl", answer, FrozenCropAllowed::No);
  if (!image) return;
  answer.value(snip_scan_qrcode(image_or_empty(std::move(*image), call)));
}

void snip_ocr_text_cmd(const CommandCall& call, CommandReply& reply) {
  Answer answer(call, reply);
  std::optional<Result<Image>> image = snip_output_image(call, "pngDataUrl", answer, FrozenCropAllowed::No);
  if (!image) return;
  answer.value(snip_ocr_text(image_or_empty(std::move(*image), call)));
}

using enum CommandRuns;

// The output commands take the selection's pixels beside their arguments (see output_image), or for the copy,
// save, print and pin a crop of the frozen screen (see snip_output_image).
constexpr bool kTakesPixels = true;

constexpr auto kRows = std::to_array<CommandRow>({
    {"snip_get_frozen", Blocking, &snip_get_frozen_cmd, kOverlays},
    {"snip_get_frozen_pixels", Blocking, &snip_get_frozen_pixels_cmd, kOverlays},
    {"snip_overlay_ready", Main, &snip_overlay_ready_cmd, kOverlays},
    {"snip_renderer_heartbeat", Main, &snip_renderer_heartbeat_cmd, kOverlays},
    {"snip_debug_event", Main, &snip_debug_event_cmd, kCapturePages},
    {"snip_list_automation_elements", Blocking, &snip_list_automation_elements_cmd, kOverlays},
    {"snip_move_cursor", Main, &snip_move_cursor_cmd, kOverlays},
    {"snip_copy_color", Main, &snip_copy_color_cmd, kOverlays},
    {"snip_finish_copy", Main, &snip_finish_copy_cmd, kOverlays, kTakesPixels},
    {"snip_finish_cancel", Main, &snip_finish_cancel_cmd, kOverlays},
    {"snip_save_image", Blocking, &snip_save_image_cmd, kOverlays, kTakesPixels},
    {"snip_print_image", Blocking, &snip_print_image_cmd, kOverlays, kTakesPixels},
    {"snip_scan_qrcode", Blocking, &snip_scan_qrcode_cmd, kOverlays, kTakesPixels},
    {"snip_ocr_text", Blocking, &snip_ocr_text_cmd, kOverlays, kTakesPixels},
});

}  // namespace

std::span<const CommandRow> snip_command_rows() { return kRows; }

}  // namespace varnel
