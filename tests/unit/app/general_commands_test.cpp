/*
 * Tests the functions behind the general commands: opening external addresses, wording hotkey
 * errors, saving settings and a few small answers. Addresses and sentences are checked from tables
 * of rows. The save tests pass fake seams to settings_save_with, which record each call, so a test
 * can see what was tried, in which order and what was put back after a refusal. Tests that change
 * environment variables hold a guard that restores them, because the process environment is shared
 * by all tests of the program.
 */
#include "src/app/general_commands.h"

#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "src/base/config.h"
#include "src/base/settings.h"
#include "src/app/test_hooks.h"

namespace {

namespace fs = std::filesystem;

// One address and what should be opened for it. `opened` is kept apart from `url` because an
// accepted address may come back changed, with a slash added after a bare host.
struct UrlRow {
  const char* name;
  const char* url;
  const char* opened;  // null: blocked
};
// Found by GoogleTest through argument-dependent lookup, so a failure shows the row's name instead
// of the raw bytes of the struct.
void PrintTo(const UrlRow& row, std::ostream* os) { *os << row.name; }

class ExternalUrl : public ::testing::TestWithParam<UrlRow> {};

TEST_P(ExternalUrl, AllowListDecides) {
  const auto& row = GetParam();
  const auto allowed = varnel::allowed_external_url(row.url);
  if (row.opened == nullptr) {
    EXPECT_FALSE(allowed) << row.url << " was allowed as " << allowed.value_or("");
  } else {
    // ASSERT, not EXPECT: the next line dereferences the optional and must not be reached when the
    // address was blocked.
    ASSERT_TRUE(allowed) << row.url;
    EXPECT_EQ(*allowed, row.opened);
  }
}

// The domain itself needs its final slash, while a bare subdomain is accepted and gets one. A host
// must match exactly or end in the domain after a dot, which blocks "evilvarnel.app", and no user
// name or port may be given, not even 443. An @ after the first slash belongs to the path, so that
// row is allowed. Mail goes to the one address, with a subject at most: cc, bcc and a second
// recipient are blocked.
INSTANTIATE_TEST_SUITE_P(
    AllowedAndHostile, ExternalUrl,
    ::testing::Values(
        UrlRow{"site_root", "https://varnel.app/", "https://varnel.app/"},
        UrlRow{"terms", "https://varnel.app/terms", "https://varnel.app/terms"},
        UrlRow{"path_query_fragment", "https://varnel.app/a/b?x=1#top", "https://varnel.app/a/b?x=1#top"},
        UrlRow{"subdomain", "https://docs.varnel.app/guide", "https://docs.varnel.app/guide"},
        UrlRow{"deep_subdomain", "https://a.b.varnel.app/", "https://a.b.varnel.app/"},
        UrlRow{"subdomain_without_path", "https://www.varnel.app", "https://www.varnel.app/"},
        UrlRow{"mail_contact", "mailto:support@varnel.app", "mailto:support@varnel.app"},
        UrlRow{"mail_report", "mailto:support@varnel.app?subject=Varnel%20Problem%20Report",
               "mailto:support@varnel.app?subject=Varnel%20Problem%20Report"},
        UrlRow{"site_without_final_slash", "https://varnel.app", nullptr},
        UrlRow{"http", "http://varnel.app/", nullptr}, UrlRow{"upper_case_scheme", "HTTPS://varnel.app/", nullptr},
        UrlRow{"look_alike_suffix", "https://evilvarnel.app/", nullptr},
        UrlRow{"look_alike_prefix", "https://varnel.app.evil.com/", nullptr},
        UrlRow{"look_alike_cyrillic", "https://varn\xD0\xB5l.app/", nullptr},
        UrlRow{"trailing_dot_host", "https://varnel.app./", nullptr},
        UrlRow{"domain_in_path", "https://evil.com/varnel.app/", nullptr},
        UrlRow{"domain_in_query", "https://evil.com/?u=https://varnel.app/", nullptr},
        UrlRow{"domain_in_fragment", "https://evil.com/#.varnel.app", nullptr},
        UrlRow{"user_info_before_domain", "https://varnel.app/@evil.com", "https://varnel.app/@evil.com"},
        UrlRow{"user_info", "https://user@varnel.app/", nullptr},
        UrlRow{"user_and_password", "https://a:b@docs.varnel.app/", nullptr},
        UrlRow{"domain_as_user_info", "https://varnel.app@evil.com/", nullptr},
        UrlRow{"subdomain_as_user_info", "https://x.varnel.app@evil.com/", nullptr},
        UrlRow{"port_on_domain", "https://varnel.app:8443/", nullptr},
        UrlRow{"default_port_named", "https://docs.varnel.app:443/", nullptr},
        UrlRow{"port_on_subdomain", "https://docs.varnel.app:8080/", nullptr},
        UrlRow{"backslash_authority", "https://evil.com\\@varnel.app/", nullptr},
        UrlRow{"backslash_path", "https://varnel.app/\\evil.com", nullptr},
        UrlRow{"blank_inside", "https://varnel.app/ x", nullptr},
        UrlRow{"line_break", "https://varnel.app/\nx", nullptr},
        UrlRow{"percent_encoded_host", "https://%76arnel.app/", nullptr},
        UrlRow{"javascript", "javascript:alert(1)", nullptr}, UrlRow{"file", "file:///etc/passwd", nullptr},
        UrlRow{"empty", "", nullptr}, UrlRow{"mail_other_address", "mailto:someone@varnel.app", nullptr},
        UrlRow{"mail_address_goes_on", "mailto:support@varnel.app.evil.com", nullptr},
        UrlRow{"mail_extra_recipient", "mailto:support@varnel.app,evil@evil.com", nullptr},
        UrlRow{"mail_cc_in_query", "mailto:support@varnel.app?cc=evil@evil.com", nullptr},
        UrlRow{"mail_bcc_after_subject", "mailto:support@varnel.app?subject=x&bcc=evil@evil.com", nullptr},
        UrlRow{"mail_upper_case_scheme", "MAILTO:support@varnel.app", nullptr}),
    [](const auto& row) { return std::string(row.param.name); });

// The error repeats the address as it was given, blank included, neither encoded nor shortened.
// The address must stay a blocked one, since an allowed one would really be passed on for opening.
TEST(ShellOpenExternal, BlockedUrlRejectsWithTheUrlUnchanged) {
  auto result = varnel::shell_open_external("http://varnel.app/x y");
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "blocked external url: http://varnel.app/x y");
}

