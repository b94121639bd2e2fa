#pragma once

#include <array>
#include <cstdint>

#include <nlohmann/json.hpp>

#include "kit/result.h"
#include "src/base/command_args.h"
#include "src/base/page_records.h"

// The records the overlay page sends to the snip session's commands, and their readers. The save request is in
// src/base/page_records.h: the scrolling capture hands its image to the session's save in it too. Plain values;
// any thread.
namespace varnel {

// One pixel of a copied region before and after annotation (red, green, blue, alpha; no range check).
struct PixelProbe {
  std::int64_t x = 0;
  std::int64_t y = 0;
  std::array<std::int64_t, 4> before{};
  std::array<std::int64_t, 4> after{};
  friend bool operator==(const PixelProbe&, const PixelProbe&) = default;
};

// Strict record readers (ArgReader::record): a key of theirs sent twice is refused.
Result<PixelProbe> read_pixel_probe(const nlohmann::json& value, const RepeatedKeys& repeated = {});
// `snip_save_image`'s request.
Result<SaveImageRequest> read_save_image_request(const nlohmann::json& value, const RepeatedKeys& repeated = {});

}  // namespace varnel
