// Usage: output_clipboard_host <width> <height> [alpha | png <file> | waits | partway <file>]
//        output_clipboard_host read-pieces <file>
// Writes a gradient image (pixel 0,0 half transparent with "alpha") with write_clipboard_image, prints one JSON
// line {"event":"ready","written":...} and serves the clipboard until it is stopped. With "png" the image's own
// PNG (as encode_png makes it) is handed over too and saved to <file> for comparison. With "waits" the image's PNG
// is made by an encoder that starts only once a line comes on standard input, while another thread, having
// printed {"event":"waiting"}, waits for the clipboard's encoding and then prints {"event":"waited","encoded":...}
// (whether the encoder had finished). With "partway" the image is noise (its PNG barely compresses) whose RGB
// bytes are saved to <file>, and its PNG is served as the program's encoder makes it; after the first stripes the
// encoder prints {"event":"partway","bytes":...} (the bytes handed on so far) and waits for a line on standard
// input before it goes on, so a paste can be watched while the PNG is being made. "read-pieces" pastes image/png as
// another X client, printing {"event":"piece","bytes":...} (all received so far) after each piece that arrives, then
// saves what it got to <file> and prints
// {"event":"read","ok":...}.
#include <gtk/gtk.h>

#include <atomic>
#include <chrono>
#include <string_view>
#include <cstdio>
#include <fstream>
#include <cstdlib>
#include <future>
#include <iostream>
#include <memory>
#include <string>
#include <thread>

#include "desktop/clipboard.h"
#include "desktop/x_selection_read.h"

#include "src/image/output.h"
#include "src/image/output_clipboard.h"
#include "src/image/png_writer.h"

namespace {

int read_pieces(const char* file) {
  auto read = desktop::read_x_selection(
      "", "CLIPBOARD", "image/png",
      [](std::string_view received, std::string&) {
        std::printf("{\"event\":\"piece\",\"bytes\":%zu}\n", received.size());
        std::fflush(stdout);
        return true;
      },
      std::chrono::seconds(60));
  if (read) std::ofstream(file, std::ios::binary) << *read;
  std::printf("{\"event\":\"read\",\"ok\":%s}\n", read ? "true" : "false");
  std::fflush(stdout);
  return read ? 0 : 1;
}

// Noise from a hash of the position: a PNG of it is about as large as its pixels.
std::uint8_t noise(std::uint32_t x, std::uint32_t y, std::uint32_t channel) {
  std::uint32_t v = x * 73856093u ^ y * 19349663u ^ channel * 83492791u;
  v ^= v >> 13;
  v *= 0x5bd1e995u;
  v ^= v >> 15;
  return static_cast<std::uint8_t>(v);
}

int partway(varnel::RgbaImage image, const char* file) {
  std::string rgb;
  for (std::uint32_t y = 0; y < image.height; ++y)
    for (std::uint32_t x = 0; x < image.width; ++x) {
      std::uint8_t* p = image.pixels.data() + (static_cast<std::size_t>(y) * image.width + x) * 4;
      for (std::uint32_t c = 0; c < 3; ++c) {
        p[c] = noise(x, y, c);
        rgb.push_back(static_cast<char>(p[c]));
      }
    }
  std::ofstream(file, std::ios::binary) << rgb;
  const varnel::Image value = varnel::image_of(image);
  const varnel::Status taken = desktop::write_clipboard_png_streamed(
      image.width, image.height, varnel::png_size_bound(value.pixels), [value](desktop::GrowingBytes& png) {
        int pieces = 0;
        return varnel::encode_png_pieces(value.pixels, [&](std::string_view piece) {
          if (!png.append(piece)) return false;
          // The header and two stripes.
          if (++pieces == 3) {
            std::printf("{\"event\":\"partway\",\"bytes\":%zu}\n", png.view().bytes.size());
            std::fflush(stdout);
            std::string line;
            std::getline(std::cin, line);
          }
          return true;
        });
      });
  std::printf("{\"event\":\"ready\",\"written\":%s}\n", taken ? "true" : "false");
  std::fflush(stdout);
  gtk_main();
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::string(argv[1]) == "read-pieces") return read_pieces(argv[2]);
  if (argc < 3) return 2;
  gtk_init(&argc, &argv);
  const auto w = static_cast<std::uint32_t>(std::strtoul(argv[1], nullptr, 10));
  const auto h = static_cast<std::uint32_t>(std::strtoul(argv[2], nullptr, 10));
  const bool alpha = argc > 3 && std::string(argv[3]) == "alpha";
  varnel::RgbaImage image{w, h, std::vector<std::uint8_t>(static_cast<std::size_t>(w) * h * 4)};
  for (std::uint32_t y = 0; y < h; ++y)
    for (std::uint32_t x = 0; x < w; ++x) {
      std::uint8_t* p = image.pixels.data() + (static_cast<std::size_t>(y) * w + x) * 4;
      p[0] = static_cast<std::uint8_t>(x * 255 / (w > 1 ? w - 1 : 1));
      p[1] = static_cast<std::uint8_t>(y * 255 / (h > 1 ? h - 1 : 1));
      p[2] = 0x40;
      p[3] = 0xFF;
    }
  if (alpha && !image.pixels.empty()) image.pixels[3] = 0x80;
  if (argc > 4 && std::string(argv[3]) == "partway") return partway(std::move(image), argv[4]);
  if (argc > 3 && std::string(argv[3]) == "waits") {
    static std::atomic<bool> encoded{false};
    auto gate = std::make_shared<std::promise<void>>();
    std::shared_future<void> opened = gate->get_future().share();
    const varnel::Status taken = desktop::write_clipboard_png_encoding(w, h, [opened, image]() {
      opened.wait();
      const auto png = varnel::encode_png(image);
      encoded = true;
      return png ? std::string(reinterpret_cast<const char*>(png->data()), png->size()) : std::string();
    });
    std::printf("{\"event\":\"ready\",\"written\":%s}\n", taken ? "true" : "false");
    std::fflush(stdout);
    std::thread([] {
      std::printf("{\"event\":\"waiting\"}\n");
      std::fflush(stdout);
      desktop::wait_for_clipboard_encoding();
      std::printf("{\"event\":\"waited\",\"encoded\":%s}\n", encoded ? "true" : "false");
      std::fflush(stdout);
    }).detach();
    std::thread([gate] {
      std::string line;
      std::getline(std::cin, line);
      gate->set_value();
    }).detach();
    gtk_main();
    return 0;
  }
  const bool with_png = argc > 4 && std::string(argv[3]) == "png";
  varnel::Result<bool> result = false;
  if (with_png) {
    const auto png = varnel::encode_png(image);
    if (!png) return 1;
    std::string bytes(reinterpret_cast<const char*>(png->data()), png->size());
    std::ofstream(argv[4], std::ios::binary) << bytes;
    varnel::Image value = varnel::image_of(image);
    value.png = std::make_shared<const std::string>(std::move(bytes));
    result = varnel::write_clipboard_image(value);
  } else {
    result = varnel::write_clipboard_image(varnel::image_of(image));
  }
  if (!result) {
    std::printf("{\"event\":\"error\",\"err\":\"%s\"}\n", result.error().c_str());
    std::fflush(stdout);
    return 1;
  }
  std::printf("{\"event\":\"ready\",\"written\":%s}\n", *result ? "true" : "false");
  std::fflush(stdout);
  gtk_main();
  return 0;
}