// The expected texts for one language: `duplicate` for two equal hotkeys and `failed` for one that
// could not be registered, with Shift+F3 as its accelerator.
struct SentenceRow {
  const char* language;
  const char* duplicate;
  const char* failed;
};
void PrintTo(const SentenceRow& row, std::ostream* os) { *os << row.language; }

class SaveSentences : public ::testing::TestWithParam<SentenceRow> {};

// The language is compared as a whole and with case: "zh" does not get the "zh-CN" sentence and
// "DE" does not get the German one. Both fall back to English.
TEST_P(SaveSentences, ChosenByTheWholeLanguageText) {
  const auto& row = GetParam();
  using Kind = varnel::HotkeyError::Kind;
  EXPECT_EQ(varnel::hotkey_error_sentence(row.language, {Kind::Duplicate, {}}), row.duplicate);
  EXPECT_EQ(varnel::hotkey_error_sentence(row.language, {Kind::RegisterFailed, "Shift+F3"}), row.failed);
}

INSTANTIATE_TEST_SUITE_P(
    Languages, SaveSentences,
    ::testing::Values(SentenceRow{"de", "Tastenkürzel dürfen nicht doppelt vergeben werden",
                                  "Tastenkürzel konnte nicht registriert werden: Shift+F3"},
                      SentenceRow{"ja", "ショートカットキーは重複できません",
                                  "ショートカットキーを登録できませんでした: Shift+F3"},
                      SentenceRow{"es", "Los atajos no pueden repetirse", "No se pudo registrar el atajo: Shift+F3"},
                      SentenceRow{"zh-CN", "快捷键不能重复", "无法注册快捷键: Shift+F3"},
                      SentenceRow{"en", "Hotkeys must not be duplicated", "Failed to register hotkey: Shift+F3"},
                      SentenceRow{"zh", "Hotkeys must not be duplicated", "Failed to register hotkey: Shift+F3"},
                      SentenceRow{"DE", "Hotkeys must not be duplicated", "Failed to register hotkey: Shift+F3"}));

