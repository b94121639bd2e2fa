/*
 * Checks the desktop integration helpers: Exec quoting, autostart entries, URL scheme
 * registration, atomic writes, deep links and file patterns. Tests that work on files under the
 * XDG folders use the TempXdg fixture, which redirects the environment variables before the body
 * runs, so the helpers resolve their paths inside a temporary folder and the results can be read
 * back from disk. The text-only helpers are driven by tables of rows, with one parameterised test
 * per table. Because the environment belongs to the whole process, TempXdg tests must not run
 * concurrently inside one process.
 */
#include "desktop/autostart.h"
#include "desktop/deep_link.h"
#include "desktop/dialogs.h"
#include "desktop/process.h"
#include "desktop/xdg_entry.h"

#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace {

namespace fs = std::filesystem;
using varnel::test_support::names_in;
using varnel::test_support::read_text;
using varnel::test_support::TempDir;
using varnel::test_support::write_text;

// Turns a row's name into the last part of the test name, as in
// Rows/DesktopExec.QuotesAndEscapesForDesktopEntries/plain_path. The call operator is a template
// so one functor serves every row type. Googletest accepts only letters, digits and underscores
// here, and names must be unique within a table.
struct RowName {
  template <class Info>
  std::string operator()(const Info& row) const {
    return row.param.name;
  }
};

// Points HOME and the XDG folders into a fresh temporary folder for one test and puts them back afterwards.
class TempXdg : public testing::Test {
 protected:
  void SetUp() override {
    for (const char* name : {"HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME"}) {
      const char* old = std::getenv(name);
      // The value is copied into a string because the pointer from getenv may become invalid once
      // setenv changes the variable. nullopt records that the variable was unset, which differs
      // from being empty.
      m_saved.emplace_back(name, old != nullptr ? std::optional<std::string>(old) : std::nullopt);
    }
    ::setenv("HOME", m_root.c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (m_root / "config").c_str(), 1);
    ::setenv("XDG_DATA_HOME", (m_root / "data").c_str(), 1);
  }
  void TearDown() override {
    for (const auto& [name, value] : m_saved) {
      // A variable that was unset before the test is removed again instead of being left as an
      // empty string.
      if (value)
        ::setenv(name.c_str(), value->c_str(), 1);
      else
        ::unsetenv(name.c_str());
    }
  }

  // Must stay declared before m_root: members are initialised in declaration order, and m_root
  // reads the path from here.
  TempDir m_tmp{"varnel-xdg"};
  fs::path m_root = m_tmp.path();
  std::vector<std::pair<std::string, std::optional<std::string>>> m_saved;
};

// One command line and the Exec value it should produce. field_code goes after the arguments and
// outside their quotes; an empty one adds nothing.
struct ExecRow {
  const char* name;
  std::vector<std::string> argv;
  const char* field_code;
  const char* expected;
};
// RowName only names the test; this is what googletest shows as the parameter's value when a row
// fails.
void PrintTo(const ExecRow& row, std::ostream* os) { *os << row.name; }

class DesktopExec : public testing::TestWithParam<ExecRow> {};

TEST_P(DesktopExec, QuotesAndEscapesForDesktopEntries) {
  EXPECT_EQ(desktop::desktop_exec_value(GetParam().argv, GetParam().field_code), GetParam().expected);
}

// In the backslash row, the single backslash of a\b becomes two through quoting and four through
// string-value escaping. A newline ends up as one backslash and an n, so it does not go through
// that doubling. An empty argument needs its pair of quotes, otherwise it would vanish from the
// command line.
INSTANTIATE_TEST_SUITE_P(
    Rows, DesktopExec,
    testing::Values(
        ExecRow{"plain_path", {"/usr/bin/varnel_app"}, "", "/usr/bin/varnel_app"},
        ExecRow{"with_url_field_code", {"/usr/bin/varnel_app"}, "%u", "/usr/bin/varnel_app %u"},
        ExecRow{"space_in_path_is_quoted", {"/opt/My Apps/varnel_app"}, "%u", "\"/opt/My Apps/varnel_app\" %u"},
        ExecRow{"percent_is_doubled", {"/opt/100%/app"}, "", "/opt/100%%/app"},
        // Inside quotes " ` $ \ get a backslash; then the string-value escaping doubles every backslash.
        ExecRow{"quote_dollar_backquote", {"/opt/a\"b$c`d/app"}, "", "\"/opt/a\\\\\"b\\\\$c\\\\`d/app\""},
        ExecRow{"backslash", {"/opt/a\\b"}, "", "\"/opt/a\\\\\\\\b\""},
        ExecRow{"empty_argument_kept", {"/bin/app", ""}, "", "/bin/app \"\""},
        ExecRow{"newline_escaped", {"/bin/a\nb"}, "", "\"/bin/a\\nb\""},
        ExecRow{"reserved_characters", {"/bin/app", "a;b", "x&y", "~"}, "", "/bin/app \"a;b\" \"x&y\" \"~\""}),
    RowName{});

