#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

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
        JsonCase{"looks_like_the_marker", "{\"a\":\"desktop-long-0\",\"b\":\"" + kLong + "\"}"},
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

// 2.4 MB of escapes: each byte is looked at a bounded number of times (a quadratic scan took seconds here).
TEST(JsonTextRead, EscapedMegabytesParseInWellUnderASecond) {
  std::string escapes;
  for (int i = 0; i < 1'200'000; ++i) escapes += "\\n";
  const std::string text = "{\"text\":\"" + escapes + "\",\"tail\":\"" + kLong + "\"}";
  const auto start = std::chrono::steady_clock::now();
  const auto parsed = desktop::parse_json_text(text);
  const auto took = std::chrono::steady_clock::now() - start;
  ASSERT_TRUE(parsed.has_value());
  EXPECT_EQ((*parsed)["text"].get_ref<const std::string&>(), std::string(1'200'000, '\n'));
  EXPECT_EQ((*parsed)["tail"], kLong);
  // Generous for a loaded machine under sanitizers; the quadratic scan took minutes at this size.
  EXPECT_LT(std::chrono::duration<double>(took).count(), 5.0);
}

// Deep nesting is refused, never a stack overflow in the code that walks the value, with or without long strings.
TEST(JsonTextRead, RefusesNestingDeeperThanTheLimit) {
  const auto nested = [](std::size_t depth, const std::string& inner) {
    return std::string(depth, '[') + inner + std::string(depth, ']');
  };
  const std::string long_string = "\"" + kLong + "\"";
  EXPECT_TRUE(desktop::parse_json_text(nested(desktop::kMaxJsonDepth, long_string)).has_value());
  EXPECT_FALSE(desktop::parse_json_text(nested(desktop::kMaxJsonDepth + 1, long_string)).has_value());
  EXPECT_FALSE(desktop::parse_json_text(nested(100'000, long_string)).has_value());
  EXPECT_FALSE(desktop::parse_json_text(std::string(100'000, '{')).has_value());
  // Brackets inside strings are text, not nesting.
  EXPECT_TRUE(desktop::parse_json_text("[\"" + std::string(100'000, '[') + "\"]").has_value());
}

// The members whose key came twice, as JSON Pointers; the value keeps the last, as the library does.
TEST(JsonTextRead, NamesRepeatedKeys) {
  struct Row {
    std::string text;
    std::vector<std::string> repeated;
  };
  const Row rows[] = {
      {R"({"rect":{"x":1,"y":2,"width":3,"height":4}})", {}},
      {R"({"rect":{"x":1,"x":5,"y":2,"width":3,"height":4}})", {"/rect/x"}},
      {R"({"a":1,"a":2,"a":3})", {"/a", "/a"}},
      {R"({"list":[{"k":1},{"k":1,"k":2}],"m":{"a/b~":[0,{"z":1,"z":1}]}})", {"/list/1/k", "/m/a~1b~0/1/z"}},
      {R"([{"x":1},{"x":2}])", {}},
      {"{\"big\":\"" + kLong + "\",\"big\":1}", {"/big"}},
  };
  for (const Row& row : rows) {
    std::vector<std::string> repeated{"stale"};
    const auto parsed = desktop::parse_json_text(row.text, &repeated);
    ASSERT_TRUE(parsed.has_value()) << row.text;
    EXPECT_EQ(*parsed, nlohmann::json::parse(row.text)) << row.text;
    EXPECT_EQ(repeated, row.repeated) << row.text;
  }
}

}  // namespace