// The accelerator comes from the user's settings, so text that looks like a placeholder or a
// regular expression group must come out unchanged.
TEST(SaveSentences, AcceleratorIsInsertedLiterally) {
  EXPECT_EQ(varnel::hotkey_error_sentence("en", {varnel::HotkeyError::Kind::RegisterFailed, "{key}+$1"}),
            "Failed to register hotkey: {key}+$1");
}

// A settings store in a temporary folder, with fake hotkey and autostart seams that record their calls.
class SettingsSave : public ::testing::Test {
 protected:
  // Builds a new state and empty records for each test. The seams capture `this`, so they may only
  // be called while the fixture lives.
  void SetUp() override {
    m_state = std::make_unique<varnel::AppState>(m_dir / "config.json", varnel::default_settings());
    m_seams.register_hotkeys =
        [this](const varnel::HotkeySettings& hotkeys) -> varnel::Result<void, varnel::HotkeyError> {
      // Recorded before the verdict, so refused attempts count too. The tests rely on this to tell
      // the attempt with new keys from the one that puts the old ones back.
      m_registered.push_back(hotkeys);
      // The fake does not fold case itself: "f3" is simply the value the tests use to provoke a
      // duplicate, as "Hyper+Q" below provokes a failed registration.
      if (hotkeys.snip == hotkeys.pin || hotkeys.pin == "f3") {
        return varnel::Unexpected(varnel::HotkeyError{varnel::HotkeyError::Kind::Duplicate, {}});
      }
      if (hotkeys.pin == "Hyper+Q") {
        return varnel::Unexpected(varnel::HotkeyError{varnel::HotkeyError::Kind::RegisterFailed, hotkeys.pin});
      }
      return {};
    };
    m_seams.set_launch_at_login = [this](bool on) { m_launch.push_back(on); };
    m_seams.apply_history_size = [this](std::int64_t count) { m_history_sizes.push_back(count); };
    // Records whether config.json was already written when the icon was rebuilt: the rebuild comes last.
    m_seams.recreate_tray_icon = [this]() -> varnel::Status {
      m_tray_rebuilt_after_write.push_back(fs::exists(m_dir / "config.json"));
      // The call is recorded before the failure is returned, so a test can see that the rebuild
      // was tried even when it fails.
      if (m_tray_fails) return varnel::fail("no display for the tray icon");
      return varnel::ok();
    };
  }

  // Starts from the default settings and changes only what the tests look at, so the rest stays
  // valid. Launch at login is turned on to make a completed save visible in m_launch.
  nlohmann::json candidate(const char* language, const char* pin, const char* toggle_pins = "Shift+F3") {
    auto value = varnel::settings_to_value(varnel::default_settings());
    value["language"] = language;
    value["hotkeys"]["pin"] = pin;
    value["hotkeys"]["togglePins"] = toggle_pins;
    value["behavior"]["launchAtLogin"] = true;
    return value;
  }

