// Usage: output_clipboard_host <width> <height> [alpha | png <file> | waits]
// Writes a gradient image (pixel 0,0 half transparent with "alpha") with write_clipboard_image, prints one JSON
// line {"event":"ready","written":...} and serves the clipboard until it is stopped. With "png" the image's own
// PNG (as encode_png makes it) is handed over too and saved to <file> for comparison. With "waits" the image's PNG
// is made by an encoder that starts only once a line comes on standard input, while another thread, having
// printed {"event":"waiting"}, waits for the clipboard's encoding and then prints {"event":"waited","encoded":...}
// (whether the encoder had finished).
#include <gtk/gtk.h>

#include <atomic>
#include <cstdio>
#include <fstream>
#include <cstdlib>
#include <future>
#include <iostream>
#include <memory>
#include <string>
#include <thread>

#include "desktop/clipboard.h"

#include "src/image/output.h"
#include "src/image/output_clipboard.h"

int main(int argc, char** argv) {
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
