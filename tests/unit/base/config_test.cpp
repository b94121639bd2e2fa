/*
 * Checks loading the settings from a file and saving them again, on real files in a temporary
 * folder. load_config_from gives a state object even when the file is missing or unreadable, and
 * store_settings changes that state first and reports separately whether the write worked. The
 * tests therefore look at three things after a save: the outcome, the settings in memory and the
 * names left in the folder. The names matter because a leftover temporary or an unexpected .bad
 * copy would show up there.
 */
#include "src/base/config.h"

#include "support/temp_dir.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <csignal>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>
#include <atomic>
#include <algorithm>

#include <nlohmann/json.hpp>

namespace varnel {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using test_support::names_in;
using test_support::read_text;
using test_support::TempDir;
using test_support::write_text;

struct LoadCase {
  const char* name;
  const char* content;
  // True when the first save must keep the old content as config.json.bad.
  bool damaged;
};
void PrintTo(const LoadCase& c, std::ostream* os) { *os << c.name; }

class LoadFallback : public ::testing::TestWithParam<LoadCase> {};

TEST_P(LoadFallback, GivesDefaultsWithoutTouchingTheFile) {
  TempDir dir;
  const fs::path file = dir.path() / "config.json";
  write_text(file, GetParam().content);
  auto state = load_config_from(file);
  EXPECT_EQ(settings_snapshot(*state), default_settings());
  EXPECT_EQ(read_text(file), GetParam().content);
  // Loading alone must not create the .bad copy; that waits for a save.
  EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"config.json"});

  // A damaged file is kept beside the new one at the first save; a readable one is not copied.
  const auto outcome = store_settings(*state, json{{"language", "de"}});
  // The streamed text is evaluated only when the assertion fails, so error() is not called on a
  // success.
  ASSERT_TRUE(outcome.written) << outcome.written.error();
  if (GetParam().damaged) {
    EXPECT_EQ(read_text(dir.path() / "config.json.bad"), GetParam().content);
    EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{"config.json", "config.json.bad"}));
  } else {
    EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"config.json"});
  }
  // Only the first save keeps the old content.
  ASSERT_TRUE(store_settings(*state, json{{"language", "ja"}}).written);
  if (GetParam().damaged) {
    EXPECT_EQ(read_text(dir.path() / "config.json.bad"), GetParam().content);
  }
}

// A valid object followed by more text counts as damaged, and so does an empty file. The byte 0xFF
// can never occur in UTF-8. The row "{}" is the contrast: it also gives the defaults, but leaves
// nothing to rescue.
const LoadCase kLoadCases[] = {
    {"array", "[1,2]", true},
    {"object_then_text", "{\"language\":\"de\"} x", true},
    {"invalid_utf8", "{\"language\":\"d\xFF\"}", true},
    {"truncated", "{\"language\":", true},
    {"empty_file", "", true},
    {"empty_object", "{}", false},
};
INSTANTIATE_TEST_SUITE_P(Content, LoadFallback, ::testing::ValuesIn(kLoadCases),
                         [](const auto& row) { return std::string(row.param.name); });

TEST(LoadConfig, ReadsAndNormalisesAFile) {
  TempDir dir;
  const fs::path file = dir.path() / "config.json";
  // White space around the object is accepted and the unknown key does no harm. The folder in
  // quickSaveDir is turned into a full path pattern by adding the default file name.
  write_text(file, "  {\"language\":\"de\",\"unknown\":1,\"output\":{\"quickSaveDir\":\"/p\"}}\n ");
  auto state = load_config_from(file);
  const Settings s = settings_snapshot(*state);
  EXPECT_EQ(s.language, "de");
  EXPECT_EQ(s.output.quick_save_path, "/p/Screenshot-$yyyyMMdd-HHmmss$.png");
  EXPECT_EQ(state->config_path(), file);
}

// An editor's byte-order mark in front of the JSON: the settings are read, and the next save writes the file
// without it and keeps nothing aside (the file was not damaged).
TEST(LoadConfig, AByteOrderMarkIsReadPastAndDroppedAtTheNextSave) {
  TempDir dir;
  const fs::path file = dir.path() / "config.json";
  write_text(file, "\xEF\xBB\xBF{\"language\":\"de\",\"theme\":\"dark\"}");
  auto state = load_config_from(file);
  EXPECT_EQ(settings_snapshot(*state).language, "de");
  EXPECT_EQ(settings_snapshot(*state).theme, "dark");
  const auto outcome = store_settings(*state, json{{"language", "ja"}, {"theme", "dark"}});
  ASSERT_TRUE(outcome.written) << outcome.written.error();
  // An exact match with the printed settings proves that the three mark bytes are gone.
  EXPECT_EQ(read_text(file), settings_pretty_json(outcome.settings));
  EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"config.json"});
}

// A config.json that is a loop of links cannot be read (defaults) and is not replaced by a file at the save: the
// save fails, as it does where a dangling link's folder is missing, and the links stay as the user made them.
TEST(StoreSettings, ALinkLoopIsRefusedNotReplaced) {
  TempDir dir;
  const fs::path file = dir.path() / "config.json";
  // Relative targets are resolved from the link's own folder, so these two links point at each
  // other.
  fs::create_symlink("other.json", file);
  fs::create_symlink("config.json", dir.path() / "other.json");
  auto state = load_config_from(file);
  EXPECT_EQ(settings_snapshot(*state), default_settings());
  const auto outcome = store_settings(*state, json{{"language", "de"}});
  ASSERT_FALSE(outcome.written);
  // This is the C library's English text for ELOOP.
  EXPECT_NE(outcome.written.error().find("Too many levels of symbolic links"), std::string::npos)
      << outcome.written.error();
  EXPECT_TRUE(fs::is_symlink(file));
  EXPECT_EQ(fs::read_symlink(file), "other.json");
  EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{"config.json", "other.json"}));
}

