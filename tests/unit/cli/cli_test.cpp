/*
 * Checks how command-line words become a command, an error with its exact message, or no command
 * at all. Tables of word lists run through two entry points: parse_cli accepts --cli only directly
 * after the program name, while parse_cli_args looks for it anywhere in the list. The last test
 * calls the subcommand parser directly with no words. Results are compared as whole values, so an
 * option that changes by accident fails its row.
 */
#include "src/cli/cli.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace varnel {
namespace {

using Words = std::vector<std::string>;

struct CliRow {
  const char* name;
  Words args;  // program name first
  CliParse expected;
};

void PrintTo(const CliRow& row, std::ostream* os) { *os << row.name; }

class ParseCliTest : public testing::TestWithParam<CliRow> {};

TEST_P(ParseCliTest, GivesTheExpectedOutcome) {
  const CliRow& row = GetParam();
  EXPECT_EQ(parse_cli(row.args), row.expected);
}

// Starts from a default SnipCli and applies the row's edit, so a row names only the fields it
// expects to differ and the comparison holds the others to their defaults.
SnipCli snip_with(auto&& edit) {
  SnipCli snip;
  edit(snip);
  return snip;
}

// Both prefixes end with an opening bracket; the rows add the received text and the closing
// bracket.
const std::string kRectPrefix = "--rect 需要格式 x,y,w,h(数字),收到:「";
const std::string kQualityPrefix = "--quality 需要 1-100 的整数,收到:「";

// An option takes the next word whatever it looks like, so --out --clipboard names a file and
// leaves the clipboard off. Unknown words after snip are skipped, as --stray shows, and a repeated
// option keeps its last value. For settings set, a missing --key and a --key without a value give
// the same message. For pin, a word with two dashes is no path but a single dash is. Subcommands
// are matched in lower case only.
INSTANTIATE_TEST_SUITE_P(
    Rows, ParseCliTest,
    testing::Values(
        CliRow{"program_name_alone", {"varnel"}, CliNoCommand{}}, CliRow{"empty_list", {}, CliNoCommand{}},
        CliRow{"cli_alone", {"varnel", "--cli"}, CliError{"--cli 需要一个子命令"}},
        CliRow{"cli_snip_clipboard", {"varnel", "--cli", "snip", "--clipboard"}, CliCommand{snip_with([](SnipCli& s) {
                 s.clipboard = true;
               })}},
        CliRow{
            "rect_raised_to_minimums", {"varnel", "snip", "--rect", "10,20,0,-5"}, CliCommand{snip_with([](SnipCli& s) {
              // Width 0 and height -5 are both raised to 1; the corner is left alone.
              s.rect = CliRect{10, 20, 1, 1};
            })}},
        CliRow{"rect_rounded_half_away",
               {"varnel", "snip", "--rect", "-3.6,2.5,100.4,50"},
               CliCommand{snip_with([](SnipCli& s) {
                 // A half rounds away from zero, so 2.5 gives 3, while 100.4 gives 100. The x of
                 // -3.6 ends at 0, the least value for a corner.
                 s.rect = CliRect{0, 3, 100, 50};
               })}},
        CliRow{
            "rect_pieces_trimmed", {"varnel", "snip", "--rect", " 1 , 2 ,3 , 4 "}, CliCommand{snip_with([](SnipCli& s) {
              s.rect = CliRect{1, 2, 3, 4};
            })}},
        CliRow{"rect_unicode_spaces_trimmed",
               {"varnel", "snip", "--rect", "\u30001,2,3\u3000,\u00a04"},
               CliCommand{snip_with([](SnipCli& s) {
                 s.rect = CliRect{1, 2, 3, 4};
               })}},
        CliRow{"rect_huge_saturates",
               {"varnel", "snip", "--rect", "1e300,0,1e300,1"},
               CliCommand{snip_with([](SnipCli& s) {
                 // 1e300 is a finite double beyond the 64-bit range, so it is held at INT64_MAX.
                 // 1e400 does not even fit a double, becomes infinite and is refused in a row
                 // below.
                 s.rect = CliRect{INT64_MAX, 0, INT64_MAX, 1};
               })}},
        CliRow{"rect_hex_float", {"varnel", "snip", "--rect", "0x1p3,0,1,1"}, CliError{kRectPrefix + "0x1p3,0,1,1」"}},
        CliRow{"rect_three_numbers", {"varnel", "snip", "--rect", "1,2,3"}, CliError{kRectPrefix + "1,2,3」"}},
        CliRow{"rect_five_numbers", {"varnel", "snip", "--rect", "1,2,3,4,5"}, CliError{kRectPrefix + "1,2,3,4,5」"}},
        CliRow{"rect_infinity", {"varnel", "snip", "--rect", "1,2,inf,4"}, CliError{kRectPrefix + "1,2,inf,4」"}},
        CliRow{"rect_overflow_is_infinite",
               {"varnel", "snip", "--rect", "1,2,1e400,4"},
               CliError{kRectPrefix + "1,2,1e400,4」"}},
        CliRow{"rect_nan", {"varnel", "snip", "--rect", "1,NaN,3,4"}, CliError{kRectPrefix + "1,NaN,3,4」"}},
        CliRow{"rect_garbage", {"varnel", "snip", "--rect", "1,2x,3,4"}, CliError{kRectPrefix + "1,2x,3,4」"}},
        CliRow{"rect_empty_piece", {"varnel", "snip", "--rect", "1,,3,4"}, CliError{kRectPrefix + "1,,3,4」"}},
        CliRow{"rect_last", {"varnel", "snip", "--rect"}, CliError{"--rect 需要一个值"}},
        CliRow{"quality_zero", {"varnel", "snip", "--quality", "0"}, CliError{kQualityPrefix + "0」"}},
        CliRow{"quality_101", {"varnel", "snip", "--quality", "101"}, CliError{kQualityPrefix + "101」"}},
        CliRow{"quality_9x", {"varnel", "snip", "--quality", "9x"}, CliError{kQualityPrefix + "9x」"}},
        CliRow{"quality_negative", {"varnel", "snip", "--quality", "-5"}, CliError{kQualityPrefix + "-5」"}},
        CliRow{"quality_plus_alone", {"varnel", "snip", "--quality", "+"}, CliError{kQualityPrefix + "+」"}},
        CliRow{"quality_over_u8", {"varnel", "snip", "--quality", "256"}, CliError{kQualityPrefix + "256」"}},
        CliRow{"quality_plus", {"varnel", "snip", "--quality", "+80"}, CliCommand{snip_with([](SnipCli& s) {
                 s.quality = 80;
               })}},
        CliRow{"quality_leading_zero", {"varnel", "snip", "--quality", "080"}, CliCommand{snip_with([](SnipCli& s) {
                 // A leading zero does not mean octal: 080 is 80.
                 s.quality = 80;
               })}},
        CliRow{"quality_last", {"varnel", "snip", "--quality"}, CliError{"--quality 需要一个值"}},
        CliRow{"out_takes_option_like_word",
               {"varnel", "snip", "--out", "--clipboard"},
               CliCommand{snip_with([](SnipCli& s) { s.out = "--clipboard"; })}},
        CliRow{"out_last", {"varnel", "snip", "--out"}, CliError{"--out 需要一个值"}},
        CliRow{"format_kept_unchanged",
               {"varnel", "snip", "--format", "gif", "--stray"},
               CliCommand{snip_with([](SnipCli& s) { s.format = "gif"; })}},
        CliRow{"format_last", {"varnel", "snip", "--format"}, CliError{"--format 需要一个值"}},
        CliRow{"later_option_wins",
               {"varnel", "snip", "--out", "a.png", "--out", "b.png"},
               CliCommand{snip_with([](SnipCli& s) { s.out = "b.png"; })}},
        CliRow{"settings_get", {"varnel", "settings", "get", "extra"}, CliCommand{SettingsGetCli{}}},
        CliRow{"settings_set_any_order",
               {"varnel", "settings", "set", "--value", "3", "--key", "output.jpegQuality"},
               CliCommand{SettingsSetCli{"output.jpegQuality", "3"}}},
        CliRow{"settings_set_no_key", {"varnel", "settings", "set", "--value", "3"}, CliError{"--key 需要一个值"}},
        CliRow{"settings_set_key_last",
               {"varnel", "settings", "set", "--value", "3", "--key"},
               CliError{"--key 需要一个值"}},
        CliRow{"settings_set_no_value", {"varnel", "settings", "set", "--key", "k"}, CliError{"--value 需要一个值"}},
        CliRow{"settings_alone", {"varnel", "settings"}, CliError{"settings 需要 get 或 set 子命令"}},
        CliRow{"settings_other", {"varnel", "settings", "list"}, CliError{"settings 需要 get 或 set 子命令"}},
        CliRow{"pin_option_is_no_path", {"varnel", "pin", "--help"}, CliCommand{PinCli{}}},
        CliRow{"pin_first_path", {"varnel", "pin", "a.png", "b.png"}, CliCommand{PinCli{"a.png"}}},
        CliRow{"pin_single_dash_is_path", {"varnel", "pin", "-"}, CliCommand{PinCli{"-"}}},
        CliRow{"pin_alone", {"varnel", "pin"}, CliCommand{PinCli{}}},
        CliRow{"unpin_all_anywhere", {"varnel", "unpin", "x", "--all"}, CliCommand{UnpinAllCli{}}},
        CliRow{"unpin_alone", {"varnel", "unpin"}, CliError{"unpin 需要 --all(单图 unpin 暂不支持)"}},
        CliRow{"auth_alone", {"varnel", "auth"}, CliCommand{AuthCli{"status"}}},
        CliRow{"auth_other_word", {"varnel", "auth", "whoami"}, CliCommand{AuthCli{"whoami"}}},
        CliRow{"help", {"varnel", "help"}, CliCommand{HelpCli{}}},
        CliRow{"capitals_unknown", {"varnel", "SNIP"}, CliError{"未知子命令: SNIP"}},
        CliRow{"cli_not_first_is_unknown_word", {"varnel", "x", "--cli", "pin"}, CliError{"未知子命令: x"}}),
    [](const testing::TestParamInfo<CliRow>& row) { return std::string(row.param.name); });

// Has the same shape as CliRow but is a type of its own, because its rows go to parse_cli_args.
struct LaunchRow {
  const char* name;
  Words args;
  CliParse expected;
};

void PrintTo(const LaunchRow& row, std::ostream* os) { *os << row.name; }

class ParseCliArgsTest : public testing::TestWithParam<LaunchRow> {};

TEST_P(ParseCliArgsTest, GivesTheExpectedOutcome) {
  const LaunchRow& row = GetParam();
  EXPECT_EQ(parse_cli_args(row.args), row.expected);
}

// Words before the first --cli are ignored, and the parser starts right after it, even when --cli
// stands in the program name's place. A second --cli is then read as the subcommand and reported
// as unknown. Without any --cli the words after the program name are parsed as in the plain form,
// so a callback URL ends up as an unknown subcommand.
INSTANTIATE_TEST_SUITE_P(
    Rows, ParseCliArgsTest,
    testing::Values(LaunchRow{"program_name_alone", {"varnel_app"}, CliNoCommand{}},
                    LaunchRow{"cli_pin", {"varnel_app", "--cli", "pin"}, CliCommand{PinCli{}}},
                    LaunchRow{"cli_after_other_words",
                              {"varnel_app", "--foo", "--cli", "auth", "login"},
                              CliCommand{AuthCli{"login"}}},
                    LaunchRow{"cli_as_program_name", {"--cli", "unpin", "--all"}, CliCommand{UnpinAllCli{}}},
                    LaunchRow{"first_cli_wins", {"varnel_app", "--cli", "--cli"}, CliError{"未知子命令: --cli"}},
                    LaunchRow{"cli_last", {"varnel_app", "x", "--cli"}, CliError{"--cli 需要一个子命令"}},
                    LaunchRow{"plain_form", {"varnel", "unpin", "--all"}, CliCommand{UnpinAllCli{}}},
                    LaunchRow{"callback_url_is_unknown_word",
                              {"varnel_app", "varnel://auth/callback?code=1"},
                              CliError{"未知子命令: varnel://auth/callback?code=1"}}),
    [](const testing::TestParamInfo<LaunchRow>& row) { return std::string(row.param.name); });

// With no word to name, the message ends after the colon. This differs from parse_cli, where an
// empty list means no command instead of an error.
TEST(ParseCliCommandTest, EmptyWordListIsUnknownCommand) {
  EXPECT_EQ(parse_cli_command({}), CliParse{CliError{"未知子命令: "}});
}

}  // namespace
}  // namespace varnel
