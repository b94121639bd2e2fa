/*
 * Checks how versions are ordered and how the update feed's JSON is turned into an offer. The
 * version tests parse two strings and look only at the sign of the comparison. The feed tests
 * build JSON text in memory and read it as an install at 0.12.1 on linux-x86_64, so no network is
 * involved. A read has three outcomes: an error, success with no offer, or success with a release.
 */
#include "desktop/update_feed.h"

#include <gtest/gtest.h>

#include <string>

namespace {

struct PrecedenceCase {
  std::string name;
  std::string lower;
  std::string higher;
};

class SemverPrecedence : public ::testing::TestWithParam<PrecedenceCase> {};

TEST_P(SemverPrecedence, OrdersLowerBeforeHigher) {
  const auto lower = desktop::parse_semver(GetParam().lower);
  const auto higher = desktop::parse_semver(GetParam().higher);
  // Both must have parsed before they are dereferenced below; the comparison is then checked in
  // both directions.
  ASSERT_TRUE(lower && higher);
  EXPECT_LT(desktop::compare_semver(*lower, *higher), 0);
  EXPECT_GT(desktop::compare_semver(*higher, *lower), 0);
}

// Several rows fail under plain text comparison: "0.10.0" sorts before "0.9.0" as text because '1'
// < '9', and "beta.11" before "beta.2" likewise. The row name becomes part of the test name, so it
// must be unique and hold no spaces or dashes.
INSTANTIATE_TEST_SUITE_P(Table, SemverPrecedence,
                         ::testing::Values(PrecedenceCase{"Patch", "0.12.1", "0.12.2"},
                                           PrecedenceCase{"MinorNumeric", "0.9.0", "0.10.0"},
                                           PrecedenceCase{"Major", "0.99.99", "1.0.0"},
                                           PrecedenceCase{"PreReleaseBelowRelease", "1.0.0-rc.1", "1.0.0"},
                                           PrecedenceCase{"NumericPreIdentifiers", "1.0.0-beta.2", "1.0.0-beta.11"},
                                           PrecedenceCase{"NumericBelowAlpha", "1.0.0-1", "1.0.0-alpha"},
                                           PrecedenceCase{"ShorterPreReleaseFirst", "1.0.0-alpha", "1.0.0-alpha.1"}),
                         [](const ::testing::TestParamInfo<PrecedenceCase>& row) { return row.param.name; });

TEST(Semver, BuildMetadataHasNoPrecedenceAndMalformedVersionsAreRefused) {
  const auto a = desktop::parse_semver("1.2.3+build.7");
  const auto b = desktop::parse_semver("1.2.3+other");
  ASSERT_TRUE(a && b);
  EXPECT_EQ(desktop::compare_semver(*a, *b), 0);
  for (const char* bad : {"1.2", "1.2.3.4", "01.2.3", "1.2.3-", "1.2.3-01", "1.2.x", "", "1.2.3-a..b"}) {
    EXPECT_FALSE(desktop::parse_semver(bad)) << bad;
  }
}

// Both arguments are spliced in unescaped, so a quote or backslash in them would break the JSON.
std::string feed(const std::string& version, const std::string& url = "https://dl.example/v/varnel-x.tar") {
  return R"({"version":")" + version + R"(","notes":"Fixes","pub_date":"2026-12-01T12:00:00Z",
    "platforms":{"linux-x86_64":{"url":")" +
         url + R"(","signature":"sig"}}})";
}

TEST(UpdateFeed, OffersOnlyAStrictlyNewerVersion) {
  auto newer = desktop::read_update_feed(feed("v0.13.0"), "0.12.1", "linux-x86_64");
  ASSERT_TRUE(newer) << newer.error();
  ASSERT_TRUE(newer->has_value());
  // The feed said "v0.13.0": the leading v is dropped.
  EXPECT_EQ((*newer)->version, "0.13.0");
  EXPECT_EQ((*newer)->notes, "Fixes");
  EXPECT_EQ((*newer)->date, "2026-12-01T12:00:00Z");
  EXPECT_EQ((*newer)->file_name, "varnel-x.tar");

  // Equal, lower, equal but for build metadata, and a pre-release of the running version.
  for (const char* not_newer : {"0.12.1", "0.12.0", "0.12.1+rebuild", "0.12.1-rc.1"}) {
    auto answer = desktop::read_update_feed(feed(not_newer), "0.12.1", "linux-x86_64");
    ASSERT_TRUE(answer) << answer.error();
    EXPECT_FALSE(answer->has_value()) << not_newer;
  }
}

TEST(UpdateFeed, RefusesMalformedFeedsAndPackagesOffHttps) {
  // The last two rows also lack notes and pub_date, yet the error expected concerns the package.
  const std::pair<std::string, std::string> cases[] = {
      {"not json", "not a JSON object"},
      {feed("latest"), "invalid version"},
      {feed("0.13.0", "http://dl.example/varnel.tar"), "not https"},
      {feed("0.13.0", "https://dl.example/"), "names no file"},
      {R"({"version":"0.13.0","platforms":{"windows-x86_64":{"url":"https://a/b","signature":"s"}}})", "no package"},
      {R"({"version":"0.13.0","platforms":{"linux-x86_64":{"url":"https://a/b"}}})", "no signature"},
  };
  for (const auto& [text, error] : cases) {
    auto answer = desktop::read_update_feed(text, "0.12.1", "linux-x86_64");
    ASSERT_FALSE(answer) << text;
    EXPECT_NE(answer.error().find(error), std::string::npos) << answer.error();
  }
}

}  // namespace
