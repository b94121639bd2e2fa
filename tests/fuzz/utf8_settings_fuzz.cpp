// config.json as the settings reader takes it, and the text helpers over bytes that need not be UTF-8 (a
// setting's value is whatever the file held).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "kit/utf8.h"
#include "src/base/settings.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // The bytes on their own heap block of exact size, so that a read past them is caught.
  const std::unique_ptr<char[]> copy(new char[size == 0 ? 1 : size]);
  if (size != 0) std::memcpy(copy.get(), data, size);
  const std::string_view text(copy.get(), size);

  const std::string_view trimmed = varnel::kit::trim_unicode_white_space(text);
  if (trimmed.data() < text.data() || trimmed.data() + trimmed.size() > text.data() + text.size()) std::abort();
  (void)varnel::kit::is_valid_utf8(text);
  (void)varnel::kit::first_characters(text, size % 7);
  (void)varnel::kit::character_count(text);

  // The whole input as config.json.
  const auto value = nlohmann::json::parse(text, nullptr, false);
  if (!value.is_discarded()) {
    const varnel::Settings settings = varnel::normalize_settings(value);
    // What is written back is JSON again.
    if (nlohmann::json::parse(varnel::serialize_settings(settings), nullptr, false).is_discarded()) std::abort();
    (void)varnel::settings_pretty_json(settings);
  }

  // The raw bytes as the value of each text setting, nested too, as a store of another program might leave it.
  const std::string raw(text);
  const nlohmann::json object = {
      {"language", raw},
      {"theme", raw},
      {"hotkeys", {{"snip", raw}, {"pin", raw}, {"togglePins", raw}, {"toggleClickThrough", raw}}},
      {"output", {{"namingTemplate", raw}, {"quickSavePath", raw}, {"quickSaveDir", raw}}},
      {"behavior", {{"frameShotFrame", raw}}},
      {"sync", {{"enabled", true}, {"serverUrl", raw}, {"username", raw}, {"remoteDir", raw}}},
  };
  (void)varnel::normalize_settings(object);
  return 0;
}
