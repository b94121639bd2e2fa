/*
 * Checks that arbitrary JSON becomes a complete settings record, and that the record is written
 * out in fixed forms. normalize_settings replaces what it cannot accept with defaults instead of
 * failing, so the tests compare values and expect no errors. Two tables cover the rules for single
 * fields and the inputs that yield the whole default record. The remaining tests cover length
 * limits, members that are dropped, and the compact, pretty and JSON value forms. Several of them
 * feed a written form back into normalisation, which must give the same record again.
 */
#include "src/base/settings.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

namespace varnel {
namespace {

using nlohmann::json;

// The expected member is JSON text too, so a string carries its own quotes inside the raw literal
// while a number stands bare. Without those quotes json::parse would throw on a word such as en.
struct FieldCase {
  const char* name;
  const char* input;     // JSON text of the whole value handed to normalize_settings
  const char* pointer;   // JSON pointer into the settings value
  const char* expected;  // JSON text of the expected member
};

void PrintTo(const FieldCase& c, std::ostream* os) { *os << c.name; }

// Text is trimmed before it is judged, and a blank hotkey or remoteDir takes its default. A
// rejected number also goes to the default, not to the nearest limit: quality 101 gives 90, not
// 100, and historyCount 201 gives 50, not 200. Types are not converted, so the string "80" is no
// quality and the number 1 is no boolean.
class NormalizeField : public ::testing::TestWithParam<FieldCase> {};

TEST_P(NormalizeField, SettlesTheField) {
  const FieldCase& c = GetParam();
  const Settings s = normalize_settings(json::parse(c.input));
  const json value = settings_to_value(s);
  // at throws when the pointer leads nowhere, so a member missing from the written value fails the
  // row instead of passing as null.
  EXPECT_EQ(value.at(json::json_pointer(c.pointer)), json::parse(c.expected)) << c.input;
  // A normalised record is a fixed point of normalisation, except for texts cut right before a space.
  EXPECT_EQ(normalize_settings(value), s);
}

// Some rows need a closer look. The exponent form 1e2 is parsed as a floating-point number, so it
// is refused although it equals 100. Empty parts of remoteDir vanish, a//b/ giving a/b, but a
// leading slash or a part that is . or .. rejects the whole path. quickSaveDir counts when
// quickSavePath is blank or absent, and the file pattern is joined to it with a slash, hence the
// double slash after /pics/. The literal in hotkey_unicode_space is split because F2 would
// otherwise be read as more digits of the hex escape before it.
const FieldCase kFieldCases[] = {
    {"language_zh_CN", R"({"language":"zh-CN"})", "/language", R"("zh-CN")"},
    {"language_de", R"({"language":"de"})", "/language", R"("de")"},
    {"language_three_letters", R"({"language":"fil"})", "/language", R"("fil")"},
    {"language_lower_region", R"({"language":"zh-cn"})", "/language", R"("zh-cn")"},
    {"language_digit_region", R"({"language":"es-419"})", "/language", R"("es-419")"},
    {"language_three_parts", R"({"language":"zh-Hans-CN"})", "/language", R"("en")"},
    {"language_upper", R"({"language":"EN"})", "/language", R"("en")"},
    {"language_empty_second", R"({"language":"en-"})", "/language", R"("en")"},
    {"language_one_letter", R"({"language":"e"})", "/language", R"("en")"},
    {"language_underscore", R"({"language":"en_US"})", "/language", R"("en")"},
    {"language_leading_space", R"({"language":" en"})", "/language", R"("en")"},
    {"language_number", R"({"language":5})", "/language", R"("en")"},
    {"language_region_too_long", R"({"language":"en-abcdefghi"})", "/language", R"("en")"},
    {"language_empty_first", R"({"language":"-US"})", "/language", R"("en")"},
    {"theme_dark", R"({"theme":"dark"})", "/theme", R"("dark")"},
    {"theme_light", R"({"theme":"light"})", "/theme", R"("light")"},
    {"theme_capital", R"({"theme":"Dark"})", "/theme", R"("system")"},
    {"theme_other", R"({"theme":"blue"})", "/theme", R"("system")"},
    {"hotkey_trimmed", R"({"hotkeys":{"snip":"  Ctrl+F1 \t"}})", "/hotkeys/snip", R"("Ctrl+F1")"},
    {"hotkey_blank", R"({"hotkeys":{"pin":"   "}})", "/hotkeys/pin", R"("F3")"},
    {"hotkey_empty", R"({"hotkeys":{"togglePins":""}})", "/hotkeys/togglePins", R"("Shift+F3")"},
    {"hotkey_number", R"({"hotkeys":{"toggleClickThrough":7}})", "/hotkeys/toggleClickThrough", R"("Alt+Shift+X")"},
    {"hotkey_unicode_space",
     "{\"hotkeys\":{\"snip\":\"\xE3\x80\x80"
     "F2\xC2\xA0\"}}",
     "/hotkeys/snip", R"("F2")"},
    {"hotkeys_wrong_type", R"({"hotkeys":[1,2]})", "/hotkeys/snip", R"("F1")"},
    {"jpeg_zero", R"({"output":{"jpegQuality":0}})", "/output/jpegQuality", "0"},
    {"jpeg_hundred", R"({"output":{"jpegQuality":100}})", "/output/jpegQuality", "100"},
    {"jpeg_101", R"({"output":{"jpegQuality":101}})", "/output/jpegQuality", "90"},
    {"jpeg_negative", R"({"output":{"jpegQuality":-1}})", "/output/jpegQuality", "90"},
    {"jpeg_fraction", R"({"output":{"jpegQuality":85.5}})", "/output/jpegQuality", "90"},
    {"jpeg_point_zero", R"({"output":{"jpegQuality":90.0}})", "/output/jpegQuality", "90"},
    {"jpeg_exponent", R"({"output":{"jpegQuality":1e2}})", "/output/jpegQuality", "90"},
    {"jpeg_string", R"({"output":{"jpegQuality":"80"}})", "/output/jpegQuality", "90"},
    {"jpeg_huge", R"({"output":{"jpegQuality":18446744073709551615}})", "/output/jpegQuality", "90"},
    {"output_wrong_type", R"({"output":5})", "/output/jpegQuality", "90"},
    {"restore_pins_20", R"({"behavior":{"restorePinCount":20}})", "/behavior/restorePinCount", "20"},
    {"restore_pins_21", R"({"behavior":{"restorePinCount":21}})", "/behavior/restorePinCount", "1"},
    {"history_200", R"({"behavior":{"historyCount":200}})", "/behavior/historyCount", "200"},
    {"history_201", R"({"behavior":{"historyCount":201}})", "/behavior/historyCount", "50"},
    {"bool_string", R"({"behavior":{"cancelOnBlur":"false"}})", "/behavior/cancelOnBlur", "true"},
    {"bool_number", R"({"behavior":{"launchAtLogin":1}})", "/behavior/launchAtLogin", "false"},
    {"bool_taken", R"({"behavior":{"ocrEnabled":false,"frameShot":true}})", "/behavior/frameShot", "true"},
    {"frame_unknown_kept", R"({"behavior":{"frameShotFrame":" no-such-frame "}})", "/behavior/frameShotFrame",
     R"("no-such-frame")"},
    {"sync_enabled_string", R"({"sync":{"enabled":"true"}})", "/sync/enabled", "false"},
    {"sync_enabled", R"({"sync":{"enabled":true}})", "/sync/enabled", "true"},
    {"server_blank", R"({"sync":{"serverUrl":"   "}})", "/sync/serverUrl", R"("")"},
    {"server_trimmed", R"({"sync":{"serverUrl":" https://dav.example/ "}})", "/sync/serverUrl",
     R"("https://dav.example/")"},
    {"server_number", R"({"sync":{"serverUrl":1}})", "/sync/serverUrl", R"("")"},
    {"username_trimmed", R"({"sync":{"username":" ann "}})", "/sync/username", R"("ann")"},
    {"remote_slashes", R"({"sync":{"remoteDir":"a//b/"}})", "/sync/remoteDir", R"("a/b")"},
    {"remote_absolute", R"({"sync":{"remoteDir":"/abs"}})", "/sync/remoteDir", R"("Varnel")"},
    {"remote_dotdot", R"({"sync":{"remoteDir":"a/../b"}})", "/sync/remoteDir", R"("Varnel")"},
    {"remote_dot", R"({"sync":{"remoteDir":"./a"}})", "/sync/remoteDir", R"("Varnel")"},
    {"remote_three_dots", R"({"sync":{"remoteDir":"a/.../b"}})", "/sync/remoteDir", R"("a/.../b")"},
    {"remote_blank", R"({"sync":{"remoteDir":"  "}})", "/sync/remoteDir", R"("Varnel")"},
    {"remote_number", R"({"sync":{"remoteDir":3}})", "/sync/remoteDir", R"("Varnel")"},
    {"remote_outer_spaces", R"({"sync":{"remoteDir":"  my dir / x "}})", "/sync/remoteDir", R"("my dir / x")"},
    {"remote_backslash", R"({"sync":{"remoteDir":"a\\b"}})", "/sync/remoteDir", R"("a\\b")"},
    {"quick_save_path", R"({"output":{"quickSavePath":" /tmp/x.png ","quickSaveDir":"/old"}})", "/output/quickSavePath",
     R"("/tmp/x.png")"},
    {"quick_save_dir_legacy", R"({"output":{"quickSavePath":"  ","quickSaveDir":" /home/a/Pictures "}})",
     "/output/quickSavePath", R"("/home/a/Pictures/Screenshot-$yyyyMMdd-HHmmss$.png")"},
    {"quick_save_dir_trailing_slash", R"({"output":{"quickSaveDir":"/pics/"}})", "/output/quickSavePath",
     R"("/pics//Screenshot-$yyyyMMdd-HHmmss$.png")"},
    {"quick_save_none", R"({"output":{"quickSaveDir":7}})", "/output/quickSavePath", R"("")"},
};

// The names also serve as filter handles: Table/NormalizeField.SettlesTheField/jpeg_* runs the
// quality rows.
INSTANTIATE_TEST_SUITE_P(Table, NormalizeField, ::testing::ValuesIn(kFieldCases),
                         [](const auto& row) { return std::string(row.param.name); });

class NormalizeRoot : public ::testing::TestWithParam<const char*> {};
// A root of the wrong type is treated like an empty object, so a settings text that holds valid
// JSON of another shape still gives a usable record.
TEST_P(NormalizeRoot, GivesTheWholeDefaultRecord) {
  EXPECT_EQ(normalize_settings(json::parse(GetParam())), default_settings());
}
// The last row spoils three sections at once with a number, a null and a string; reading them must
// neither throw nor disturb the other sections. No name generator is given, so the instances are
// numbered from 0 to 7.
INSTANTIATE_TEST_SUITE_P(NotAnObjectOrEmpty, NormalizeRoot,
                         ::testing::Values("[]", "null", "\"x\"", "5", "true", "{}", R"({"hotkeys":{}})",
                                           R"({"output":5,"behavior":null,"sync":"x"})"));

TEST(NormalizeSettings, LimitsCountCharactersNotBytes) {
  std::string chinese;
  for (int i = 0; i < 80; ++i) chinese += "\xE5\xAD\x97";  // 字: 3 bytes each
  // 81 characters, 243 bytes, go in and 80 characters, 240 bytes, come out. A limit of 80 bytes
  // would have cut inside the 27th character, as 26 of them fill 78 bytes, and left broken UTF-8.
  Settings s = normalize_settings(json{{"output", {{"namingTemplate", chinese + "\xE5\xAD\x97"}}}});
  EXPECT_EQ(s.output.naming_template, chinese);

  s = normalize_settings(json{{"output", {{"namingTemplate", std::string(100, 'a')}}}});
  EXPECT_EQ(s.output.naming_template, std::string(80, 'a'));

  // The cut is not trimmed again; the next normalisation trims the space it left at the end.
  const std::string spaced = std::string(79, 'a') + " tail";
  // The text has 79 + 5 = 84 characters, so the first 80 end in the space.
  s = normalize_settings(json{{"output", {{"namingTemplate", spaced}}}});
  EXPECT_EQ(s.output.naming_template, std::string(79, 'a') + " ");
  // This is the exception that the table test's remark on fixed points allows for: a second pass
  // gives 79 characters where the first gave 80.
  EXPECT_EQ(normalize_settings(settings_to_value(s)).output.naming_template, std::string(79, 'a'));

  // The inputs are plain ASCII, one byte to a character, so size() below gives the character
  // limits directly: 500, 120, 40 and 240. Each input is longer than its limit, so a limit that
  // was not applied would show.
  s = normalize_settings(json{{"sync", {{"serverUrl", std::string(600, 'u')}, {"username", std::string(130, 'n')}}},
                              {"behavior", {{"frameShotFrame", std::string(50, 'f')}}},
                              {"output", {{"quickSavePath", std::string(300, 'p')}}}});
  EXPECT_EQ(s.sync.server_url.size(), 500u);
  EXPECT_EQ(s.sync.username.size(), 120u);
  EXPECT_EQ(s.behavior.frame_shot_frame.size(), 40u);
  EXPECT_EQ(s.output.quick_save_path.size(), 240u);
}

TEST(NormalizeSettings, UnknownMembersAndLegacyKeysDoNotSurvive) {
  const Settings s = normalize_settings(json::parse(
      R"({"extra":1,"hotkeys":{"other":"x"},"output":{"quickSaveDir":"/d","more":true},"sync":{"password":"p"}})"));
  // The searches look for bare words in the whole text, values included. They hold as long as no
  // field name or value written for this record contains one of those words.
  const std::string text = settings_pretty_json(s);
  EXPECT_EQ(text.find("extra"), std::string::npos);
  EXPECT_EQ(text.find("other"), std::string::npos);
  EXPECT_EQ(text.find("quickSaveDir"), std::string::npos);
  EXPECT_EQ(text.find("password"), std::string::npos);
  // The legacy key is gone but its effect stays: the folder /d has become a full quickSavePath.
  EXPECT_EQ(s.output.quick_save_path, "/d/Screenshot-$yyyyMMdd-HHmmss$.png");
}

TEST(SettingsForms, CompactFormHasTheDeclarationOrder) {
  Settings s = default_settings();
  s.language = "de";
  // The quote, backslash and newline must come out escaped, while the two bytes of the UTF-8
  // letter pass through unchanged. In the expected text those bytes sit in an ordinary literal
  // between the raw ones, since a raw literal would not interpret the hex escapes.
  s.sync.username = "a\"b\\c\n\xC3\xA9";
  // An exact comparison fixes the order of the members as well as their values. A plain
  // nlohmann::json object sorts its keys, so dumping one would put behavior first and fail here.
  EXPECT_EQ(serialize_settings(s),
            R"({"language":"de","theme":"system","hotkeys":{"snip":"F1","pin":"F3","togglePins":"Shift+F3",)"
            R"("toggleClickThrough":"Alt+Shift+X"},"output":{"jpegQuality":90,"namingTemplate":)"
            R"("Screenshot-{timestamp}","quickSavePath":""},"behavior":{"cancelOnBlur":true,"restorePinCount":1,)"
            R"("historyCount":50,"launchAtLogin":false,"ocrEnabled":true,"frameShot":false,)"
            R"("frameShotFrame":"macbook"},"sync":{"enabled":false,"serverUrl":"","username":"a\"b\\c\n)"
            "\xC3\xA9"
            R"(","remoteDir":"Varnel"}})");
}

TEST(SettingsForms, SyncConfigMemberMatchesTheSettingsForm) {
  SyncSettings sync;
  sync.enabled = true;
  sync.server_url = "https://x";
  std::string out = "{";
  // The call appends one named member to text that is already begun; the braces around it belong
  // to the caller.
  serialize_sync_config(out, "config", sync);
  out += "}";
  EXPECT_EQ(out, R"({"config":{"enabled":true,"serverUrl":"https://x","username":"","remoteDir":"Varnel"}})");
  Settings s;
  s.sync = sync;
  // The opening brace, the quoted name config and the colon take 1 + 8 + 1 = 10 characters.
  // Starting at 10 and taking 11 fewer than the full length also leaves out the last brace, so
  // what remains is the sync object alone. Finding it in the full form shows that both writers
  // agree byte for byte.
  EXPECT_NE(serialize_settings(s).find(out.substr(10, out.size() - 11)), std::string::npos);
}

TEST(SettingsForms, PrettyFormIsTwoSpaceIndentedWithoutFinalNewline) {
  const std::string text = settings_pretty_json(default_settings());
  // The 45 characters are the brace and newline (2), the language line (20), the theme line (21)
  // and the indent of the next member (2).
  EXPECT_EQ(text.substr(0, 45), "{\n  \"language\": \"en\",\n  \"theme\": \"system\",\n  ");
  EXPECT_NE(text.find("  \"hotkeys\": {\n    \"snip\": \"F1\",\n"), std::string::npos);
  EXPECT_NE(text.find("    \"remoteDir\": \"Varnel\"\n  }\n}"), std::string::npos);
  EXPECT_EQ(text.back(), '}');
  // Indentation must not change the meaning: the text parses back to the record it was made from.
  EXPECT_EQ(normalize_settings(json::parse(text)), default_settings());
}

// Each value differs from its default, so a field lost on the way would come back as the default
// and break the comparison. The values are also within their limits and already trimmed, so
// normalisation has nothing to alter. The braced lists are positional and follow the declaration
// order of the members; a new field in the middle shifts the values after it.
TEST(SettingsForms, ValueRoundTripsEveryField) {
  Settings s;
  s.language = "ja";
  s.theme = "dark";
  s.hotkeys = {"F5", "F6", "F7", "F8"};
  s.output = {5, "n", "/q"};
  s.behavior = {false, 3, 4, true, false, true, "iphone"};
  s.sync = {true, "https://s", "u", "a/b"};
  EXPECT_EQ(normalize_settings(settings_to_value(s)), s);
  EXPECT_EQ(normalize_settings(json::parse(serialize_settings(s))), s);
}

}  // namespace
}  // namespace varnel
