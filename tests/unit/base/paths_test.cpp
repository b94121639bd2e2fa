/*
 * Checks how paths and name keys are worked out from an environment handed in as a map, so the
 * rows need not touch the variables of the running process. One table-driven body puts the same
 * environment to four lookups, which shows both what a variable moves and what it leaves alone.
 * The plain tests after it cover the log folder, the home, display keys and the folders built from
 * them. The display key is the link between two of these: it ends the name of the history folder.
 * Tests without a usable HOME need the account running them to have a password database entry.
 */
#include "src/base/paths.h"

#include <gtest/gtest.h>

#include "src/base/config.h"

namespace varnel::paths {
namespace {

namespace fs = std::filesystem;

struct PathCase {
  const char* name;
  MapEnvironment env;
  // A row must give config, because the body dereferences it. For sync and snapshot nullopt is
  // itself an expected result: the lookup finds no place for them.
  std::optional<fs::path> config, sync, snapshot;
  SyncDataDefault sync_default = SyncDataDefault::Usual;
};
// GoogleTest finds this by argument-dependent lookup and prints the row's name in a failure
// instead of the bytes of the struct.
void PrintTo(const PathCase& c, std::ostream* os) { *os << c.name; }

class PathRules : public ::testing::TestWithParam<PathCase> {};

TEST_P(PathRules, Resolve) {
  const PathCase& c = GetParam();
  EXPECT_EQ(config_file(c.env), *c.config);
  EXPECT_EQ(config_path(c.env), *c.config);
  // Compared as a whole optional, so a row that expects no folder needs no branch of its own.
  EXPECT_EQ(sync_data_dir(c.env, c.sync_default), c.sync);
  EXPECT_EQ(account_snapshot_file(c.env), c.snapshot);
}

// Rows list the environment, then config, sync and snapshot. APPDATA goes before XDG_CONFIG_HOME
// and HOME for config, and before HOME for sync, but the snapshot stays under the home. An empty
// APPDATA or HOME and a relative XDG folder count as unset, so the next source is tried. With no
// home left, config and sync turn into relative paths while the snapshot has none.
const PathCase kPathCases[] = {
    {"home_only",
     {{"HOME", "/h"}},
     "/h/.config/varnel_app/config.json",
     "/h/.local/share/varnel_app/sync",
     "/h/.local/share/varnel_app/account-snapshot.json"},
    {"xdg_folders",
     {{"HOME", "/h"}, {"XDG_CONFIG_HOME", "/c"}, {"XDG_DATA_HOME", "/d"}},
     "/c/varnel_app/config.json",
     "/d/varnel_app/sync",
     "/d/varnel_app/account-snapshot.json"},
    {"relative_xdg_ignored",
     {{"HOME", "/h"}, {"XDG_CONFIG_HOME", "rel"}, {"XDG_DATA_HOME", "rel"}},
     "/h/.config/varnel_app/config.json",
     "/h/.local/share/varnel_app/sync",
     "/h/.local/share/varnel_app/account-snapshot.json"},
    {"appdata",
     {{"HOME", "/h"}, {"APPDATA", "/ad"}, {"XDG_CONFIG_HOME", "/c"}},
     "/ad/varnel_app/config.json",
     "/ad/varnel_app/sync",
     "/h/.local/share/varnel_app/account-snapshot.json"},
    {"appdata_empty",
     {{"HOME", "/h"}, {"APPDATA", ""}},
     "/h/.config/varnel_app/config.json",
     "/h/.local/share/varnel_app/sync",
     "/h/.local/share/varnel_app/account-snapshot.json"},
    // Both programs take the named config.json, in and out of test mode; it moves nothing else.
    {"config_override",
     {{"HOME", "/h"}, {"APPDATA", "/ad"}, {"E2E_CONFIG_PATH", "conf.json"}},
     "conf.json",
     "/ad/varnel_app/sync",
     "/h/.local/share/varnel_app/account-snapshot.json"},
    {"config_override_in_test_mode",
     {{"HOME", "/h"}, {"E2E", "1"}, {"E2E_CONFIG_PATH", "/t/c.json"}},
     "/t/c.json",
     "/h/.local/share/varnel_app/sync",
     "/h/.local/share/varnel_app/account-snapshot.json"},
    {"config_override_empty_is_none",
     {{"HOME", "/h"}, {"E2E_CONFIG_PATH", ""}},
     "/h/.config/varnel_app/config.json",
     "/h/.local/share/varnel_app/sync",
     "/h/.local/share/varnel_app/account-snapshot.json"},
    {"userprofile_when_no_home",
     {{"USERPROFILE", "/u"}},
     "/u/.config/varnel_app/config.json",
     "/u/.local/share/varnel_app/sync",
     "/u/.local/share/varnel_app/account-snapshot.json"},
    {"empty_home_is_none",
     {{"HOME", ""}, {"USERPROFILE", "/u"}},
     "varnel_app/config.json",
     "varnel_app/sync",
     std::nullopt},
    {"invalid_utf8_home",
     {{"HOME", "/h\xFF"}, {"USERPROFILE", "/u"}},
     "/u/.config/varnel_app/config.json",
     "/u/.local/share/varnel_app/sync",
     "/u/.local/share/varnel_app/account-snapshot.json"},
    {"no_home", {}, "varnel_app/config.json", "varnel_app/sync", std::nullopt},
    {"no_default_sync_dir",
     {{"HOME", "/h"}},
     "/h/.config/varnel_app/config.json",
     std::nullopt,
     "/h/.local/share/varnel_app/account-snapshot.json",
     SyncDataDefault::None},
    {"overrides",
     {{"HOME", "/h"}, {"SYNC_DATA_DIR", "/s"}, {"VARNEL_ACCOUNT_SNAPSHOT", "/a.json"}},
     "/h/.config/varnel_app/config.json",
     "/s",
     "/a.json",
     SyncDataDefault::None},
};
// The row name ends the test's name, as in Environment/PathRules.Resolve/home_only, so it must be
// unique and hold letters, digits and underscores alone.
INSTANTIATE_TEST_SUITE_P(Environment, PathRules, ::testing::ValuesIn(kPathCases),
                         [](const auto& row) { return std::string(row.param.name); });

// The table's suite is registered with the prefix Environment, so plain tests can use the name
// PathRules without a clash of fixture classes.
TEST(PathRules, LogFolder) {
  EXPECT_EQ(*log_dir(MapEnvironment{{"XDG_STATE_HOME", "/st"}, {"HOME", "/h"}}), "/st/com.varnel.app");
  EXPECT_EQ(*log_dir(MapEnvironment{{"HOME", "/h"}}), "/h/.local/state/com.varnel.app");
  // Without HOME the password database answers.
  const auto from_passwd = log_dir(MapEnvironment{});
  // Fatal, because the next line dereferences the result. Just the last component is compared,
  // since the home in front of it depends on the account.
  ASSERT_TRUE(from_passwd);
  EXPECT_EQ(from_passwd->filename(), "com.varnel.app");
}

TEST(PathRules, UserHomeIsHomeElseThePasswordDatabase) {
  EXPECT_EQ(*user_home(MapEnvironment{{"HOME", "/h"}}), "/h");
  const auto passwd = password_home();
  ASSERT_TRUE(passwd);
  // USERPROFILE alone does not count here, unlike in the table, where userprofile_when_no_home
  // resolves under /u.
  for (const auto& env : {MapEnvironment{}, MapEnvironment{{"HOME", ""}}, MapEnvironment{{"USERPROFILE", "C:\\u"}}}) {
    EXPECT_EQ(user_home(env), passwd);
  }
}

TEST(PathRules, DisplayKeyNamesOneServerOnce) {
  const std::pair<const char*, const char*> kKeys[] = {
      // The local server's forms, screens and leading zeros: one key.
      {":0", "0"},
      {":0.0", "0"},
      {":0.1", "0"},
      {"unix:0", "0"},
      {"UNIX:0.0", "0"},
      {"unix/:0", "0"},
      {"local/host:0", "0"},
      {":00", "0"},
      {":67", "67"},
      {":067.2", "67"},
      // A server elsewhere keeps its host, in lower case.
      {"localhost:10.0", "localhost_10"},
      {"Host.Example:3", "host.example_3"},
      {"tcp/host:3", "host_3"},
      {"[::1]:1", "%5b%3a%3a1%5d_1"},
      // What is no display name stays apart, made safe for a file name.
      {"", ""},
      {"0", "0"},
      {":x", "%3ax"},
      {"a/b:c", "a%2fb%3ac"},
  };
  for (const auto& [display, key] : kKeys) EXPECT_EQ(display_key_of(display), key) << display;
  EXPECT_NE(display_key_of(":66"), display_key_of(":67"));

  // A long host name: a fixed-size key that still tells hosts apart.
  const std::string host_a = std::string(60, 'a') + ":0";
  const std::string host_b = std::string(60, 'b') + ":0";
  // The key is shorter than the 60 letters of the host, so it cannot contain the name as it
  // stands; the next two checks show that it still depends on the host, without regard to case or
  // screen.
  EXPECT_EQ(display_key_of(host_a).size(), 17u);
  EXPECT_EQ(display_key_of(host_a), display_key_of(std::string(60, 'A') + ":0.0"));
  EXPECT_NE(display_key_of(host_a), display_key_of(host_b));

  EXPECT_EQ(display_key(MapEnvironment{{"DISPLAY", "unix:5.0"}}), "5");
  EXPECT_EQ(display_key(MapEnvironment{}), "");
}

TEST(PathRules, EachDisplayHasItsOwnHistoryFolder) {
  EXPECT_EQ(snip_history_dir(MapEnvironment{{"XDG_CACHE_HOME", "/c"}, {"DISPLAY", ":66.0"}}),
            "/c/varnel_app/snip-history-66");
  EXPECT_EQ(snip_history_dir(MapEnvironment{{"HOME", "/h"}, {"DISPLAY", ":67"}}),
            "/h/.cache/varnel_app/snip-history-67");
  // An empty display key drops the dash too.
  EXPECT_EQ(snip_history_dir(MapEnvironment{{"HOME", "/h"}}), "/h/.cache/varnel_app/snip-history");
}

TEST(PathRules, SingleInstanceFolder) {
  EXPECT_EQ(single_instance_dir(MapEnvironment{{"XDG_RUNTIME_DIR", "/run/user/5"}}), "/run/user/5/com.varnel.app");
  const fs::path fallback = single_instance_dir(MapEnvironment{{"TMPDIR", "/var/tmp"}});
  EXPECT_EQ(fallback.parent_path(), "/var/tmp");
  // rfind with start 0 can match at the beginning alone, so this tests for a prefix and leaves the
  // rest of the name open.
  EXPECT_EQ(fallback.filename().string().rfind("com.varnel.app-", 0), 0u);
}

}  // namespace
}  // namespace varnel::paths
