// A pin's image, as the page rendered it, copied to the clipboard or saved as PNG or JPEG.
#include <filesystem>
#include <memory>
#include <optional>
#include <string_view>

#include "kit/logging.h"
#include "src/base/naming.h"
#include "src/image/codecs.h"
#include "src/image/output.h"
#include "src/output/image_output.h"
#include "src/pin/pin_choices.h"
#include "src/pin/pin_host.h"
#include "src/pin/pin_services.h"

namespace varnel {

namespace {

constexpr std::size_t kMaxExportUrlBytes = 31457280;
constexpr std::int64_t kJpegQuality = 90;

// Where a pin's file goes, and whether a file of that name may be replaced (the dialog asked the user).
std::optional<SaveImage> export_target(const std::string& proposed) {
  if (const std::optional<std::string> dir = pin_choices().export_folder) {
    if (dir->empty()) return std::nullopt;
    std::string folder = *dir;
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    while (folder.size() > 1 && (folder.back() == '/' || folder.back() == '\\')) folder.pop_back();
    return SaveImage{std::filesystem::path(folder) / ("pin-" + proposed), false, kJpegQuality};
  }
  SaveDialogRequest request;
  request.file_name = proposed;
  if (const auto holder = pins::managed_holder()) {
    const std::lock_guard lock(holder->state->mutex);
    if (holder->state->host_label) request.parent_labels.push_back(*holder->state->host_label);
  }
  auto chosen = ask_image_save_path(request);
  if (!chosen || chosen->empty()) return std::nullopt;
  return SaveImage{std::filesystem::path(*chosen), true, kJpegQuality};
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
    if (const Result<OutputDone> copied = deliver_image(image, CopyImage{}); !copied) {
      VARNEL_ERROR(pins::kLogTarget, "pin export clipboard write failed", kit::field("err", copied.error()));
      return false;
    }
    pins::report(
        {{"event", "pin-export"}, {"kind", "copy"}, {"id", id}, {"width", image.width()}, {"height", image.height()}});
    return true;
  }
  const std::optional<SaveImage> target = export_target("Pin-" + local_timestamp() + ".png");
  if (!target) return false;
  const Result<OutputDone> saved = deliver_image(image, *target);
  if (!saved) {
    VARNEL_ERROR(pins::kLogTarget, "pin export write failed", kit::field("err", saved.error()),
                 kit::field("path", target->path));
    return false;
  }
  pins::report({{"event", "pin-export"},
                {"kind", "save"},
                {"id", id},
                {"path", saved->path.string()},
                {"format", std::string(format_text(saved->format))},
                {"width", image.width()},
                {"height", image.height()}});
  return true;
}

}  // namespace varnel
