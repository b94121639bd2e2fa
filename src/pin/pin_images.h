#pragma once

// Pin images reach the pin host page as URLs of the program's own scheme
// ("varnel-app://localhost/pin-images/<id>/<version>.png"), not inline as data URLs: the engine keeps a copy of
// every data URL an image element was given for as long as the page lives (13 MB of text for each 4K pin ever
// shown, freed by nothing), while an image fetched by URL leaves with its element.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "src/pin/pin_state.h"

namespace varnel {

// The URL under which the page fetches the pin's image at that version.
std::string pin_image_url(const std::string& id, std::uint64_t version);

// The PNG bytes for a path of the program's scheme ("/pin-images/<id>/<version>.png") when the pin is among
// `pins` at that version; none for another path, a pin that is gone or an older version.
std::optional<std::shared_ptr<const std::string>> pin_image_for_path(const PinMap& pins, std::string_view path);

// Registers the pin images with the program's scheme, served from the managed pin state. Once, at start.
void serve_pin_images();

}  // namespace varnel
