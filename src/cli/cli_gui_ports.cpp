/*
 * Lets the GUI program act as the command-line program when the launcher starts it with a marker
 * in the environment. Without the marker cli_delegate_main answers none; with it, cli_main runs on
 * ports tied to the standard streams, the application and the desktop clipboard, and its exit code
 * is returned. Image files are recognised by their first bytes and decoded to RGBA in memory.
 */
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <memory>
#include <sstream>
#include <string_view>

#include <turbojpeg.h>

#include "desktop/clipboard.h"
#include "src/app/lib.h"
#include "src/cli/cli_exec.h"

// The command-line program's commands that need the application or the clipboard, run inside the GUI program.
namespace varnel {
namespace {

// The library's handle is a bare void pointer, so the unique_ptr needs this deleter; it frees the
// handle on each early return of the decoder.
struct TjHandleDeleter {
    void operator()(void* handle) const { tjDestroy(handle); }
};

Result<RgbaImage> decode_jpeg(const std::string& bytes) {
    std::unique_ptr<void, TjHandleDeleter> handle(tjInitDecompress());
    if (!handle) {
        return fail(tjGetErrorStr2(nullptr));
    }
    const auto* data = reinterpret_cast<const unsigned char*>(bytes.data());
    int width = 0;
    int height = 0;
    int subsampling = 0;
    int colorspace = 0;
    // Only the header is read here, so the size can be checked before memory for the pixels is
    // allocated.
    if (tjDecompressHeader3(handle.get(), data, bytes.size(), &width, &height, &subsampling, &colorspace) != 0) {
        return fail(tjGetErrorStr2(handle.get()));
    }
    // Non-positive sizes are excluded before the casts to unsigned. The product is taken in 64
    // bits, since 65536 by 65536 would come out as 0 in 32.
    if (width <= 0 || height <= 0 || static_cast<std::uint32_t>(width) > kMaxImageSide ||
        static_cast<std::uint32_t>(height) > kMaxImageSide ||
        static_cast<std::uint64_t>(width) * static_cast<std::uint64_t>(height) > kMaxImagePixels) {
        return fail("image too large: " + std::to_string(width) + "x" + std::to_string(height));
    }
    RgbaImage image;
    image.width = static_cast<std::uint32_t>(width);
    image.height = static_cast<std::uint32_t>(height);
    image.pixels.resize(static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 4);
    // A pitch of 0 means packed rows of width times 4 bytes, which is how the buffer was sized.
    if (tjDecompress2(handle.get(), data, bytes.size(), image.pixels.data(), width, 0, height, TJPF_RGBA,
                      TJFLAG_ACCURATEDCT) != 0) {
        return fail(tjGetErrorStr2(handle.get()));
    }
    return image;
}

// An image file (PNG or JPEG) as RGBA; the error is the system's or the decoder's text.
Result<RgbaImage> decode_image_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        return fail(std::strerror(errno));
    }
    std::ostringstream buffer;
    buffer << in.rdbuf();
    if (in.bad()) {
        return fail(std::strerror(errno));
    }
    const std::string bytes = buffer.str();
    // The content decides the format, so the file's extension plays no part.
    if (bytes.starts_with("\x89PNG\r\n\x1a\n")) {
        return decode_png(bytes);
    }
    if (bytes.starts_with("\xff\xd8\xff")) {
        return decode_jpeg(bytes);
    }
    return fail("unsupported image format");
}

CliPorts gui_cli_ports() {
    CliPorts ports;
    ports.out = &std::cout;
    ports.err = &std::cerr;
    ports.run_app = [] { return run(); };
    ports.open_clipboard = []() -> Status {
        const char* display = std::getenv("DISPLAY");
        // An empty DISPLAY counts as unset. Only the variable is read; no connection is opened
        // here.
        if (display == nullptr || *display == '\0') {
            return fail("no X display (DISPLAY is not set)");
        }
        return ok();
    };
    ports.serve_clipboard_image = [](const RgbaImage& image) {
        return desktop::serve_clipboard_detached(desktop::ClipboardImage{image.width, image.height, image.pixels});
    };
    ports.decode_image = decode_image_file;
    return ports;
}

}  // namespace

std::optional<int> cli_delegate_main(int argc, const char* const* argv) {
    const char* flag = std::getenv("VARNEL_CLI_DELEGATE");
    // Any value other than exactly "1" counts as not delegated.
    if (flag == nullptr || std::string_view(flag) != "1") {
        return std::nullopt;
    }
    // Not inherited by the instance this may become, nor by the processes it starts.
    ::unsetenv("VARNEL_CLI_DELEGATE");
    const int code = cli_main(cli_args_from_argv(argc, argv), gui_cli_ports());
    // Flushed here so that the output does not depend on how the caller ends the process.
    std::cout.flush();
    return code;
}

}  // namespace varnel