TEST(LoadConfig, MissingFileGivesDefaultsAndTheFirstSaveCreatesFolderAndFile) {
  TempDir dir;
  const fs::path file = dir.path() / "a" / "b" / "config.json";
  auto state = load_config_from(file);
  EXPECT_EQ(settings_snapshot(*state), default_settings());
  // Loading must not create folders; only the save may.
  EXPECT_FALSE(fs::exists(file.parent_path()));

  const auto outcome = store_settings(*state, json{{"theme", "dark"}, {"bogus", true}});
  ASSERT_TRUE(outcome.written);
  EXPECT_EQ(outcome.settings.theme, "dark");
  EXPECT_EQ(read_text(file), settings_pretty_json(outcome.settings));
  EXPECT_EQ(names_in(file.parent_path()), std::vector<std::string>{"config.json"});  // no temporary left
  // Reading the file back gives equal settings, so the unknown key "bogus" made no difference.
  EXPECT_EQ(settings_snapshot(*load_config_from(file)), outcome.settings);
}

// Makes every write beyond `bytes` fail with EFBIG for the life of the object, for root as for anyone else.
class FileSizeLimit {
 public:
  // The limit and the signal handler belong to the whole process, so keep the object's life short:
  // writes by other code are limited too.
  explicit FileSizeLimit(rlim_t bytes) {
    // By default SIGXFSZ ends the process. It must be ignored before the limit drops, so that a
    // write returns EFBIG instead.
    m_old_handler = std::signal(SIGXFSZ, SIG_IGN);
    ::getrlimit(RLIMIT_FSIZE, &m_old);
    rlimit limit = m_old;
    // Only the soft limit is lowered. The hard limit stays, which lets the destructor raise the
    // soft one again without privileges.
    limit.rlim_cur = bytes;
    ::setrlimit(RLIMIT_FSIZE, &limit);
  }
  // The reverse order of the constructor: the signal stays ignored until the limit is back.
  ~FileSizeLimit() {
    ::setrlimit(RLIMIT_FSIZE, &m_old);
    std::signal(SIGXFSZ, m_old_handler);
  }

 private:
  rlimit m_old{};
  void (*m_old_handler)(int) = nullptr;
};

TEST(StoreSettings, FailedWriteIsReportedAndLeavesTheOldFileWhole) {
  TempDir dir;
  const fs::path file = dir.path() / "config.json";
  auto state = load_config_from(file);
  ASSERT_TRUE(store_settings(*state, json{{"language", "de"}}).written);
  const std::string before = read_text(file);

  const Settings old_copy = settings_snapshot(*state);
  // Declared outside the block so that the checks run after the limit is lifted and can print
  // freely.
  StoreOutcome outcome;
  {
    // The failure depends on the settings text being longer than 64 bytes.
    FileSizeLimit limit(64);
    outcome = store_settings(*state, json{{"language", "ja"}});
  }
  EXPECT_FALSE(outcome.written);
  EXPECT_NE(outcome.written.error().find("write"), std::string::npos) << outcome.written.error();
  // The failed save must not have truncated or partly overwritten config.json.
  EXPECT_EQ(read_text(file), before);
  EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"config.json"});
  // Memory holds the new settings; an earlier copy keeps its values.
  EXPECT_EQ(outcome.settings.language, "ja");
  EXPECT_EQ(settings_snapshot(*state).language, "ja");
  EXPECT_EQ(old_copy.language, "de");
}

TEST(StoreSettings, UncreatableFolderIsReported) {
  TempDir dir;
  // A plain file stands where the save needs a folder, so creating the folder fails for root as
  // well.
  write_text(dir.path() / "plain", "x");
  auto state = load_config_from(dir.path() / "plain" / "config.json");
  const auto outcome = store_settings(*state, json{{"language", "de"}});
  EXPECT_FALSE(outcome.written);
  // The new language is in memory although nothing reached the disk.
  EXPECT_EQ(settings_snapshot(*state).language, "de");
}

TEST(StoreSettings, ReplacesAFileOfAnotherExtensionThroughItsJsonTmpSibling) {
  TempDir dir;
  const fs::path file = dir.path() / "settings.txt";
  auto state = load_config_from(file);
  // An empty object changes no setting, so the defaults are written.
  ASSERT_TRUE(store_settings(*state, json::object()).written);
  EXPECT_EQ(read_text(file), settings_pretty_json(default_settings()));
  EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"settings.txt"});
}

TEST(StoreSettings, ConcurrentReadersSeeWholeRecords) {
  TempDir dir;
  auto state = load_config_from(dir.path() / "config.json");
  std::atomic<bool> stop{false};
  // Declared after state and stop, so it is destroyed, and thereby joined, before them.
  std::jthread reader([&] {
    while (!stop) {
      const Settings s = settings_snapshot(*state);
      // Each save changes language and theme together, so only three pairs can exist: the defaults
      // and the two written below. A mix such as de with light would mean that a snapshot saw half
      // an update.
      ASSERT_TRUE((s.language == "en" && s.theme == "system") || (s.language == "de" && s.theme == "dark") ||
                  (s.language == "ja" && s.theme == "light"));
    }
  });
  for (int i = 0; i < 20; ++i)
    store_settings(*state,
                   i % 2 ? json{{"language", "de"}, {"theme", "dark"}} : json{{"language", "ja"}, {"theme", "light"}});
  stop = true;
}

}  // namespace
}  // namespace varnel
