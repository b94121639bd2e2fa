#pragma once

#include "desktop/growing_bytes.h"
#include "kit/result.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace desktop {

// An image as the clipboard functions take and give it: width x height pixels, rows top to bottom, 4 bytes per
// pixel in the order R, G, B, A (straight alpha), no padding between rows.
struct ClipboardImage {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<std::uint8_t> rgba;
  friend bool operator==(const ClipboardImage&, const ClipboardImage&) = default;
};

// Images beyond these bounds are refused before any allocation.
inline constexpr std::uint32_t kMaxClipboardSide = 32768;
inline constexpr std::uint64_t kMaxClipboardPixels = 100'000'000;

// Checks the dimensions and that rgba holds exactly width * height * 4 bytes. Any thread.
varnel::Status check_clipboard_image(const ClipboardImage& image);

// The system clipboard (the X CLIPBOARD selection) through GTK. All of these run on the main thread only, after
// GTK is initialised. Reads wait for the owning program's answer while GTK keeps serving the main loop.

// Another program's clipboard text is read no further than this: what the program does with clipboard text (a file
// path, a colour, the start of a text card) lies at its start, and a log of gigabytes must not fill memory.
inline constexpr std::size_t kMaxClipboardTextBytes = 1u << 20;

// The clipboard's text, or nullopt when it holds none; another program's UTF-8 text is cut after
// kMaxClipboardTextBytes (where a character ends).
std::optional<std::string> read_clipboard_text();
// The clipboard's image in any format GTK can decode, or nullopt when it holds none (or one beyond the bounds,
// which is refused from its header before it is decoded). Decodes on the calling thread: for a large image prefer
// read_clipboard_image_bytes here and decode_image_bytes elsewhere.
std::optional<ClipboardImage> read_clipboard_image();

// The clipboard's image as its owner serves it, not decoded: the first of image/png, image/jpeg and image/tiff the
// owner offers, else any other image type GTK can read. nullopt when it holds no image or the owner sends nothing.
struct ClipboardImageBytes {
  std::string mime;
  std::string bytes;
};
std::optional<ClipboardImageBytes> read_clipboard_image_bytes();

// Decodes an image in any format GTK reads, refusing one wider or taller than kMaxClipboardSide or with more
// than kMaxClipboardPixels pixels as soon as its header is read, before its pixels are allocated. Any thread.
varnel::Result<ClipboardImage> decode_image_bytes(std::string_view bytes);
// Takes the clipboard and offers the text (UTF8_STRING, STRING, TEXT, text/plain ...).
varnel::Status write_clipboard_text(std::string_view text);
// Takes the clipboard and offers the image (image/png and the other formats GTK can write). GTK keeps serving it
// from this process after the call returns, until another program takes the clipboard.
varnel::Status write_clipboard_image(const ClipboardImage& image);
// The same, with `png` holding this very image already encoded as PNG: requests for image/png get those bytes
// as they are instead of a fresh encoding at every paste (which takes over a second for a 4K photo-like frame).
// Only the PNG is kept while the clipboard is ours: requests for other image formats get it decoded afresh.
varnel::Status write_clipboard_image(const ClipboardImage& image, std::string png);
// The same with only the PNG at hand; width and height must be those of its header.
varnel::Status write_clipboard_png(std::string png, std::uint32_t width, std::uint32_t height);
// The same, with the image's PNG made by `encode_png` in the blocking pool: the clipboard is taken at once, and
// a request that comes before the encoding is done waits for it; once done, only the PNG is kept (as with
// write_clipboard_png). `encode_png` must be safe to run on another thread.
varnel::Status write_clipboard_image_encoding(ClipboardImage image,
                                              std::function<std::string(const ClipboardImage&)> encode_png);
// The same with only the PNG's maker at hand: `encode_png` (run once in the blocking pool) answers the PNG of a
// width x height image and owns what it reads, which it lets go of when done.
varnel::Status write_clipboard_png_encoding(std::uint32_t width, std::uint32_t height,
                                            std::function<std::string()> encode_png);
// The same with a maker that hands the PNG on piece by piece: `make_png` (run once in the blocking pool) appends
// the bytes of the PNG of a width x height image to `png` in order (they fit in `most_bytes`) and answers whether
// all were made. A paste that asks meanwhile is sent each piece as soon as it is there, and its end once
// `make_png` returned (so what the maker does with the whole PNG after the last append comes before any paste has
// all of it). Served from this process's own X connection, not GTK's (x_selection_serve.h).
varnel::Status write_clipboard_png_streamed(std::uint32_t width, std::uint32_t height, std::size_t most_bytes,
                                            std::function<bool(GrowingBytes& png)> make_png);
// Waits until the PNG of the latest write_clipboard_png_encoding (or _image_encoding, _png_streamed) is made;
// returns at once when none is being made. For heavy work that nobody waits for and that would otherwise take the
// cores from the encoding a paste waits for. Any thread but the main thread, which would wait for itself.
void wait_for_clipboard_encoding();
// Takes the clipboard and offers nothing, so a paste finds it empty.
varnel::Status clear_clipboard();

// An image kept only as its PNG (width x height as its header says); other image formats are decoded from it.
struct ClipboardPng {
  std::string png;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

// What a clipboard server process serves. An image given as pixels is offered in GTK's own encodings; one given
// as a PNG offers those bytes for image/png.
using ClipboardContent = std::variant<std::string, ClipboardImage, ClipboardPng>;

// For a short-lived process (the command-line program): starts a process of this program's own executable that
// takes the clipboard with `content` and keeps serving it until another program takes the clipboard, so the
// content outlives the caller. That process is named `server_name` (its argument 0, what a process list shows).
// Returns once it owns the clipboard (or fails within timeout_ms). The program's main() must call
// run_clipboard_server_if_requested() first. Needs DISPLAY. Any thread.
varnel::Status serve_clipboard_detached(const ClipboardContent& content, const std::string& server_name,
                                        int timeout_ms = 10000);

// Call first in main(), before anything else runs: when this process was started by serve_clipboard_detached it
// detaches from its parent, serves the clipboard until another program takes it and answers the exit code;
// otherwise it answers nullopt at once and does nothing.
std::optional<int> run_clipboard_server_if_requested();

}  // namespace desktop
