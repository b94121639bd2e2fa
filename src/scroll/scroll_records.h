#pragma once

#include <cstdint>

#include <nlohmann/json.hpp>

#include "kit/result.h"
#include "src/base/command_args.h"
#include "src/base/page_records.h"

// The record an overlay page sends to start a scrolling capture, and its reader. Plain values; any thread.
namespace varnel {

// The request of `snip_scroll_start`.
struct ScrollStartRequest {
  std::uint64_t display_id = 0;
  Rect rect;
  friend bool operator==(const ScrollStartRequest&, const ScrollStartRequest&) = default;
};

// A strict record reader (ArgReader::record): a key of its sent twice is refused. As an array the rectangle
// comes first.
Result<ScrollStartRequest> read_scroll_start_request(const nlohmann::json& value, const RepeatedKeys& repeated = {});

}  // namespace varnel
