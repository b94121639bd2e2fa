/*
 * Finds the image of an output command in one of three places: a rectangle of the session's frozen
 * screen, pixel bytes sent beside the arguments, or a PNG data URL. snip_output_image picks the
 * source; a crop request is parsed in snip_output_pixels, looked up in the session by
 * snip_frozen_crop and cut by crop_frozen_frame. The functions without an Answer return their
 * error as text. Those given one settle the reply on bad arguments or a refused crop and return
 * none, so a caller that gets none must not answer again.
 */
#include "src/snip/frozen_crop.h"

#include <algorithm>
#include <mutex>
#include <string>
#include <utility>

#include "kit/logging.h"
#include "src/base/command_args.h"
#include "src/image/output.h"
#include "src/image/pixel_convert.h"
#include "src/image/png_parts.h"

namespace varnel {

namespace {

constexpr std::string_view kTarget = "varnel_app_lib::snip";

Unexpected<std::string> refused(std::string detail) {
  return fail(std::string(kFrozenCropRefused) + ": " + std::move(detail));
}

std::string describe(const Rect& r) {
  return std::to_string(r.width) + "x" + std::to_string(r.height) + " at " + std::to_string(r.x) + "," +
         std::to_string(r.y);
}

}  // namespace

Result<Image> crop_frozen_frame(const std::shared_ptr<const std::vector<std::uint8_t>>& bgrx, std::int64_t width,
                                std::int64_t height, const Rect& region, CropPixels form) {
  // Dividing the buffer size instead of multiplying the sides keeps the test free of overflow, and
  // width is known to be positive by then. For a 10x10 frame, 399 bytes give 99 whole pixels and 9
  // whole rows, so it is refused; a longer buffer passes.
  if (!bgrx || width <= 0 || height <= 0 || width > kMaxImageSide || height > kMaxImageSide ||
      bgrx->size() / 4 / static_cast<std::uint64_t>(width) < static_cast<std::uint64_t>(height)) {
    return refused("no frozen pixels of the display's size");
  }
  // Each bound on its own, so that no sum of outside values can overflow into the frame.
  if (region.width < 1 || region.height < 1 || region.x < 0 || region.y < 0 || region.x >= width ||
      region.y >= height || region.width > width - region.x || region.height > height - region.y) {
    return refused("the region " + describe(region) + " is not inside the " + std::to_string(width) + "x" +
                   std::to_string(height) + " frame");
  }
  // The casts lose nothing, as both sides are at least 1 and fit the frame: with width 1920 and x
  // 1900, a region wider than 20 was refused above.
  const auto w = static_cast<std::size_t>(region.width);
  const auto h = static_cast<std::size_t>(region.height);
  const auto stride = static_cast<std::size_t>(width) * 4;
  // In a frame 100 pixels wide, a region at 10,2 starts at byte 2 * 400 + 10 * 4 = 840.
  const std::uint8_t* const first =
      bgrx->data() + static_cast<std::size_t>(region.y) * stride + static_cast<std::size_t>(region.x) * 4;
  // The view keeps the frame's stride, not w * 4, since its rows still lie in the full frame; even
  // a small crop holds the whole frame in memory.
  if (form == CropPixels::Frame) {
    return Image{PixelView{first, static_cast<int>(w), static_cast<int>(h), stride, PixelLayout::Bgrx}, bgrx, nullptr};
  }
  // Left uninitialised, in huge pages where the system gives them: the stripes below touch its pages first, on
  // several threads (first touch of fresh memory is most of the cost at 4K).
  std::shared_ptr<std::uint8_t[]> rgba = std::make_shared_for_overwrite<std::uint8_t[]>(w * h * 4);
  // Must come before the conversion, whose writes are the first touch of these pages.
  png_parts::advise_huge_pages(rgba.get(), w * h * 4);
  bgrx_to_rgba(PixelView{first, static_cast<int>(w), static_cast<int>(h), stride, PixelLayout::Bgrx}, rgba.get(),
               w * 4);
  const PixelView view{rgba.get(), static_cast<int>(w), static_cast<int>(h), w * 4, PixelLayout::Rgba};
  return Image{view, std::move(rgba), nullptr};
}

Result<Image> snip_frozen_crop(const SnipStateHolder& holder, std::int64_t display_id, const Rect& region,
                               CropPixels form) {
  std::shared_ptr<const std::vector<std::uint8_t>> pixels;
  std::int64_t width = 0;
  std::int64_t height = 0;
  {
    const std::lock_guard lock(holder.state->mutex);
    if (!holder.state->active) return refused("no snip session is running");
    const auto screen = std::ranges::find(holder.state->displays, display_id, &FrozenScreen::display_id);
    if (screen == holder.state->displays.end()) {
      return refused("the session has no display " + std::to_string(display_id));
    }
    // Pointer and size are taken under one lock so that they belong together, and the copied
    // pointer keeps the pixels alive if the session ends meanwhile. A null pointer is refused by
    // crop_frozen_frame.
    pixels = screen->pixels;
    width = screen->physical_width;
    height = screen->physical_height;
  }
  // The frame is shared and never written once frozen: it is read outside the lock.
  return crop_frozen_frame(pixels, width, height, region, form);
}

// The key counts whatever its value, so a malformed crop is answered as bad arguments instead of
// falling through to the data URL.
bool carries_output_pixels(const CommandCall& call) {
  return call.bytes_owner != nullptr || (call.args.is_object() && call.args.contains(kFrozenCropKey));
}

std::optional<Image> snip_output_pixels(const CommandCall& call, Answer& answer, CropPixels form) {
  const bool crop = call.args.is_object() && call.args.contains(kFrozenCropKey);
  if (!crop) {
    // `form` has no effect here: these pixels stay in the layout they were sent in.
    ArgResult<Image> pixels = ArgReader(call.args).pixels(call.bytes, call.bytes_owner);
    if (!pixels) {
      answer.bad_args(pixels.error());
      return std::nullopt;
    }
    return std::move(*pixels);
  }
  if (call.bytes_owner != nullptr) {
    answer.bad_args(ArgError{std::string(kFrozenCropKey), false, "pixels and a frozen crop at once"});
    return std::nullopt;
  }
  const nlohmann::json& value = call.args.at(kFrozenCropKey);
  // Puts the outer key before the nested one, so an error on "rect" is reported as
  // "frozenCrop.rect", and one without a key as "frozenCrop".
  const auto bad = [&](const ArgError& error) {
    answer.bad_args(ArgError{std::string(kFrozenCropKey) + (error.key.empty() ? "" : "." + error.key), error.missing,
                             error.detail});
  };
  if (!value.is_object()) {
    bad(ArgError{"", false, "expected an object with displayId and rect"});
    return std::nullopt;
  }
  const ArgReader args(value);
  ArgResult<std::int64_t> display_id = args.display_id("displayId");
  if (!display_id) {
    bad(display_id.error());
    return std::nullopt;
  }
  ArgResult<Rect> rect = args.rect("rect");
  if (!rect) {
    bad(rect.error());
    return std::nullopt;
  }
  const std::shared_ptr<SnipStateHolder> holder = managed<SnipStateHolder>();
  if (!holder) {
    answer.no_state();
    return std::nullopt;
  }
  Result<Image> pixels = snip_frozen_crop(*holder, *display_id, *rect, form);
  if (!pixels) {
    VARNEL_WARN(kTarget, "frozen crop refused", kit::field("command", call.command),
                kit::field("error", pixels.error()));
    // A rejection, not bad arguments: its text keeps the prefix by which the page knows to send
    // its own pixels.
    answer.reject(pixels.error());
    return std::nullopt;
  }
  return std::move(*pixels);
}

std::optional<Result<Image>> snip_output_image(const CommandCall& call, std::string_view url_key, Answer& answer,
                                               FrozenCropAllowed crop, CropPixels form) {
  if (crop == FrozenCropAllowed::Yes && carries_output_pixels(call)) {
    std::optional<Image> pixels = snip_output_pixels(call, answer, form);
    if (!pixels) return std::nullopt;
    return Result<Image>(std::move(*pixels));
  }
  ArgResult<OutputImage> image = output_image(call, url_key);
  if (!image) {
    answer.bad_args(image.error());
    return std::nullopt;
  }
  // When crops are not allowed, bytes sent beside the arguments arrive through here.
  if (image->pixels) return Result<Image>(std::move(*image->pixels));
  // A failed decode is returned as an error inside a filled optional with `answer` untouched, so
  // the caller still owes the reply.
  return decode_png_data_url_image(image->url);
}

}  // namespace varnel