TEST_F(TempXdg, XdgFoldersFallBackToHomeWhenUnsetOrRelative) {
  // First the absolute value set by the fixture is honoured; after that one variable is made
  // relative and the other removed, and both must lead back to HOME.
  EXPECT_EQ(desktop::xdg_config_home(), (m_root / "config").string());
  ::setenv("XDG_CONFIG_HOME", "relative/config", 1);
  ::unsetenv("XDG_DATA_HOME");
  EXPECT_EQ(desktop::xdg_config_home(), (m_root / ".config").string());
  EXPECT_EQ(desktop::xdg_data_home(), (m_root / ".local/share").string());
}

TEST_F(TempXdg, AtomicWriteCreatesFoldersReplacesWholeAndLeavesNoTemporaryFile) {
  const fs::path target = m_root / "a" / "b" / "file.txt";
  // Neither a nor b exists yet, so this write has to create both levels before it can place the
  // file.
  ASSERT_TRUE(desktop::write_file_atomically(target.string(), "first", 0640));
  ASSERT_TRUE(desktop::write_file_atomically(target.string(), "second"));
  EXPECT_EQ(read_text(target), "second");
  // Counts the entries next to the target. A temporary file left behind by either write would make
  // it 2.
  EXPECT_EQ(std::distance(fs::directory_iterator(target.parent_path()), fs::directory_iterator()), 1);
  // Without a mode of its own the replacement keeps the file's.
  EXPECT_EQ(fs::status(target).permissions() & fs::perms::all, fs::perms(0640));
}

TEST_F(TempXdg, AtomicWriteIntoAFileInsteadOfAFolderFails) {
  // The stream is a temporary, so the file is closed at the end of this statement. With a regular
  // file where a folder is needed, the write must report false rather than throw.
  std::ofstream(m_root / "blocker") << "x";
  EXPECT_FALSE(desktop::write_file_atomically((m_root / "blocker" / "f").string(), "data"));
}

TEST_F(TempXdg, AutostartEnableWritesTheEntryDisableRemovesIt) {
  const desktop::AutostartEntry entry{"com.varnel.app", "Varnel", "/opt/Varnel App/varnel_app", {}};
  // Asked before anything is written: a missing autostart folder has to read as not enabled.
  EXPECT_FALSE(desktop::autostart_enabled(entry.identifier));
  ASSERT_TRUE(desktop::enable_autostart(entry));
  // The identifier plus .desktop is the file name, so enabling, querying and disabling find the
  // same entry through the identifier alone.
  const fs::path file = m_root / "config/autostart/com.varnel.app.desktop";
  EXPECT_EQ(desktop::autostart_file_path(entry.identifier), file.string());
  EXPECT_EQ(read_text(file),
            "[Desktop Entry]\n"
            "Type=Application\n"
            "Version=1.0\n"
            "Name=Varnel\n"
            "Exec=\"/opt/Varnel App/varnel_app\"\n"
            "Terminal=false\n"
            "NoDisplay=true\n"
            "X-GNOME-Autostart-enabled=true\n");
  EXPECT_TRUE(desktop::autostart_enabled(entry.identifier));
  ASSERT_TRUE(desktop::disable_autostart(entry.identifier));
  EXPECT_FALSE(fs::exists(file));
  EXPECT_FALSE(desktop::autostart_enabled(entry.identifier));
  EXPECT_TRUE(desktop::disable_autostart(entry.identifier)) << "already absent is success";
}

// body is written to the autostart file as it stands; enabled is the answer expected for it.
struct SwitchedOffRow {
  const char* name;
  const char* body;
  bool enabled;
};
void PrintTo(const SwitchedOffRow& row, std::ostream* os) { *os << row.name; }

