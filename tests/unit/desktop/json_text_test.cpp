#include <gtest/gtest.h>

#include <string>

#include "desktop/json_text.h"

namespace {

std::string long_text(std::size_t n, char c = 'A') { return std::string(n, c); }

struct JsonCase {
  const char* name;
  std::string text;
};
void PrintTo(const JsonCase& row, std::ostream* os) { *os << row.name; }

class JsonText : public testing::TestWithParam<JsonCase> {};

// Whatever the fast path does, the outcome is nlohmann's own.
TEST_P(JsonText, ParsesAndWritesExactlyAsTheLibrary) {
  const std::string& text = GetParam().text;
  auto expected = nlohmann::json::parse(text, nullptr, false);
  auto parsed = desktop::parse_json_text(text);
  if (expected.is_discarded()) {
    EXPECT_FALSE(parsed.has_value());
    return;
  }
  ASSERT_TRUE(parsed.has_value());
  EXPECT_EQ(*parsed, expected);
  EXPECT_EQ(desktop::json_text(*parsed), expected.dump());
}

const std::string kLong = long_text(40000);

INSTANTIATE_TEST_SUITE_P(
    Cases, JsonText,
    testing::Values(
        JsonCase{"small_object", R"({"a":1,"b":[true,null,2.5],"c":"x\"y"})"},
        JsonCase{"long_data_url_argument", R"({"pngDataUrl":"data:image/png;base64,)" + kLong + R"(","displayId":7})"},
        JsonCase{"two_long_values_in_an_array", "[\"" + kLong + "\", {\"k\": \"" + long_text(20000, 'b') + "\"}]"},
        JsonCase{"top_level_long_string", "\"" + kLong + "\""},
        JsonCase{"long_string_with_escapes", "{\"a\":\"" + kLong + "\\n\\\"" + kLong + "\"}"},
        JsonCase{"long_key_stays_a_key", "{\"" + kLong + "\" : 1}"},
        JsonCase{"long_utf8_string", "{\"a\":\"" + kLong + "\xc3\xbc\"}"},
        JsonCase{"long_string_with_control_char_is_invalid", "{\"a\":\"" + kLong + "\x01\"}"},
        JsonCase{"long_string_with_bad_utf8_is_invalid", "{\"a\":\"" + kLong + "\xff\"}"},
        JsonCase{"unterminated_long_string", "{\"a\":\"" + kLong},
        JsonCase{"long_string_then_garbage", "{\"a\":\"" + kLong + "\" x}"},
        JsonCase{"looks_like_the_marker", "{\"a\":\"varnel-long-0\",\"b\":\"" + kLong + "\"}"},
        JsonCase{"escaped_backslash_before_quote", "[\"" + kLong + "\\\\\", \"" + kLong + "\"]"},
        JsonCase{"empty_text", ""}),
    [](const auto& row) { return std::string(row.param.name); });

TEST(JsonTextWrite, OrderedObjectsKeepInsertionOrder) {
  nlohmann::ordered_json v;
  v["zeta"] = 1;
  v["alpha"] = kLong;
  v["scale"] = 2.0;
  EXPECT_EQ(desktop::json_text(v), v.dump());
  EXPECT_EQ(desktop::json_text(v).substr(0, 8), "{\"zeta\":");
}

TEST(JsonTextWrite, InvalidUtf8ThrowsLikeTheLibrary) {
  nlohmann::json v = std::string(40000, 'a') + "\xff";
  EXPECT_THROW(desktop::json_text(v), nlohmann::json::type_error);
}

}  // namespace
