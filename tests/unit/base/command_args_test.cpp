/*
 * Checks how ArgReader turns the JSON arguments of a command into typed values, and which input it
 * refuses. A read returns either the value or an error with the key, a detail text and a flag that
 * tells a missing key from a mistyped one. Most cases are table rows of JSON text that is parsed
 * first, so the number type chosen by the JSON parser is part of what is tested. The last test
 * adds the list of repeated keys, which a parsed object can no longer show.
 */
#include "src/base/command_args.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "desktop/json_text.h"
#include "tests/support/arg_rows.h"

namespace varnel {
namespace {

using nlohmann::json;

using testing_rows::ArgRow;
using testing_rows::row_name;

// Each row gives a name, the arguments as JSON text and whether the read must succeed.
class DisplayIdTest : public testing::TestWithParam<ArgRow> {};

TEST_P(DisplayIdTest, AcceptsOnlySigned64BitIntegers) {
  const json args = json::parse(GetParam().args);
  const ArgResult<std::int64_t> id = ArgReader(args).display_id("displayId");
  EXPECT_EQ(id.has_value(), GetParam().accepted);
  // error() may be called only on a failed result.
  if (!id) {
    EXPECT_EQ(id.error().key, "displayId");
  }
}

// nlohmann::json stores 9223372036854775808 (2^63) as an unsigned integer, so it has to be refused
// by range, as a plain conversion would turn it negative. 1.0 and 1e3 are stored as floating point
// and are refused even though their values are whole.
INSTANTIATE_TEST_SUITE_P(
    Rows, DisplayIdTest,
    testing::Values(ArgRow{"zero", R"({"displayId":0})", true}, ArgRow{"negative_one", R"({"displayId":-1})", true},
                    ArgRow{"int64_max", R"({"displayId":9223372036854775807})", true},
                    ArgRow{"int64_min", R"({"displayId":-9223372036854775808})", true},
                    ArgRow{"two_to_the_63", R"({"displayId":9223372036854775808})", false},
                    ArgRow{"uint64_max", R"({"displayId":18446744073709551615})", false},
                    ArgRow{"fraction", R"({"displayId":1.5})", false},
                    ArgRow{"float_written_whole", R"({"displayId":1.0})", false},
                    ArgRow{"exponent_form", R"({"displayId":1e3})", false},
                    ArgRow{"string", R"({"displayId":"1"})", false}, ArgRow{"null", R"({"displayId":null})", false},
                    ArgRow{"missing", R"({})", false}, ArgRow{"boolean", R"({"displayId":true})", false}),
    row_name);

TEST(ArgReaderTest, MissingAndMistypedAreTold) {
  const json args = json::parse(R"({"msg":5,"other":"x"})");
  const ArgReader reader(args);
  // A missing key and a wrong type both fail, and only the missing flag separates them, so both
  // halves check it.
  const ArgResult<std::string> missing = reader.text("url");
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().missing);
  EXPECT_EQ(missing.error().key, "url");
  const ArgResult<std::string> mistyped = reader.text("msg");
  ASSERT_FALSE(mistyped);
  EXPECT_FALSE(mistyped.error().missing);
  // The full text is compared, so the wording and the backticks around the value are part of the
  // contract.
  EXPECT_EQ(mistyped.error().detail, "invalid type: integer `5`, expected a string");
}

TEST(ArgReaderTest, NumbersAcceptIntegersAndFractions) {
  const json args = json::parse(R"({"a":3,"b":-2.5,"c":"3","d":null,"e":18446744073709551615})");
  const ArgReader reader(args);
  EXPECT_EQ(*reader.number("a"), 3.0);
  EXPECT_EQ(*reader.number("b"), -2.5);
  EXPECT_FALSE(reader.number("c"));
  EXPECT_FALSE(reader.number("d"));
  // A double cannot hold 2^64 - 1; the value read and the literal here both round to 2^64, so they
  // compare equal.
  EXPECT_EQ(*reader.number("e"), 18446744073709551615.0);
}

// These reads nest two layers: the outer result says whether the argument was acceptable, the
// inner optional whether there was a value. One star removes the outer layer, so
// *optional_bool("absent") is a success that holds nothing, while "bad" fails in the outer layer.
TEST(ArgReaderTest, OptionalKindsTreatNullAndAbsenceAlike) {
  const json args = json::parse(R"({"snapNull":null,"snap":true,"bad":"yes","detail":null,"d2":{"k":[1]}})");
  const ArgReader reader(args);
  EXPECT_EQ(*reader.optional_bool("snapNull"), std::nullopt);
  EXPECT_EQ(*reader.optional_bool("absent"), std::nullopt);
  EXPECT_EQ(*reader.optional_bool("snap"), std::optional<bool>(true));
  EXPECT_FALSE(reader.optional_bool("bad"));
  EXPECT_EQ(*reader.optional_value("detail"), std::nullopt);
  EXPECT_EQ(*reader.optional_value("absent"), std::nullopt);
  // Two stars: the first opens the result, the second the optional.
  EXPECT_EQ(**reader.optional_value("d2"), json::parse(R"({"k":[1]})"));
  // A JSON value argument keeps null as a value but refuses absence.
  EXPECT_EQ(*reader.value("detail"), json(nullptr));
  EXPECT_FALSE(reader.value("absent"));
}

class RectTest : public testing::TestWithParam<ArgRow> {};

// Accepted rows must all describe the rectangle {1, 2, 3, 4}, since that one value is compared for
// each of them.
TEST_P(RectTest, ReadsObjectOrFourIntegers) {
  const json args = json::parse(GetParam().args);
  const ArgResult<Rect> rect = ArgReader(args).rect("rect");
  EXPECT_EQ(rect.has_value(), GetParam().accepted);
  if (rect) {
    EXPECT_EQ(*rect, (Rect{1, 2, 3, 4}));
  }
}

// An array is read by position as x, y, width, height and must have exactly four members. In an
// object the order is free and unknown keys such as z are ignored, but all four fields are
// required. Null is a failure here, unlike for the optional point.
INSTANTIATE_TEST_SUITE_P(
    Rows, RectTest,
    testing::Values(ArgRow{"object", R"({"rect":{"x":1,"y":2,"width":3,"height":4}})", true},
                    ArgRow{"object_extra_keys", R"({"rect":{"height":4,"x":1,"z":9,"y":2,"width":3}})", true},
                    ArgRow{"array", R"({"rect":[1,2,3,4]})", true},
                    ArgRow{"array_of_three", R"({"rect":[1,2,3]})", false},
                    ArgRow{"array_of_five", R"({"rect":[1,2,3,4,5]})", false},
                    ArgRow{"fraction", R"({"rect":{"x":1.5,"y":2,"width":3,"height":4}})", false},
                    ArgRow{"missing_height", R"({"rect":{"x":1,"y":2,"width":3}})", false},
                    ArgRow{"string_member", R"({"rect":[1,"2",3,4]})", false},
                    ArgRow{"beyond_int64", R"({"rect":[1,2,3,9223372036854775808]})", false},
                    ArgRow{"null", R"({"rect":null})", false}, ArgRow{"number", R"({"rect":7})", false}),
    row_name);

class PointTest : public testing::TestWithParam<ArgRow> {};

TEST_P(PointTest, ReadsPointOrNothing) {
  const json args = json::parse(GetParam().args);
  // has_value asks the outer result, so the null and absent rows are accepted although they carry
  // no point.
  EXPECT_EQ(ArgReader(args).optional_point("point").has_value(), GetParam().accepted);
}

// Unlike a rectangle, a point takes fractions. A value that is present but malformed is an error
// and is not treated as absent.
INSTANTIATE_TEST_SUITE_P(Rows, PointTest,
                         testing::Values(ArgRow{"object", R"({"point":{"x":1.5,"y":-2}})", true},
                                         ArgRow{"array", R"({"point":[1.5,2]})", true},
                                         ArgRow{"null", R"({"point":null})", true}, ArgRow{"absent", R"({})", true},
                                         ArgRow{"missing_y", R"({"point":{"x":1}})", false},
                                         ArgRow{"array_of_three", R"({"point":[1,2,3]})", false},
                                         ArgRow{"string_x", R"({"point":{"x":"1","y":2}})", false}),
                         row_name);

// A record key the page sent twice is refused, not silently the last; the bridge's parser names the repeats.
TEST(StrictRecords, RefuseARepeatedKeyOfTheirs) {
  struct Row {
    const char* args;
    bool accepted;
    const char* detail;  // part of the error's detail
  };
  // Only a repeat of a field that the record itself reads is refused: x twice fails, while "other"
  // twice is ignored like any unknown key. The repeated "rect" lies one level up, outside the
  // record, and passes too.
  const Row rows[] = {
      {R"({"rect":{"x":1,"y":2,"width":3,"height":4}})", true, ""},
      {R"({"rect":{"x":1,"y":2,"width":3,"height":4,"x":1}})", false, "duplicate field `x`"},
      {R"({"rect":{"x":1,"y":2,"width":3,"height":4,"other":1,"other":2}})", true, ""},
      {R"({"rect":[1,2,3,4],"rect":[1,2,3,4]})", true, ""},
  };
  for (const Row& row : rows) {
    std::vector<std::string> repeated;
    // The parsed object keeps one value per key, so the repeats have to come out through this
    // second argument and be handed to the reader beside the arguments.
    const auto args = desktop::parse_json_text(row.args, &repeated);
    ASSERT_TRUE(args.has_value()) << row.args;
    const auto read = ArgReader(*args, repeated).rect("rect");
    EXPECT_EQ(read.has_value(), row.accepted) << row.args;
    if (!read) {
      EXPECT_NE(read.error().detail.find(row.detail), std::string::npos) << row.args << ": " << read.error().detail;
    }
    // Without the parser's report the same value reads as before: the last of each key.
    EXPECT_TRUE(ArgReader(*args).rect("rect")) << row.args;
  }
}

}  // namespace
}  // namespace varnel
