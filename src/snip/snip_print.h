#pragma once

// Printing the rendered selection through the hidden "print" window and its page /print.html, whose web view
// answers window.print() with the system print dialog. The session is never touched.

#include <string>

#include <nlohmann/json.hpp>

#include "src/base/page_pixels.h"

namespace varnel {

struct PrintAnswer {
  bool printed = false;
  std::string error;  // empty when printed
};

// {"printed": true} or {"printed": false, "error": text}.
nlohmann::ordered_json print_answer_json(const PrintAnswer& answer);

// The injection script for one image: "window.injectAndPrint && window.injectAndPrint(<url as JSON>);".
std::string print_script(const std::string& png_data_url);

// Checks the image, then hands it to the print page: at once when its page has loaded, else once it has (the
// window is built hidden by the first print and kept). Answers printed once the page took the image (it prints
// when the image has loaded), and an error when the window cannot be built, the page does not take it or does
// not load. In test mode only the report line "print-requested" is written. Blocking pool: it waits for the
// main thread and the page.
PrintAnswer print_image(const std::string& png_data_url);

// print_image for an image handed over as pixels (encoded here as a PNG data URL for the print page).
PrintAnswer print_pixels(const PagePixels& pixels);

// The page command, with the image as a PNG data URL or as pixels. Blocking pool.
nlohmann::ordered_json snip_print_image(const std::string& png_data_url);
nlohmann::ordered_json snip_print_pixels(const PagePixels& pixels);

}  // namespace varnel
