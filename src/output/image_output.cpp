/*
 * Takes an image and one of three actions and runs the action's own path, bringing the different
 * ways these fail into one Result. A copy is carried to the main thread; a save encodes and writes
 * on the calling thread; a print is left to print_image. A save is the one action that fills in
 * OutputDone. The save dialog is a separate step: a caller asks for a path first and then passes
 * it back in a SaveImage.
 */
#include "src/output/image_output.h"

#include <string_view>
#include <utility>

#include "desktop/dialogs.h"
#include "desktop/main_thread.h"
#include "desktop/window.h"
#include "src/capture/image_file.h"
#include "src/capture/save_path.h"
#include "src/image/output_clipboard.h"
#include "src/output/dialog_titles.h"
#include "src/output/print.h"

namespace varnel {
namespace {

// Two layers can fail: an empty optional means the task was not taken, an error inside it means
// the clipboard write failed.
Result<OutputDone> copy(const Image& image, const CopyImage& action) {
  if (image.empty()) return fail("the image has no pixels");
  // The task borrows both parameters, which holds only because this call waits for it; a post
  // without waiting would need copies.
  std::optional<Result<bool>> written =
      desktop::post_and_wait([&image, &action]() { return write_clipboard_image(image, action.before_serving); });
  if (!written) return fail("the event loop takes no tasks");
  if (!*written) return fail(std::move(*written).error());
  return OutputDone{};
}

Result<OutputDone> save(const Image& image, const SaveImage& save) {
  const ImageFormat format = format_for_path(save.path);
  // Encoding comes before any write, so an image that cannot be encoded leaves the disk untouched.
  auto bytes = encode_image_file(image.pixels, format, save.jpeg_quality);
  if (!bytes) return fail(std::move(bytes).error());
  const std::string_view data(reinterpret_cast<const char*>(bytes->data()), bytes->size());
  std::filesystem::path written = save.path;
  if (save.replace) {
    if (Status status = write_replacing_file(save.path, data); !status) return fail(std::move(status).error());
  } else {
    auto path = write_new_file(save.path, data);
    if (!path) return fail(std::move(path).error());
    // The file may have got another name than the one asked for, so the path answered is the one
    // write_new_file gives back.
    written = std::move(*path);
  }
  // The bytes are moved out last, because data is a view into them while the file is written.
  return OutputDone{std::move(written), format, std::move(*bytes)};
}

Result<OutputDone> print(const Image& image) {
  PrintAnswer answer = print_image(image);
  if (!answer.printed) return fail(std::move(answer.error));
  return OutputDone{};
}

}  // namespace

Result<OutputDone> deliver_image(const Image& image, const OutputAction& action) {
  if (const auto* clipboard = std::get_if<CopyImage>(&action)) return copy(image, *clipboard);
  if (const auto* file = std::get_if<SaveImage>(&action)) return save(image, *file);
  // Whatever is neither a copy nor a save prints, so a further alternative in OutputAction needs
  // its own test above this line.
  return print(image);
}

std::optional<std::string> ask_image_save_path(const SaveDialogRequest& request) {
  desktop::SaveDialogOptions options;
  for (const std::string& label : request.parent_labels) {
    if (auto window = desktop::get_window(label)) {
      // A hidden window (the overlays during a scrolling capture) cannot hold the dialog above it.
      if (const Result<bool> visible = window->is_visible(); !visible || !*visible) continue;
      // A window without a usable X11 id is passed over like a hidden one; when no label fits, the
      // dialog opens without a parent set here.
      if (auto xid = window->x11_window(); xid && *xid != 0) {
        options.parent_x11_window = *xid;
        break;
      }
    }
  }
  options.title = std::string(current_dialog_titles().save_image);
  options.start_folder = request.start_folder;
  options.file_name = request.file_name;
  // The dialog answers a path alone, so the format of the later save follows from that path's
  // extension, not from the filter picked.
  options.filters = {{"PNG", {"png"}}, {"JPEG", {"jpg", "jpeg"}}};
  return desktop::save_dialog_blocking(std::move(options));
}

}  // namespace varnel
