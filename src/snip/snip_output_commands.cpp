// Stand-ins until the output commands land: nothing is printed, saved or recognised.
#include "src/snip/snip_output_commands.h"

namespace varnel {

nlohmann::ordered_json snip_print_image(const std::string& /*png_data_url*/) {
    nlohmann::ordered_json answer;
    answer["printed"] = false;
    answer["error"] = "printing is not available";
    return answer;
}

nlohmann::ordered_json snip_list_automation_elements(std::int64_t /*display_id*/, std::optional<Point> /*point*/) {
    nlohmann::ordered_json answer;
    answer["ok"] = false;
    answer["reason"] = "invalid-bounds";
    return answer;
}

nlohmann::ordered_json snip_save_image(const SaveImageRequest& /*request*/) {
    nlohmann::ordered_json answer;
    answer["saved"] = false;
    return answer;
}

namespace {
nlohmann::ordered_json not_found() {
    nlohmann::ordered_json answer;
    answer["found"] = false;
    answer["text"] = "";
    return answer;
}
}  // namespace

nlohmann::ordered_json snip_scan_qrcode(const std::string& /*png_data_url*/) { return not_found(); }

nlohmann::ordered_json snip_ocr_text(const std::string& /*png_data_url*/) { return not_found(); }

}  // namespace varnel
