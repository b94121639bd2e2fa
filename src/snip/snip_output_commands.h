#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "src/app/page_records.h"

// The snip page commands that take the capture out of the overlay: print, save, QR, text and
// element queries. Each returns the JSON the page receives.
namespace varnel {

// Main-thread command:
nlohmann::ordered_json snip_print_image(const std::string& png_data_url);
// Blocking work, run in the blocking pool:
nlohmann::ordered_json snip_list_automation_elements(std::int64_t display_id, std::optional<Point> point);
nlohmann::ordered_json snip_save_image(const SaveImageRequest& request);
nlohmann::ordered_json snip_scan_qrcode(const std::string& png_data_url);
nlohmann::ordered_json snip_ocr_text(const std::string& png_data_url);

}  // namespace varnel
