#pragma once
// Downloading a pin's new image: the checks and limits of a replacement from a URL, behind a small HTTP port.
#include <cstddef>
#include <string>

#include "kit/result.h"
#include "src/image/output.h"

namespace varnel {

inline constexpr std::size_t kMaxPinUrlBytes = 2048;
inline constexpr std::size_t kMaxPinDownloadBytes = 20 * 1024 * 1024;

// The download of an image for a pin; the error is one of the report's codes ("invalid-url",
// "unsupported-protocol", "url-too-long", "network-error", "http-error", "response-too-large", "invalid-image").
// One GET with a total limit of 10 s, at most 10 redirects and only to http or https, the body streamed up to
// kMaxPinDownloadBytes. Any thread; blocks.
Result<RgbaImage> download_pin_image(const std::string& url);

}  // namespace varnel
