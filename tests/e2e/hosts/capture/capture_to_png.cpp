// Captures a rectangle of the screen to a PNG file in one process: the whole-process path that the capture
// benchmark times against other tools.
//
// usage: capture_to_png OUT.png [X Y WIDTH HEIGHT]   (default: the whole screen)

#include "native/screen_grab.h"
#include "src/image/png_writer.h"

#include <cstdio>
#include <cstdlib>
#include <string>

int main(int argc, char** argv) {
  if (argc != 2 && argc != 6) {
    std::fprintf(stderr, "usage: capture_to_png OUT.png [X Y WIDTH HEIGHT]\n");
    return 2;
  }
  auto& grabber = varnel::native::ScreenGrabber::shared();
  std::int32_t x = 0, y = 0, w = 0, h = 0;
  if (argc == 6) {
    x = std::atoi(argv[2]);
    y = std::atoi(argv[3]);
    w = std::atoi(argv[4]);
    h = std::atoi(argv[5]);
  } else {
    const auto size = grabber.screen_size();
    if (!size) {
      std::fprintf(stderr, "capture_to_png: no X server\n");
      return 1;
    }
    w = size->width;
    h = size->height;
  }
  std::vector<std::uint8_t> png;
  const bool ok = grabber.grab(x, y, w, h, [&](const varnel::native::GrabbedPixels& p) {
    png = varnel::encode_png_pixels(varnel::PixelView{p.data, p.width, p.height, p.stride, varnel::PixelLayout::Bgrx});
  });
  if (!ok) {
    std::fprintf(stderr, "capture_to_png: the screen could not be read\n");
    return 1;
  }
  std::FILE* f = std::fopen(argv[1], "wb");
  if (f == nullptr) return 1;
  const bool written = std::fwrite(png.data(), 1, png.size(), f) == png.size();
  return std::fclose(f) == 0 && written ? 0 : 1;
}
