#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <memory>
#include <sstream>
#include <string_view>

#include "desktop/clipboard.h"
#include "src/app/cli_gui_ports.h"
#include "src/app/lib.h"
#include "src/account/account_snapshot.h"
#include "src/base/app_identity.h"
#include "src/image/png_writer.h"
#include "src/cli/cli_exec.h"
#include "src/capture/pin_image.h"

// The command-line program's commands that need the application or the clipboard, run inside the GUI program.
namespace varnel {
namespace {

CliPorts gui_cli_ports() {
  CliPorts ports;
  ports.out = &std::cout;
  ports.err = &std::cerr;
  ports.run_app = [] { return run(); };
  ports.account_status = account::stored_account_view;
  ports.clear_account = account::clear_stored_account;
  ports.open_clipboard = []() -> Status {
    const char* display = std::getenv("DISPLAY");
    if (display == nullptr || *display == '\0') {
      return fail("no X display (DISPLAY is not set)");
    }
    return ok();
  };
  ports.serve_clipboard_image = [](const RgbaImage& image) -> Status {
    if (image.width == 0 || image.height == 0 ||
        image.pixels.size() != static_cast<std::size_t>(image.width) * image.height * 4) {
      return fail("empty image");
    }
    // Pastes of image/png get the program's own PNG; GTK would encode one at every paste.
    const std::vector<std::uint8_t> png = encode_png_pixels_rgba(
        PixelView{image.pixels.data(), static_cast<int>(image.width), static_cast<int>(image.height),
                  static_cast<std::size_t>(image.width) * 4, PixelLayout::Rgba});
    if (png.empty()) return fail("PNG encoding failed");
    return desktop::serve_clipboard_detached(
        desktop::ClipboardPng{std::string(png.begin(), png.end()), image.width, image.height},
        std::string(kClipboardServerName));
  };
  ports.decode_image = [](const std::string& path) { return read_image_file(path); };
  return ports;
}

}  // namespace

std::optional<int> cli_delegate_main(int argc, const char* const* argv) {
  const char* flag = std::getenv("VARNEL_CLI_DELEGATE");
  if (flag == nullptr || std::string_view(flag) != "1") {
    return std::nullopt;
  }
  // Not inherited by the instance this may become, nor by the processes it starts.
  ::unsetenv("VARNEL_CLI_DELEGATE");
  const int code = cli_main(cli_args_from_argv(argc, argv), gui_cli_ports());
  std::cout.flush();
  return code;
}

}  // namespace varnel
