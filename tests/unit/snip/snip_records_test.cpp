// The overlay page's records of the snip commands as their readers take them.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "desktop/json_text.h"
#include "src/snip/snip_records.h"
#include "tests/support/arg_rows.h"

namespace varnel {
namespace {

using nlohmann::json;

using testing_rows::ArgRow;
using testing_rows::row_name;

class ProbeTest : public testing::TestWithParam<ArgRow> {};

// The outer value says whether reading succeeded, not whether a probe was there. Null and an
// absent key are therefore accepted, each as a successful read of nothing.
TEST_P(ProbeTest, ReadsProbeOrNothing) {
  const json args = json::parse(GetParam().args);
  EXPECT_EQ(ArgReader(args).optional_record("probe", &read_pixel_probe).has_value(), GetParam().accepted);
}

// A probe may come as an object or as an array in field order. Both colour lists need exactly four
// whole numbers: three entries or a 7.5 refuse the record, while 300 passes because the reader
// checks no range.
INSTANTIATE_TEST_SUITE_P(
    Rows, ProbeTest,
    testing::Values(ArgRow{"null", R"({"probe":null})", true}, ArgRow{"absent", R"({})", true},
                    ArgRow{"object", R"({"probe":{"x":1,"y":2,"before":[1,2,3,4],"after":[5,6,7,300]}})", true},
                    ArgRow{"array", R"({"probe":[1,2,[1,2,3,4],[5,6,7,8]]})", true},
                    ArgRow{"before_of_three", R"({"probe":{"x":1,"y":2,"before":[1,2,3],"after":[5,6,7,8]}})", false},
                    ArgRow{"fraction_in_after", R"({"probe":[1,2,[1,2,3,4],[5,6,7.5,8]]})", false},
                    ArgRow{"missing_after", R"({"probe":{"x":1,"y":2,"before":[1,2,3,4]}})", false},
                    ArgRow{"array_of_three", R"({"probe":[1,2,[1,2,3,4]]})", false}),
    row_name);

// The parameterised tests run under the name Rows/ProbeTest, so this plain test can share the
// suite name without a clash.
TEST(ProbeTest, KeepsValuesWithoutRangeCheck) {
  const json args = json::parse(R"({"probe":{"x":-1,"y":2,"before":[0,0,0,0],"after":[-5,256,7,1000]}})");
  const auto probe = ArgReader(args).optional_record("probe", &read_pixel_probe);
  // The first check is for a successful read, the second for a probe inside it; both are needed
  // before the double dereference.
  ASSERT_TRUE(probe && *probe);
  EXPECT_EQ(**probe, (PixelProbe{-1, 2, {0, 0, 0, 0}, {-5, 256, 7, 1000}}));
}

class SaveRequestTest : public testing::TestWithParam<ArgRow> {};

TEST_P(SaveRequestTest, ReadsRequest) {
  const json args = json::parse(GetParam().args);
  const auto request = ArgReader(args).record("request", &read_save_image_request);
  EXPECT_EQ(request.has_value(), GetParam().accepted);
  // Each accepted row must spell the same request, since they are all compared with this one
  // value.
  if (request) {
    EXPECT_EQ(*request, (SaveImageRequest{"data:image/png;base64,AA", Rect{1, 2, 3, 4}, -7, "quick"}));
  }
}

// The record and the rectangle inside it may each be an object or an array, and the two accepted
// rows use opposite forms. The negative display id is kept, but 9223372036854775808 is one past
// the largest signed 64-bit value and is refused.
INSTANTIATE_TEST_SUITE_P(
    Rows, SaveRequestTest,
    testing::Values(
        ArgRow{
            "object",
            R"({"request":{"pngDataUrl":"data:image/png;base64,AA","rect":[1,2,3,4],"displayId":-7,"mode":"quick"}})",
            true},
        ArgRow{"array", R"({"request":["data:image/png;base64,AA",{"x":1,"y":2,"width":3,"height":4},-7,"quick"]})",
               true},
        ArgRow{"display_id_fraction",
               R"({"request":{"pngDataUrl":"u","rect":[1,2,3,4],"displayId":1.5,"mode":"quick"}})", false},
        ArgRow{"display_id_too_large",
               R"({"request":{"pngDataUrl":"u","rect":[1,2,3,4],"displayId":9223372036854775808,"mode":"q"}})", false},
        ArgRow{"missing_mode", R"({"request":{"pngDataUrl":"u","rect":[1,2,3,4],"displayId":1}})", false},
        ArgRow{"bad_rect", R"({"request":{"pngDataUrl":"u","rect":[1,2,3],"displayId":1,"mode":"q"}})", false}),
    row_name);

// A key of the record the page sent twice is refused, not silently the last; the bridge's parser names the
// repeats.
TEST(StrictRecords, RefuseARepeatedKeyOfTheirs) {
  struct Row {
    const char* args;
    bool accepted;
    const char* detail;  // part of the error's detail
  };
  // The repeated `after` carries the same value both times and is still refused, so the repeat
  // itself counts and not a conflict. The repeated `x` sits in the nested rectangle, which shows
  // that the check reaches below the record's own keys.
  const Row rows[] = {
      {R"({"probe":{"x":1,"y":2,"before":[0,0,0,0],"after":[1,1,1,1]}})", true, ""},
      {R"({"probe":{"x":1,"y":2,"before":[0,0,0,0],"after":[1,1,1,1],"after":[1,1,1,1]}})", false,
       "duplicate field `after`"},
      {R"({"request":{"pngDataUrl":"u","rect":{"x":1,"x":1,"y":2,"width":3,"height":4},"displayId":1,"mode":"q"}})",
       false, "duplicate field `x`"},
      {R"({"request":{"pngDataUrl":"u","pngDataUrl":"u","rect":[1,2,3,4],"displayId":1,"mode":"q"}})", false,
       "duplicate field `pngDataUrl`"},
  };
  for (const Row& row : rows) {
    std::vector<std::string> repeated;
    // A parsed object keeps one value per key, so the repeat can no longer be seen in `args`. The
    // names collected in `repeated` have to travel to the reader with it.
    const auto args = desktop::parse_json_text(row.args, &repeated);
    ASSERT_TRUE(args.has_value()) << row.args;
    const ArgReader reader(*args, repeated);
    std::string error;
    if (args->contains("probe")) {
      if (auto read = reader.optional_record("probe", &read_pixel_probe); !read) error = read.error().detail;
    } else {
      if (auto read = reader.record("request", &read_save_image_request); !read) error = read.error().detail;
    }
    // An empty detail stands for acceptance here, so a refusal must bring a detail to be counted
    // as one.
    EXPECT_EQ(error.empty(), row.accepted) << row.args;
    // Searching for an empty string succeeds at position 0, so accepted rows pass this check
    // without a special case.
    EXPECT_NE(error.find(row.detail), std::string::npos) << row.args << ": " << error;
  }
}

}  // namespace
}  // namespace varnel
