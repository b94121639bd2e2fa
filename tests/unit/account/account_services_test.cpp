/*
 * Checks how the sign-in return address is picked out of a program's argument list, and that a
 * callback text is refused when it is not valid UTF-8. The argument lists form a table that runs
 * through one parameterised test body, so a new case is a new row.
 */
#include "src/account/account_services.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace varnel {
namespace {

struct CallbackRow {
  const char* name;
  std::vector<std::string> args;
  // Compared as a whole optional: nullopt demands that no argument matches, and a text demands
  // that very argument with its query and fragment.
  std::optional<std::string> expected;
};

void PrintTo(const CallbackRow& row, std::ostream* os) { *os << row.name; }

class FindAuthCallbackUrlTest : public testing::TestWithParam<CallbackRow> {};

TEST_P(FindAuthCallbackUrlTest, FindsTheFirstCallback) {
  EXPECT_EQ(find_auth_callback_url(GetParam().args), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Rows, FindAuthCallbackUrlTest,
    testing::Values(
        CallbackRow{"plain", {"varnel_app", "varnel://auth/callback"}, "varnel://auth/callback"},
        CallbackRow{"query_and_fragment_kept",
                    {"varnel_app", "varnel://auth/callback?code=1&s=2#f"},
                    "varnel://auth/callback?code=1&s=2#f"},
        CallbackRow{"fragment_only", {"varnel_app", "varnel://auth/callback#f"}, "varnel://auth/callback#f"},
        CallbackRow{
            "first_of_two", {"x", "varnel://auth/callback?a", "varnel://auth/callback?b"}, "varnel://auth/callback?a"},
        CallbackRow{
            "skips_other_paths", {"x", "varnel://auth/other", "varnel://auth/callback"}, "varnel://auth/callback"},
        CallbackRow{"longer_path", {"x", "varnel://auth/callback/more"}, std::nullopt},
        CallbackRow{"prefix_of_path", {"x", "varnel://auth/callbackx"}, std::nullopt},
        CallbackRow{"scheme_in_capitals", {"x", "VARNEL://auth/callback"}, std::nullopt},
        CallbackRow{"single_slash", {"x", "varnel:/auth/callback"}, std::nullopt},
        CallbackRow{"inside_another_word", {"x", "--url=varnel://auth/callback"}, std::nullopt},
        CallbackRow{"none", {"varnel_app"}, std::nullopt}, CallbackRow{"empty_list", {}, std::nullopt}),
    [](const testing::TestParamInfo<CallbackRow>& row) { return std::string(row.param.name); });

// The byte 0xff occurs in no UTF-8 sequence.
TEST(EmitAccountCallbackTest, RefusesTextThatIsNotUtf8) {
  EXPECT_FALSE(emit_account_callback("varnel://auth/callback?c=\xff"));
}

}  // namespace
}  // namespace varnel