  varnel::test_support::TempDir m_tmp{"varnel-settings-save"};
  // Initialised from m_tmp and therefore declared after it. As members are destroyed in reverse
  // order, the state below is gone before the temporary folder object is.
  fs::path m_dir = m_tmp.path();
  std::unique_ptr<varnel::AppState> m_state;
  varnel::SettingsSaveSeams m_seams;
  std::vector<varnel::HotkeySettings> m_registered;
  std::vector<bool> m_launch;
  std::vector<bool> m_tray_rebuilt_after_write;
  std::vector<std::int64_t> m_history_sizes;
  bool m_tray_fails = false;
};

TEST_F(SettingsSave, TheSavedHistorySizeIsPutInForceAtOnceAndARefusedOneIsNot) {
  // 0 is a valid size and stays 0, while 201 is out of range and is stored as 50, not cut to the
  // nearest limit. The seam must receive the corrected number, not the typed one.
  for (const auto& [typed, saved] : {std::pair<int, std::int64_t>{3, 3}, {0, 0}, {201, 50}}) {
    auto value = candidate("en", "F4");
    value["behavior"]["historyCount"] = typed;
    EXPECT_EQ(varnel::settings_save_with(*m_state, value, m_seams)["ok"], true);
  }
  EXPECT_EQ(m_history_sizes, (std::vector<std::int64_t>{3, 0, 50}));
  auto refused = candidate("en", "f3", "F3");
  refused["behavior"]["historyCount"] = 1;
  (void)varnel::settings_save_with(*m_state, refused, m_seams);
  // Still three: the duplicate hotkey stops the save before the history size 1 reaches the seam.
  EXPECT_EQ(m_history_sizes.size(), 3u);
}

TEST_F(SettingsSave, SavedSettingsRecreateTheTrayIconLastAndItsFailureIsNotTheSaves) {
  for (const bool fails : {false, true}) {
    m_tray_fails = fails;
    m_tray_rebuilt_after_write.clear();
    // The pin key differs between the two rounds, so the second save has a real change to store as
    // well.
    const auto answer = varnel::settings_save_with(*m_state, candidate("en", fails ? "F5" : "F4"), m_seams);
    EXPECT_EQ(answer["ok"], true) << answer.dump();
    // One element means one rebuild, and its value true that config.json existed by then. In the
    // second round the rebuild fails, yet the answer is still ok, because the settings are already
    // stored.
    EXPECT_EQ(m_tray_rebuilt_after_write, std::vector<bool>{true});
  }
  // A refused save leaves the icon alone.
  m_tray_rebuilt_after_write.clear();
  (void)varnel::settings_save_with(*m_state, candidate("en", "f3", "F3"), m_seams);
  EXPECT_TRUE(m_tray_rebuilt_after_write.empty());
}

TEST_F(SettingsSave, DuplicateAnswersTheSentenceOfTheCandidatesLanguageAndRegistersThePreviousKeys) {
  for (const auto& [language, sentence] : {std::pair{"en", "Hotkeys must not be duplicated"},
                                           {"de", "Tastenkürzel dürfen nicht doppelt vergeben werden"}}) {
    // Cleared for each language, so that the count and the index below refer to this save alone.
    m_registered.clear();
    const auto answer = varnel::settings_save_with(*m_state, candidate(language, "f3", "F3"), m_seams);
    // Comparing the dumped text of an ordered object also fixes the member order: ok first, then
    // error.
    EXPECT_EQ(answer.dump(), nlohmann::ordered_json({{"ok", false}, {"error", sentence}}).dump());
    // Two registrations: the candidate's keys, which are refused, and then the previous keys, so
    // that the user is not left without hotkeys.
    ASSERT_EQ(m_registered.size(), 2u);
    EXPECT_EQ(m_registered[1], varnel::default_settings().hotkeys);
  }
  // A refused save must leave no trace: autostart is not touched, no file is written and the state
  // in memory still holds the defaults.
  EXPECT_TRUE(m_launch.empty());
  EXPECT_FALSE(fs::exists(m_dir / "config.json"));
  EXPECT_EQ(varnel::settings_snapshot(*m_state), varnel::default_settings());
}

