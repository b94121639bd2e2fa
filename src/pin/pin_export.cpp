// A pin's image, as the page rendered it, copied to the clipboard or saved as PNG or JPEG.
#include <filesystem>
#include <memory>
#include <optional>
#include <string_view>

#include "desktop/dialogs.h"
#include "desktop/main_thread.h"
#include "desktop/window.h"
#include "kit/logging.h"
#include "src/base/naming.h"
#include "src/image/output_clipboard.h"
#include "src/image/png_writer.h"
#include "src/pin/pin_choices.h"
#include "src/pin/pin_host.h"
#include "src/pin/pin_services.h"
#include "src/capture/pin_image.h"
#include "src/capture/image_file.h"
#include "src/capture/save_path.h"
#include "src/image/codecs.h"
#include "src/image/output.h"

namespace varnel {

namespace {

constexpr std::size_t kMaxExportUrlBytes = 31457280;

std::optional<std::filesystem::path> export_target(const std::string& proposed) {
  if (const std::optional<std::string> dir = pin_choices().export_folder) {
    if (dir->empty()) return std::nullopt;
    std::string folder = *dir;
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    while (folder.size() > 1 && (folder.back() == '/' || folder.back() == '\\')) folder.pop_back();
    return std::filesystem::path(folder) / ("pin-" + proposed);
  }
  desktop::SaveDialogOptions options;
  options.file_name = proposed;
  options.filters = {{"PNG", {"png"}}, {"JPEG", {"jpg", "jpeg"}}};
  std::optional<std::string> label;
  if (const auto holder = pins::managed_holder()) {
    const std::lock_guard lock(holder->state->mutex);
    label = holder->state->host_label;
  }
  if (label) {
    if (const auto window = desktop::get_window(*label)) {
      if (const auto xid = window->x11_window()) options.parent_x11_window = *xid;
    }
  }
  auto chosen = desktop::save_dialog_blocking(std::move(options));
  if (!chosen) return std::nullopt;
  return std::filesystem::path(*chosen);
}

}  // namespace

std::optional<Image> pin_export_pixels_of_data_url(std::string_view png_data_url) {
  if (png_data_url.size() > kMaxExportUrlBytes) return std::nullopt;
  auto decoded = decode_png_data_url_image(png_data_url);
  if (!decoded || decoded->empty()) return std::nullopt;
  return std::move(*decoded);
}

bool pin_host_export_image(const std::string& id, const Image& image, const std::string& mode) {
  if (mode != "quick" && mode != "dialog") return false;
  if (image.empty()) return false;
  if (mode == "quick") {
    // The clipboard is taken at once; the PNG it offers is encoded in parallel in the blocking pool.
    auto written = desktop::post_and_wait([&image]() { return write_clipboard_image(image); });
    if (!written) return false;
    if (!*written) {
      VARNEL_ERROR(pins::kLogTarget, "pin export clipboard write failed", kit::field("err", written->error()));
      return false;
    }
    if (!**written) return false;
    pins::report(
        {{"event", "pin-export"}, {"kind", "copy"}, {"id", id}, {"width", image.width()}, {"height", image.height()}});
    return true;
  }
  const auto path = export_target("Pin-" + local_timestamp() + ".png");
  if (!path) return false;
  const ImageFormat format = format_for_path(*path);
  std::vector<std::uint8_t> bytes;
  if (format == ImageFormat::Jpeg) {
    // JPEG has no alpha: transparent parts are shown over white rather than over whatever the pixels hold.
    const PixelView& view = image.pixels;
    RgbaImage copy{image.width(), image.height(), {view.data, view.data + view.stride * image.height()}};
    auto jpeg = encode_image_file(flatten_over_white(copy), ImageFormat::Jpeg, 90);
    if (!jpeg) return false;
    bytes = std::move(*jpeg);
  } else {
    bytes = encode_png_pixels_rgba(image.pixels);
  }
  const Status written =
      write_replacing_file(*path, std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
  if (!written) {
    VARNEL_ERROR(pins::kLogTarget, "pin export write failed", kit::field("err", written.error()),
                 kit::field("path", *path));
    return false;
  }
  pins::report({{"event", "pin-export"},
                {"kind", "save"},
                {"id", id},
                {"path", path->string()},
                {"format", std::string(format_text(format))},
                {"width", image.width()},
                {"height", image.height()}});
  return true;
}

}  // namespace varnel