// Uses WithParamInterface because TempXdg already derives from testing::Test; TestWithParam would
// bring in a second Test base.
class AutostartSwitchedOff : public TempXdg, public testing::WithParamInterface<SwitchedOffRow> {};

TEST_P(AutostartSwitchedOff, AnEntryTurnedOffByTheSessionSettingsIsNotEnabled) {
  const fs::path file = m_root / "config/autostart/com.varnel.app.desktop";
  // An ofstream does not create missing folders, so without this step the entry would not be
  // written.
  fs::create_directories(file.parent_path());
  std::ofstream(file) << GetParam().body;
  EXPECT_EQ(desktop::autostart_enabled("com.varnel.app"), GetParam().enabled);
}

// The file exists in every row, so existence alone does not mean enabled. Spaces around the equals
// sign are tolerated, and Hidden=true counts only inside the [Desktop Entry] group.
INSTANTIATE_TEST_SUITE_P(
    Rows, AutostartSwitchedOff,
    testing::Values(SwitchedOffRow{"plain", "[Desktop Entry]\nExec=x\n", true},
                    SwitchedOffRow{"hidden", "[Desktop Entry]\nExec=x\nHidden=true\n", false},
                    SwitchedOffRow{"gnome_disabled", "[Desktop Entry]\nX-GNOME-Autostart-enabled = false\n", false},
                    SwitchedOffRow{"hidden_in_another_group", "[Desktop Entry]\nExec=x\n[Other]\nHidden=true\n", true}),
    RowName{});

// The identifier becomes part of a file name, so ../evil would place the entry outside the
// autostart folder.
TEST(Autostart, IdentifierWithSlashIsRefused) {
  EXPECT_FALSE(desktop::enable_autostart({"../evil", "x", "/bin/true", {}}));
}

// before and after are the complete text of a mimeapps.list, so a row also pins blank lines,
// comments and the order of groups.
struct MimeappsRow {
  const char* name;
  const char* before;
  const char* after;
};
void PrintTo(const MimeappsRow& row, std::ostream* os) { *os << row.name; }

class DefaultApplication : public testing::TestWithParam<MimeappsRow> {};

TEST_P(DefaultApplication, SetsOurEntryAndKeepsEveryOtherLine) {
  EXPECT_EQ(desktop::with_default_application(GetParam().before, "x-scheme-handler/varnel", "v.desktop"),
            GetParam().after);
}

// A missing group is added at the end after a blank line. In an existing group the new key goes
// after the last entry, before the blank line that separates the next group. An old value is
// replaced as a whole, so old.desktop;other.desktop; leaves nothing behind, and of two matching
// keys one line remains. The same key under [Added Associations] is a different setting and stays.
INSTANTIATE_TEST_SUITE_P(
    Rows, DefaultApplication,
    testing::Values(
        MimeappsRow{"empty_file", "", "[Default Applications]\nx-scheme-handler/varnel=v.desktop;\n"},
        MimeappsRow{
            "group_missing", "[Added Associations]\na/b=c.desktop;\n",
            "[Added Associations]\na/b=c.desktop;\n\n[Default Applications]\nx-scheme-handler/varnel=v.desktop;\n"},
        MimeappsRow{"appended_to_group_before_next_group",
                    "[Default Applications]\ntext/plain=vim.desktop;\n\n[Added Associations]\na/b=c;\n",
                    "[Default Applications]\ntext/plain=vim.desktop;\nx-scheme-handler/varnel=v.desktop;\n\n"
                    "[Added Associations]\na/b=c;\n"},
        MimeappsRow{
            "existing_value_replaced",
            "[Default Applications]\nx-scheme-handler/varnel=old.desktop;other.desktop;\ntext/plain=vim.desktop;\n",
            "[Default Applications]\nx-scheme-handler/varnel=v.desktop;\ntext/plain=vim.desktop;\n"},
        MimeappsRow{"duplicate_keys_collapsed",
                    "[Default Applications]\nx-scheme-handler/varnel=a;\nx-scheme-handler/varnel = b;\n",
                    "[Default Applications]\nx-scheme-handler/varnel=v.desktop;\n"},
        MimeappsRow{"same_key_in_other_group_untouched",
                    "[Added Associations]\nx-scheme-handler/varnel=a;\n[Default Applications]\n",
                    "[Added Associations]\nx-scheme-handler/varnel=a;\n[Default Applications]\n"
                    "x-scheme-handler/varnel=v.desktop;\n"},
        MimeappsRow{"comments_kept", "# mine\n[Default Applications]\n# keep\n",
                    "# mine\n[Default Applications]\n# keep\nx-scheme-handler/varnel=v.desktop;\n"}),
    RowName{});