TEST_F(SettingsSave, RegisterFailureNamesTheAccelerator) {
  const auto answer = varnel::settings_save_with(*m_state, candidate("zh-CN", "Hyper+Q"), m_seams);
  EXPECT_EQ(answer["ok"], false);
  // The sentence follows the language being saved, not the stored one, and ends with the
  // accelerator that the seam reported.
  EXPECT_EQ(answer["error"], "无法注册快捷键: Hyper+Q");
  EXPECT_FALSE(fs::exists(m_dir / "config.json"));
}

// The candidate is normalised before its hotkeys are tried, so a language text that is no valid
// tag still gives a readable sentence.
TEST_F(SettingsSave, UnknownLanguageIsNormalisedToEnglishFirst) {
  const auto answer = varnel::settings_save_with(*m_state, candidate("not a tag!", "f3", "F3"), m_seams);
  EXPECT_EQ(answer["error"], "Hotkeys must not be duplicated");
}

TEST_F(SettingsSave, SuccessStoresAndAnswersWhatSettingsGetAnswers) {
  const auto answer = varnel::settings_save_with(*m_state, candidate("ja", "F4"), m_seams);
  ASSERT_EQ(answer["ok"], true) << answer.dump();
  EXPECT_FALSE(answer.contains("error"));
  // The answer carries the stored record, so the page can show it without calling settings_get
  // again. Both are compared as text, and a successful answer has no error member at all.
  EXPECT_EQ(answer["config"].dump(), varnel::settings_get(*m_state).dump());
  EXPECT_EQ(answer.begin().key(), "ok");
  EXPECT_EQ(answer["config"]["hotkeys"]["pin"], "F4");
  EXPECT_EQ(m_launch, std::vector<bool>{true});
  EXPECT_TRUE(fs::exists(m_dir / "config.json"));
}

// 42 has no members to read, so every setting takes its default. This is a successful save and not
// an error, and the fake accepts the default hotkeys.
TEST_F(SettingsSave, CandidateThatIsNotAnObjectStoresTheDefaults) {
  const auto answer = varnel::settings_save_with(*m_state, nlohmann::json(42), m_seams);
  ASSERT_EQ(answer["ok"], true);
  EXPECT_EQ(answer["config"].dump(), varnel::serialize_settings(varnel::default_settings()));
}

TEST_F(SettingsSave, FailedConfigWriteAnswersOkFalseAndPutsEverythingBack) {
  // config.json's folder is a plain file, so the write cannot succeed.
  std::ofstream(m_dir / "blocker") << "x";
  // Uses a state of its own, whose path runs through the file made above, but the same seams. The
  // stream was a temporary, so that file is already closed here.
  varnel::AppState state(m_dir / "blocker" / "config.json", varnel::default_settings());
  const auto answer = varnel::settings_save_with(state, candidate("es", "F4"), m_seams);
  EXPECT_EQ(answer.dump(),
            nlohmann::ordered_json({{"ok", false}, {"error", "No se pudo guardar la configuración"}}).dump());
  // The write comes after the hotkeys and autostart were changed, so both have to be undone: the
  // last keys registered are the old ones, and autostart goes on and then off again. The state in
  // memory must not keep the candidate either.
  ASSERT_FALSE(m_registered.empty());
  EXPECT_EQ(m_registered.back(), varnel::default_settings().hotkeys);
  EXPECT_EQ(m_launch, (std::vector<bool>{true, false}));
  EXPECT_EQ(varnel::settings_snapshot(state), varnel::default_settings());
}

