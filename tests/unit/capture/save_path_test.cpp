/*
 * Checks how a save setting and a moment in time become a file path. A table of settings runs
 * through the quick-save resolver with a fixed home and time, and rows from a JSON fixture go
 * through the same function. The smaller tests take date patterns, the default name, the format
 * chosen by extension, numbering and the desktop folder one at a time, and the last of them feeds
 * that folder back into the resolver.
 */
#include "src/capture/save_path.h"

#include <gtest/gtest.h>

#include <fstream>
#include <nlohmann/json.hpp>
#include <ostream>

namespace varnel {
namespace {

// The parts after the year have one digit each, so the expected names also prove the zero padding:
// 3, 4 and 7, 8, 9 become 0304 and 070809.
const LocalTime kMarch4{2025, 3, 4, 7, 8, 9};

struct QuickRow {
  const char* name;
  std::string setting;
  std::optional<std::filesystem::path> home;
  std::string expected;  // empty: an error
};
void PrintTo(const QuickRow& row, std::ostream* os) { *os << row.name; }

class QuickSavePath : public testing::TestWithParam<QuickRow> {};

TEST_P(QuickSavePath, Resolves) {
  const QuickRow& row = GetParam();
  // Without a home the desktop folder is empty too, so an empty setting has no place to resolve to
  // and its row expects an error.
  const auto path = resolve_quick_save_path(row.setting, row.home, row.home ? *row.home / "Desktop" : "", kMarch4);
  if (row.expected.empty()) {
    EXPECT_FALSE(path) << path->string();
  } else {
    ASSERT_TRUE(path) << path.error();
    EXPECT_EQ(path->string(), row.expected);
  }
}

const std::filesystem::path kHome = "/home/u";

// The limit for a kept extension lies between two rows: backup12 has eight characters and stays,
// backup123 has nine and gets .png behind it. A tilde means home only when it stands alone or
// before a slash, so ~bob is an ordinary relative name under home. The tilde alone becomes
// /home/u, which has no extension and therefore ends as /home/u.png. Characters are replaced one
// for one: the colon and quote in c:"d give two underscores.
INSTANTIATE_TEST_SUITE_P(
    Rows, QuickSavePath,
    testing::Values(QuickRow{"empty_setting_goes_to_the_desktop", "", kHome,
                             "/home/u/Desktop/Screenshot-20250304-070809.png"},
                    QuickRow{"empty_setting_without_home_fails", "", std::nullopt, ""},
                    QuickRow{"blank_setting_fails", "   ", kHome, ""},
                    QuickRow{"date_folders_and_missing_extension", "/home/u/Shots/$yyyy$/$MMdd$ shot", kHome,
                             "/home/u/Shots/2025/0304 shot.png"},
                    QuickRow{"bar_replaced_jpg_kept", "/tmp/a|b.JPG", kHome, "/tmp/a_b.JPG"},
                    QuickRow{"nine_character_extension_gets_png", "/tmp/x.backup123", kHome, "/tmp/x.backup123.png"},
                    QuickRow{"eight_character_extension_kept", "/tmp/x.backup12", kHome, "/tmp/x.backup12"},
                    QuickRow{"pattern_without_tokens_kept", "/tmp/$price$.png", kHome, "/tmp/$price$.png"},
                    QuickRow{"lone_dollar_kept", "/tmp/a$b.png", kHome, "/tmp/a$b.png"},
                    QuickRow{"braces_timestamp_is_literal", "/tmp/{timestamp}.png", kHome, "/tmp/{timestamp}.png"},
                    QuickRow{"tilde_is_home", "~/Pictures/s-$HHmmss$.png", kHome, "/home/u/Pictures/s-070809.png"},
                    QuickRow{"tilde_alone_is_home", "~", kHome, "/home/u.png"},
                    QuickRow{"tilde_without_home_fails", "~/x.png", std::nullopt, ""},
                    QuickRow{"tilde_name_is_relative", "~bob/x.png", kHome, "/home/u/~bob/x.png"},
                    QuickRow{"relative_goes_under_home", "Pictures/shot.png", kHome, "/home/u/Pictures/shot.png"},
                    QuickRow{"relative_without_home_fails", "shot.png", std::nullopt, ""},
                    QuickRow{"backslashes_are_separators_joined_with_slash", "/tmp\\a\\\\b.png", kHome, "/tmp/a/b.png"},
                    QuickRow{"doubled_slashes_dropped", "//tmp//x.png", kHome, "/tmp/x.png"},
                    QuickRow{"colon_and_quote_replaced_everywhere", "/tmp/c:\"d/e?.png", kHome, "/tmp/c__d/e_.png"},
                    QuickRow{"trimmed", "  /tmp/x.png \n", kHome, "/tmp/x.png"}));

// The settings page previews the quick-save path from the same rows, so the preview shows the file a save writes.
TEST(QuickSavePath, AnswersTheRowsThePreviewShares) {
  std::ifstream in(std::string(VARNEL_FIXTURES_DIR) + "/quick_save/paths.json");
  ASSERT_TRUE(in) << "fixture missing";
  const auto fixture = nlohmann::json::parse(in);
  const auto& at = fixture.at("at");
  const LocalTime when{at[0].get<int>(), at[1].get<int>(), at[2].get<int>(),
                       at[3].get<int>(), at[4].get<int>(), at[5].get<int>()};
  const std::filesystem::path home = fixture.at("home").get<std::string>();
  // An empty list would let the loop below pass without checking a single path.
  ASSERT_FALSE(fixture.at("rows").empty());
  for (const auto& row : fixture.at("rows")) {
    const auto path = resolve_quick_save_path(row.at(1).get<std::string>(), home, home / "Desktop", when);
    ASSERT_TRUE(path) << row.at(0) << ": " << path.error();
    EXPECT_EQ(path->string(), row.at(2).get<std::string>()) << row.at(0);
  }
}

TEST(ExpandDateTokens, FillsEachTokenAndLeavesTheRest) {
  EXPECT_EQ(expand_date_tokens("$yyyy-MM-dd HH:mm:ss$", kMarch4), "2025-03-04 07:08:09");
  // The first four letters match yyyy and the fifth is left as text, hence 2025y.
  EXPECT_EQ(expand_date_tokens("a$yyyyy$b", kMarch4), "a2025yb");
  // The two dollars in the middle close the first pattern and open the second; neither reaches the
  // result.
  EXPECT_EQ(expand_date_tokens("$MM$$dd$", kMarch4), "0304");
  EXPECT_EQ(expand_date_tokens("$YYYY$", kMarch4), "$YYYY$");
  EXPECT_EQ(expand_date_tokens("x$", kMarch4), "x$");
  // The pair around a holds no token, so it stays with its dollars. The last dollar has no
  // partner, so ss is not read as seconds.
  EXPECT_EQ(expand_date_tokens("$a$$ss", kMarch4), "$a$$ss");
}

TEST(DefaultSaveName, FillsTheTimestampAndSanitises) {
  EXPECT_EQ(default_save_name("Screenshot-{timestamp}", "20250304-070809"), "Screenshot-20250304-070809.png");
  EXPECT_EQ(default_save_name("a/b:{timestamp}", "20250304-070809"), "a_b_20250304-070809.png");
  EXPECT_EQ(default_save_name("{timestamp}{timestamp}", "T"), "TT.png");
  // An empty template falls back to a fixed name, and the timestamp passed in does not appear.
  EXPECT_EQ(default_save_name("", "T"), "Screenshot.png");
}

TEST(FormatForPath, JpegOnlyForJpgAndJpegExtensions) {
  EXPECT_EQ(format_for_path("/tmp/a.JPG"), ImageFormat::Jpeg);
  EXPECT_EQ(format_for_path("/tmp/a.jpeg"), ImageFormat::Jpeg);
  EXPECT_EQ(format_for_path("/tmp/shot.bmp"), ImageFormat::Png);
  // A name that only starts with a dot has no extension, so this is not a JPEG. The next row shows
  // that a dot in a folder's name does not count either.
  EXPECT_EQ(format_for_path("/tmp/.jpg"), ImageFormat::Png);
  EXPECT_EQ(format_for_path("/tmp/x.jpg/shot"), ImageFormat::Png);
}

TEST(NumberedPath, PutsTheNumberBeforeTheExtension) {
  EXPECT_EQ(numbered_path("/d/shot.png", 0), "/d/shot.png");
  EXPECT_EQ(numbered_path("/d/shot.png", 1), "/d/shot-1.png");
  // Only the last extension moves behind the number.
  EXPECT_EQ(numbered_path("/d/a.tar.gz", 12), "/d/a.tar-12.gz");
  EXPECT_EQ(numbered_path("/d/noext", 2), "/d/noext-2");
  EXPECT_EQ(numbered_path("/d/.hidden", 1), "/d/.hidden-1");
}

TEST(QuickSaveDesktopDir, HomeDesktopThenProfileDesktop) {
  using paths::MapEnvironment;
  EXPECT_EQ(quick_save_desktop_dir(MapEnvironment{{"HOME", "/x/y"}, {"USERPROFILE", "/p"}}), "/x/y/Desktop");
  // An empty HOME counts as unset. The profile folder is joined with a backslash, which is an
  // ordinary character in a Linux path until the resolver splits on it.
  EXPECT_EQ(quick_save_desktop_dir(MapEnvironment{{"HOME", ""}, {"USERPROFILE", "/p"}}), "/p\\Desktop");
  // Neither: the home of this user in the password database.
  const auto password = paths::password_home();
  ASSERT_TRUE(password);
  EXPECT_EQ(quick_save_desktop_dir(MapEnvironment{}), *password / "Desktop");
  // The backslash of a profile folder is a separator of the quick-save template.
  const auto path = resolve_quick_save_path("", std::filesystem::path("/h"),
                                            quick_save_desktop_dir(MapEnvironment{{"USERPROFILE", "/p"}}), kMarch4);
  // The setting is empty and home is /h, yet the file lands under /p: the desktop argument
  // decides, not home.
  ASSERT_TRUE(path) << path.error();
  EXPECT_EQ(path->string(), "/p/Desktop/Screenshot-20250304-070809.png");
}

}  // namespace
}  // namespace varnel
