#pragma once

// The one road out for an image, whoever made it (a region capture, a scrolling capture, a pin): to the clipboard,
// to a file or to the printer. The caller says which, and for a file where (its own policy: a template, a dialog,
// a folder); what follows is the same for every caller.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "kit/result.h"
#include "src/base/pixel_view.h"
#include "src/image/codecs.h"
#include "src/image/output_clipboard.h"

namespace varnel {

// Onto the system clipboard: image/png is offered at once, its PNG the one the image came as or encoded in the
// blocking pool (the image is kept until then).
struct CopyImage {
  // Given the PNG before any paste has all of it (see BeforeServingPng), so that what is kept of a copy is the very
  // PNG that is pasted, made once.
  BeforeServingPng before_serving;
};

// Into a file at `path`, JPEG when its extension says so (over white where the image is not opaque), else PNG.
struct SaveImage {
  std::filesystem::path path;
  // The user confirmed replacing a file of that name (a save dialog asked); otherwise an existing file stays and
  // the first free numbered name beside it is taken.
  bool replace = false;
  std::int64_t jpeg_quality = 90;
};

// To the printer, through the print page and the system's print dialog.
struct PrintImage {};

using OutputAction = std::variant<CopyImage, SaveImage, PrintImage>;

// What an output did. A save tells the file it wrote, its format and its bytes (for the upload queue).
struct OutputDone {
  std::filesystem::path path;
  ImageFormat format = ImageFormat::Png;
  std::vector<std::uint8_t> bytes;
};

// Sends the image where the action says. An error text when the image has no pixels ("the image has no pixels";
// a print answers as print_image does) or the output failed; a failed save leaves no file behind. Any thread but, for a
// save or a print, the main thread's own tasks: the copy runs on the main thread (waiting for it when called
// elsewhere), a print waits for its page.
Result<OutputDone> deliver_image(const Image& image, const OutputAction& action);

// deliver_image, or a stand-in for it in tests.
using ImageOutput = std::function<Result<OutputDone>(const Image& image, const OutputAction& action)>;

// What the save dialog for an image is asked.
struct SaveDialogRequest {
  std::vector<std::string> parent_labels;  // the first of these windows that is visible parents the dialog
  std::optional<std::string> start_folder;
  std::string file_name;
};

// Shows the save dialog for an image (PNG and JPEG) and waits; the chosen path, or none when cancelled. Any thread
// but the main thread.
std::optional<std::string> ask_image_save_path(const SaveDialogRequest& request);

}  // namespace varnel