// Remembers the named variables when it is made and puts them back at the end of the test, also
// when an ASSERT leaves the test early. Make it before the first setenv, or it saves the changed
// values.
class EnvironmentGuard {
 public:
  explicit EnvironmentGuard(std::vector<std::string> names) : m_names(std::move(names)) {
    for (const auto& name : m_names) {
      const char* value = std::getenv(name.c_str());
      // Copied into a string, because the pointer from getenv may no longer be valid after a later
      // setenv. An unset variable is kept as nullopt, apart from one that is set but empty.
      m_saved.emplace_back(value ? std::optional<std::string>(value) : std::nullopt);
    }
  }
  ~EnvironmentGuard() {
    for (std::size_t i = 0; i < m_names.size(); ++i) {
      // The two vectors run in step, one saved value for each name. A variable that was not set
      // before is removed again, since an empty value would mean something else to the code under
      // test.
      if (m_saved[i])
        ::setenv(m_names[i].c_str(), m_saved[i]->c_str(), 1);
      else
        ::unsetenv(m_names[i].c_str());
    }
    // Must come after the variables are restored, as the hooks are read from the environment and
    // would otherwise keep the values of this test for the next one.
    varnel::reload_test_hooks();
  }

 private:
  std::vector<std::string> m_names;
  std::vector<std::optional<std::string>> m_saved;
};

TEST(DefaultQuickSavePath, FollowsHomeThenProfileThenThePasswordDatabase) {
  EnvironmentGuard guard({"HOME", "USERPROFILE"});
  ::setenv("HOME", "/home/u", 1);
  // HOME decides as soon as it is set, whatever USERPROFILE holds. The date pattern between the
  // dollar signs stays in the path unexpanded.
  EXPECT_EQ(varnel::settings_default_quick_save_path(), "/home/u/Desktop/Screenshot-$yyyyMMdd-HHmmss$.png");
  ::unsetenv("HOME");
  ::setenv("USERPROFILE", "", 1);
  // An empty USERPROFILE counts as set: it yields the relative path "Desktop/..." and does not
  // fall through to the password database. Only removing the variable, as done next, reaches that
  // step.
  EXPECT_EQ(varnel::settings_default_quick_save_path(), "Desktop/Screenshot-$yyyyMMdd-HHmmss$.png");
  ::unsetenv("USERPROFILE");
  // Never a Windows folder: the home of this user as the password database has it.
  const std::string desktop = (*varnel::paths::password_home() / "Desktop").string();
  EXPECT_EQ(varnel::settings_default_quick_save_path(), desktop + "/Screenshot-$yyyyMMdd-HHmmss$.png");
  EXPECT_EQ(varnel::paths::profile_desktop_dir(), desktop);
  ::setenv("HOME", "", 1);
  // An empty HOME gives no desktop folder at all, unlike the empty USERPROFILE above.
  EXPECT_FALSE(varnel::paths::home_desktop_dir());
  ::setenv("USERPROFILE", "C:\\Users\\u", 1);
  // A profile path written with backslashes is continued with a backslash, not with the slash used
  // in the paths above.
  EXPECT_EQ(varnel::paths::profile_desktop_dir(), "C:\\Users\\u\\Desktop");
}

TEST(SmallAnswers, VersionOcrAndUpdateCheck) {
  EnvironmentGuard guard({"E2E"});
  EXPECT_EQ(varnel::update_version(), "0.12.1");
  EXPECT_TRUE(varnel::ocr_available());
  // Only the exact text "1" turns the automatic check off. Other spellings, blanks around the
  // digit and an empty value leave it on.
  for (const char* value : {"true", "01", " 1", "1 ", ""}) {
    ::setenv("E2E", value, 1);
    // Needed after each change of E2E: the answer comes from the loaded hooks, so setting the
    // variable alone would have no effect.
    varnel::reload_test_hooks();
    EXPECT_TRUE(varnel::update_auto_check_enabled()) << value;
  }
  ::setenv("E2E", "1", 1);
  varnel::reload_test_hooks();
  EXPECT_FALSE(varnel::update_auto_check_enabled());
  ::unsetenv("E2E");
  varnel::reload_test_hooks();
  EXPECT_TRUE(varnel::update_auto_check_enabled());
}

}  // namespace
