#pragma once

// Printing an image through the hidden "print" window and its page /print.html, whose web view answers
// window.print() with the system print dialog. Reached through deliver_image (image_output.h).

#include <string>

#include "src/base/pixel_view.h"

namespace varnel {

struct PrintAnswer {
  bool printed = false;
  std::string error;  // empty when printed
};

// The injection script for one image: "window.injectAndPrint && window.injectAndPrint(<url as JSON>);".
std::string print_script(const std::string& png_data_url);

// Checks the image ("invalid image" when it has no pixels), then hands it to the print page as a PNG data URL (of
// the PNG it was decoded from, else encoded here in parallel): at once when its page has loaded, else once it has
// (the window is built hidden by the first print and kept). Answers printed once the page took the image (it
// prints when the image has loaded), and an error when the window cannot be built, the page does not take it or
// does not load. In test mode only the report line "print-requested" is written. Blocking pool: it waits for the
// main thread and the page.
PrintAnswer print_image(const Image& image);

}  // namespace varnel
