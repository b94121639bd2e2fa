// The scrolling capture's start request as its reader takes it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "desktop/json_text.h"
#include "src/scroll/scroll_records.h"
#include "tests/support/arg_rows.h"

namespace varnel {
namespace {

using nlohmann::json;

using testing_rows::ArgRow;
using testing_rows::row_name;

// Checks how the scroll start request is read out of JSON arguments, through the same ArgReader
// call in both tests. The parameterised test parses each row with the plain JSON parser and
// compares the outcome with the row's verdict and one fixed record. The strict test uses the
// bridge's parser instead, whose list of repeated keys has to reach the reader along with the
// parsed value.
class ScrollRequestTest : public testing::TestWithParam<ArgRow> {};

TEST_P(ScrollRequestTest, ReadsRequest) {
  const json args = json::parse(GetParam().args);
  const auto request = ArgReader(args).record("request", &read_scroll_start_request);
  EXPECT_EQ(request.has_value(), GetParam().accepted);
  if (request) {
    EXPECT_EQ(*request, (ScrollStartRequest{7, Rect{1, 2, 3, 4}}));
  }
}

// The positional form takes exactly two items, rect before display id, the reverse of the struct's
// order; an unknown key such as "other" is ignored.
INSTANTIATE_TEST_SUITE_P(
    Rows, ScrollRequestTest,
    testing::Values(ArgRow{"object", R"({"request":{"displayId":7,"rect":[1,2,3,4],"other":1}})", true},
                    ArgRow{"array_rect_first", R"({"request":[[1,2,3,4],7]})", true},
                    ArgRow{"negative_display", R"({"request":{"displayId":-1,"rect":[1,2,3,4]}})", false},
                    ArgRow{"missing_rect", R"({"request":{"displayId":7}})", false},
                    ArgRow{"array_of_three", R"({"request":[[1,2,3,4],7,1]})", false}),
    row_name);

// A key of the record the page sent twice is refused, not silently the last; the bridge's parser names the
// repeats.
TEST(StrictRecords, RefuseARepeatedKeyOfTheirs) {
  struct Row {
    const char* args;
    bool accepted;
    const char* detail;  // part of the error's detail
  };
  // Repeats are tried in a nested rect, at the top level and inside the positional form; height is
  // 4 both times, so even equal values are refused.
  const Row rows[] = {
      {R"({"request":{"displayId":7,"rect":{"x":1,"y":2,"width":3,"height":4}}})", true, ""},
      {R"({"request":{"displayId":7,"rect":{"x":1,"y":2,"width":3,"height":4,"height":4}}})", false,
       "duplicate field `height`"},
      {R"({"request":{"displayId":7,"displayId":7,"rect":[1,2,3,4]}})", false, "duplicate field `displayId`"},
      {R"({"request":[{"x":1,"y":1,"y":2,"width":3,"height":4},7]})", false, "duplicate field `y`"},
  };
  for (const Row& row : rows) {
    std::vector<std::string> repeated;
    const auto args = desktop::parse_json_text(row.args, &repeated);
    // Parsing succeeds even with a repeated key; the refusal comes only from the reader.
    ASSERT_TRUE(args.has_value()) << row.args;
    const ArgReader reader(*args, repeated);
    std::string error;
    if (auto read = reader.record("request", &read_scroll_start_request); !read) error = read.error().detail;
    EXPECT_EQ(error.empty(), row.accepted) << row.args;
    // An accepted row has an empty detail, which find locates at position 0, so this check holds
    // there too.
    EXPECT_NE(error.find(row.detail), std::string::npos) << row.args << ": " << error;
  }
}

}  // namespace
}  // namespace varnel