TEST_F(TempXdg, SchemeRegistrationWritesTheHandlerAndTheDefaultOnce) {
  const desktop::SchemeHandler handler{"com.varnel.app", "Varnel", "/opt/Varnel App/varnel_app", {"varnel"}};
  ASSERT_TRUE(desktop::register_url_schemes(handler));
  // The -handler suffix gives this entry its own name, and mimeapps.list must refer to exactly
  // that file name. Its Exec line carries %u, which the launcher replaces with the opened URL.
  const fs::path entry = m_root / "data/applications/com.varnel.app-handler.desktop";
  EXPECT_EQ(read_text(entry),
            "[Desktop Entry]\n"
            "Type=Application\n"
            "Version=1.0\n"
            "Name=Varnel\n"
            "Exec=\"/opt/Varnel App/varnel_app\" %u\n"
            "Terminal=false\n"
            "NoDisplay=true\n"
            "MimeType=x-scheme-handler/varnel;\n");
  const fs::path list = m_root / "config/mimeapps.list";
  EXPECT_EQ(read_text(list), "[Default Applications]\nx-scheme-handler/varnel=com.varnel.app-handler.desktop;\n");

  // Unchanged files are not rewritten at the next start.
  const auto entry_time = fs::last_write_time(entry);
  const auto list_time = fs::last_write_time(list);
  ::usleep(20000);
  // The 20 ms pause before this call lets a rewrite show up as a later modification time; without
  // it, a rewritten file could carry the same timestamp and go unnoticed.
  ASSERT_TRUE(desktop::register_url_schemes(handler));
  EXPECT_EQ(fs::last_write_time(entry), entry_time);
  EXPECT_EQ(fs::last_write_time(list), list_time);
}

// A mimeapps.list kept elsewhere (a dotfiles folder) and private stays so: the link is followed and the mode kept.
TEST_F(TempXdg, SchemeRegistrationKeepsALinkedPrivateMimeappsList) {
  fs::create_directories(m_root / "dotfiles");
  fs::create_directories(m_root / "config");
  const fs::path real = m_root / "dotfiles" / "mimeapps.list";
  write_text(real, "[Default Applications]\ntext/plain=editor.desktop;\n");
  fs::permissions(real, fs::perms(0600));
  // A relative link target is resolved from the folder holding the link, so from config this leads
  // to m_root/dotfiles/mimeapps.list.
  fs::create_symlink("../dotfiles/mimeapps.list", m_root / "config" / "mimeapps.list");
  const desktop::SchemeHandler handler{"com.varnel.app", "Varnel", "/opt/varnel/bin/varnel_app", {"varnel"}};
  ASSERT_TRUE(desktop::register_url_schemes(handler));
  // Renaming a temporary file onto the link's own path would turn the link into a regular file and
  // leave the real list without the new entry.
  EXPECT_TRUE(fs::is_symlink(m_root / "config" / "mimeapps.list"));
  EXPECT_EQ(read_text(real),
            "[Default Applications]\ntext/plain=editor.desktop;\n"
            "x-scheme-handler/varnel=com.varnel.app-handler.desktop;\n");
  EXPECT_EQ(fs::status(real).permissions() & fs::perms::all, fs::perms(0600));
  // Any temporary file used for the replacement must be gone from the folder of the real file too.
  EXPECT_EQ(names_in(m_root / "dotfiles"), std::vector<std::string>{"mimeapps.list"});
}

struct UrlsRow {
  const char* name;
  std::vector<std::string> args;
  std::vector<std::string> urls;
};
void PrintTo(const UrlsRow& row, std::ostream* os) { *os << row.name; }

class SchemeUrls : public testing::TestWithParam<UrlsRow> {};

TEST_P(SchemeUrls, PicksTheArgumentsOfOurSchemes) {
  const std::vector<std::string> schemes{"varnel"};
  EXPECT_EQ(desktop::scheme_urls(GetParam().args, schemes), GetParam().urls);
}

INSTANTIATE_TEST_SUITE_P(Rows, SchemeUrls,
                         testing::Values(UrlsRow{"none", {"varnel_app"}, {}},
                                         UrlsRow{"callback",
                                                 {"varnel_app", "varnel://auth/callback?code=1"},
                                                 {"varnel://auth/callback?code=1"}},
                                         UrlsRow{"scheme_in_capitals", {"varnel_app", "VARNEL://x"}, {"VARNEL://x"}},
                                         UrlsRow{"order_kept_others_skipped",
                                                 {"varnel", "--cli", "varnel:b", "https://varnel.example/",
                                                  "varnel-other://c", "varnel://a"},
                                                 {"varnel:b", "varnel://a"}},
                                         UrlsRow{"program_name_is_never_a_url", {"varnel://odd-program-name"}, {}},
                                         UrlsRow{"scheme_only_inside", {"app", "open varnel://x"}, {}}),
                         RowName{});

TEST(DeepLinks, StartUrlsAndLaterLaunchesReachTheListener) {
  const std::vector<std::string> args{"varnel_app", "varnel://auth/callback?a=1"};
  desktop::DeepLinks links({"varnel"}, args);
  EXPECT_EQ(links.start_urls(), std::vector<std::string>{"varnel://auth/callback?a=1"});
  std::vector<std::vector<std::string>> got;
  links.listen([&](std::vector<std::string> urls) { got.push_back(std::move(urls)); });
  // The launch carries no URL, so the result is false and the listener is not called; the single
  // entry in got confirms that.
  EXPECT_FALSE(links.handle_launch({{"varnel_app", "--cli", "pin"}, "/"}));
  EXPECT_TRUE(links.handle_launch({{"varnel_app", "varnel://one", "varnel://two"}, "/"}));
  // Both URLs arrive in one call, and the start URL is not replayed to the listener. A fatal check
  // is used because got[0] is read next.
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0], (std::vector<std::string>{"varnel://one", "varnel://two"}));
  EXPECT_EQ(desktop::deep_link_payload(got[0]), "[\"varnel://one\",\"varnel://two\"]");
}

TEST(DeepLinks, PayloadEscapesAndSurvivesInvalidUtf8) {
  // The byte 0xff cannot occur in UTF-8, so the payload carries U+FFFD instead, encoded as EF BF
  // BD, and remains valid JSON text.
  const std::vector<std::string> urls{"varnel://a\"b", std::string("varnel://\xff")};
  EXPECT_EQ(desktop::deep_link_payload(urls), "[\"varnel://a\\\"b\",\"varnel://\xef\xbf\xbd\"]");
  EXPECT_EQ(desktop::deep_link_payload({}), "[]");
}

struct PatternRow {
  const char* name;
  const char* extension;
  const char* pattern;
};
void PrintTo(const PatternRow& row, std::ostream* os) { *os << row.name; }

class ExtensionPattern : public testing::TestWithParam<PatternRow> {};

TEST_P(ExtensionPattern, MatchesAnyLetterCase) {
  EXPECT_EQ(desktop::extension_pattern(GetParam().extension), GetParam().pattern);
}

// A letter becomes a bracket pair with its lower and upper case, so png gives [pP][nN][gG]. Digits
// stay as they are, and * or [ gets a backslash so it matches only itself.
INSTANTIATE_TEST_SUITE_P(Rows, ExtensionPattern,
                         testing::Values(PatternRow{"png", "png", "*.[pP][nN][gG]"},
                                         PatternRow{"digits_kept", "mp4", "*.[mM][pP]4"},
                                         PatternRow{"glob_characters_escaped", "a*[", "*.[aA]\\*\\["}),
                         RowName{});

TEST(Process, ArgumentsAndExecutableOfThisProcess) {
  const auto args = desktop::process_arguments();
  ASSERT_TRUE(args);
  ASSERT_FALSE(args->empty());
  const auto exe = desktop::installed_executable_path();
  ASSERT_TRUE(exe);
  // Tied to the name of the test binary: renaming that build target means changing this string as
  // well.
  EXPECT_EQ(fs::path(*exe).filename(), "unit_desktop");
  EXPECT_TRUE(fs::exists(*exe));
}

}  // namespace
