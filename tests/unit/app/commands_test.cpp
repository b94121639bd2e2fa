/*
 * Tests the command table by running its rows directly, without a window or a bridge. The fixture
 * registers the process state once per suite, and its helpers look a name up, parse the arguments,
 * run the row's work and hand back the recorded reply. The tests therefore share one state: a test
 * that changed the stored settings would alter what later ones read. Further tests check the table
 * itself, that is where each row runs, which rows take pixels and which window labels the access
 * policy lets call them.
 */
#include "src/scroll/scroll_services.h"
#include "src/app/commands.h"
#include "src/app/subsystem_ports.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <set>

#include "desktop/access.h"
#include "tests/support/temp_dir.h"
#include "desktop/app.h"
#include "desktop/bridge.h"
#include "src/base/config.h"
#include "src/pin/pin_services.h"
#include "src/base/settings.h"
#include "src/snip/snip_services.h"
#include "src/sync/sync_services.h"

namespace varnel {
namespace {

// Keeps the one answer a call gets.
class RecordedReply final : public CommandReply {
 public:
  void resolve_json_text(std::string json_text) override {
    ++settled;
    resolved = std::move(json_text);
  }
  void reject(std::string message) override {
    ++settled;
    rejected = std::move(message);
  }
  // Counts resolves and rejects together, so 0 means the work never answered and 2 that it
  // answered twice. The texts alone could not show two answers of the same kind, as the second
  // overwrites the first.
  int settled = 0;
  std::optional<std::string> resolved;
  std::optional<std::string> rejected;
};

// The managed states of one process, registered once for every test of this program.
class CommandsTest : public testing::Test {
 protected:
  // Runs once before the first test, so the state made here is shared by the whole suite and is
  // not reset between tests.
  static void SetUpTestSuite() {
    // A folder of this run's own: two builds run their tests at the same time.
    s_dir.emplace("varnel-commands-test");
    const std::filesystem::path& dir = s_dir->path();
    ::setenv("XDG_DATA_HOME", dir.c_str(), 1);
    ::unsetenv("VARNEL_ACCOUNT_SNAPSHOT");
    // The environment is changed first, so that the state registered below already sees this run's
    // data folder and no account snapshot variable. No config.json has been put in the new folder,
    // which is why settings_get can be compared with the defaults later.
    desktop::AppHandle app;
    manage_app_state(app, load_config_from(dir / "config.json"), std::nullopt);
  }
  static void TearDownTestSuite() { s_dir.reset(); }
  static inline std::optional<test_support::TempDir> s_dir;

  // Runs the row's work on the test's own thread, whatever its `runs` says. The caller's label is
  // fixed to "settings"; `in_window` false stands for a call that does not come from a window. An
  // unknown name fails the expectation and returns an unsettled reply instead of dereferencing
  // null.
  static RecordedReply call(std::string_view name, std::string_view args, bool in_window = true) {
    const CommandRow* row = find_command(name);
    EXPECT_NE(row, nullptr) << name;
    RecordedReply reply;
    if (row != nullptr) {
      row->work(CommandCall{std::string(name), nlohmann::json::parse(args), "settings", in_window}, reply);
    }
    // The answer has to be there when work returns, since `reply` is a local that is handed back
    // right after this check.
    EXPECT_EQ(reply.settled, 1) << name;
    return reply;
  }

  // A call with `bytes` beside its arguments, as the bridge hands them over.
  static RecordedReply call_with_bytes(std::string_view name, std::string_view args,
                                       const std::shared_ptr<std::vector<std::uint8_t>>& bytes) {
    const CommandRow* row = find_command(name);
    EXPECT_NE(row, nullptr) << name;
    RecordedReply reply;
    if (row != nullptr) {
      CommandCall command{std::string(name), nlohmann::json::parse(args), "overlay-1", true};
      // The span only views the vector, while bytes_owner shares its ownership, so work that keeps
      // the call can keep the pixels alive too. Both must refer to the same vector.
      command.bytes = std::span<const std::uint8_t>(*bytes);
      command.bytes_owner = bytes;
      row->work(command, reply);
    }
    EXPECT_EQ(reply.settled, 1) << name;
    return reply;
  }

  // Compares the resolved JSON as text, so member order and spacing count as well as the values.
  // The rejection is checked first, which puts an unexpected error message into the test output.
  static void expect_answer(std::string_view name, std::string_view args, std::string_view expected) {
    const RecordedReply reply = call(name, args);
    EXPECT_EQ(reply.rejected, std::nullopt) << name;
    EXPECT_EQ(reply.resolved, std::optional<std::string>(expected)) << name << " " << args;
  }

  // Passes when the call is rejected with the invalid-argument message for this command and this
  // key. The detail that follows is left open, so its wording may change without breaking these
  // tests.
  static void expect_bad_args(std::string_view name, std::string_view args, std::string_view key) {
    const RecordedReply reply = call(name, args);
    ASSERT_TRUE(reply.rejected.has_value()) << name << " " << args << " answered " << reply.resolved.value_or("");
    const std::string prefix = desktop::invalid_args_error(name, key, "");
    // The expected start is the message built with an empty detail, less its last character. Both
    // sides are cut to that same length before they are compared.
    EXPECT_EQ(reply.rejected->substr(0, prefix.size() - 1), prefix.substr(0, prefix.size() - 1)) << *reply.rejected;
  }
};

// Equal counts for the rows and for the set of names prove that no name occurs twice, because a
// repeated name would make the set smaller. A new command means raising both numbers.
TEST_F(CommandsTest, TableHasTheFiftyEightNamesOnce) {
  std::set<std::string_view> names;
  for (const CommandRow& row : command_rows()) {
    names.insert(row.name);
    // Compares addresses, not contents: the lookup must return the very row of the table. With two
    // rows of one name, at least one of them would fail here.
    EXPECT_EQ(find_command(row.name), &row);
  }
  EXPECT_EQ(command_rows().size(), 59U);
  EXPECT_EQ(names.size(), 59U);
}

// The lookup neither trims, folds case nor accepts a prefix: "settings" is only the start of
// "settings_get", and "sync_" the start of "sync_status". An empty name finds nothing either.
TEST_F(CommandsTest, NamesMatchWholeAndCaseSensitive) {
  for (std::string_view name : {"Settings_get", "settings_get ", " settings_get", "settings", "SYNC", "sync_",
                                "snip_get_frozen\n", "", "unknown_command"}) {
    EXPECT_EQ(find_command(name), nullptr) << '"' << name << '"';
  }
}

// A false return means the call was not taken, so the caller can go on to answer it. No reply is
// set up on the page call, since none of these names may reach a row's work.
TEST_F(CommandsTest, HandlerLeavesUnknownNamesToTheFramework) {
  for (const char* name : {"Settings_get", "settings_get ", "pin_host", "nope"}) {
    desktop::PageCall page_call;
    page_call.command = name;
    page_call.args = nlohmann::json::object();
    page_call.label = "settings";
    EXPECT_FALSE(handle_page_command(page_call)) << name;
  }
}

TEST_F(CommandsTest, EachRowRunsWhereItsWorkBelongs) {
  const std::set<std::string_view> blocking{"settings_choose_quick_save_dir",
                                            "snip_list_automation_elements",
                                            "snip_save_image",
                                            "snip_print_image",
                                            "snip_scan_qrcode",
                                            "snip_ocr_text",
                                            "snip_pin_selection",
                                            "snip_get_frozen",
                                            "snip_get_frozen_pixels",
                                            "snip_scroll_status",
                                            "snip_scroll_thumbnail",
                                            "snip_scroll_finish",
                                            "pin_host_export_image",
                                            "pin_host_replace_from_clipboard",
                                            "pin_host_replace_from_path",
                                            "sync",
                                            "sync_test_connection",
                                            "sync_retry"};
  const std::set<std::string_view> task{"snip_scroll_start", "pin_host_replace_from_url"};
  for (const CommandRow& row : command_rows()) {
    // A row in neither set is expected on Main, so a new command that runs elsewhere has to be
    // added to one of the sets above. A name in both sets would count as Blocking, as that test
    // comes first.
    const CommandRuns expected = blocking.contains(row.name) ? CommandRuns::Blocking
                                 : task.contains(row.name)   ? CommandRuns::Task
                                                             : CommandRuns::Main;
    EXPECT_EQ(row.runs, expected) << row.name;
  }
}

TEST_F(CommandsTest, OnlyTheOutputCommandsTakePixels) {
  const std::set<std::string_view> outputs{"snip_finish_copy",     "snip_save_image", "snip_print_image",
                                           "snip_scan_qrcode",     "snip_ocr_text",   "snip_pin_selection",
                                           "pin_host_export_image"};
  // Checked in both directions: an output command without the flag fails, and so does any other
  // row that has it.
  for (const CommandRow& row : command_rows()) EXPECT_EQ(row.takes_bytes, outputs.contains(row.name)) << row.name;
}

// Every output command refuses pixels whose size is not what width and height claim, before any work.
TEST_F(CommandsTest, PixelsMustBeExactlyWidthTimesHeightRgba) {
  // One argument text serves all seven commands: it holds the members of each, and those a command
  // does not read are ignored. Width and height are left to the cases, so they are the only
  // arguments that can be wrong.
  const std::string rest = R"("rect":{"x":0,"y":0,"width":2,"height":3},"displayId":1,"probe":null,)"
                           R"("id":"pin-1","mode":"quick",)"
                           R"("request":{"rect":{"x":0,"y":0,"width":2,"height":3},"displayId":1,"mode":"quick"})";
  struct Case {
    const char* size;
    std::size_t bytes;
    const char* key;
  };
  // A 2 by 3 picture needs 2 * 3 * 4 = 24 bytes; 23, 28 and 0 are refused, and so are the 18 bytes
  // of three per pixel. A width of 0, 2.5 or 40000 is refused by name although 0, 30 and 160000
  // bytes would fit the product. For 20000 by 20000 the key is width, not bytes, so the size limit
  // is tested before the byte count.
  const Case cases[] = {
      {R"("width":2,"height":3)", 2 * 3 * 4 - 1, "bytes"},
      {R"("width":2,"height":3)", 2 * 3 * 4 + 4, "bytes"},
      {R"("width":2,"height":3)", 0, "bytes"},
      {R"("width":3,"height":2)", 2 * 3 * 3, "bytes"},
      {R"("width":0,"height":3)", 0, "width"},
      {R"("width":2.5,"height":3)", 30, "width"},
      {R"("width":2)", 24, "height"},
      {R"("width":40000,"height":1)", 160000, "width"},
      {R"("width":20000,"height":20000)", 16, "width"},
  };
  for (const char* name : {"snip_finish_copy", "snip_save_image", "snip_print_image", "snip_scan_qrcode",
                           "snip_ocr_text", "snip_pin_selection", "pin_host_export_image"}) {
    for (const Case& c : cases) {
      const std::string args = "{" + std::string(c.size) + "," + rest + "}";
      const RecordedReply reply = call_with_bytes(name, args, std::make_shared<std::vector<std::uint8_t>>(c.bytes, 7));
      ASSERT_TRUE(reply.rejected.has_value()) << name << " " << args;
      const std::string prefix = desktop::invalid_args_error(name, c.key, "");
      // Here the whole message up to the detail must match, including the last character that
      // expect_bad_args leaves out.
      EXPECT_EQ(reply.rejected->substr(0, prefix.size()), prefix) << *reply.rejected;
    }
  }
  // A save of pixels that also names a data URL is refused rather than guessed at.
  const RecordedReply both =
      call_with_bytes("snip_save_image",
                      R"({"width":1,"height":1,"request":{"pngDataUrl":"data:image/png;base64,AA==",)"
                      R"("rect":{"x":0,"y":0,"width":1,"height":1},"displayId":1,"mode":"quick"}})",
                      std::make_shared<std::vector<std::uint8_t>>(4, 0));
  ASSERT_TRUE(both.rejected.has_value());
  // The four bytes fit the 1 by 1 picture, so the size check passes and the refusal can only come
  // from the data URL inside the request. The error names the outer argument, not the member in
  // it.
  EXPECT_NE(both.rejected->find("`request`"), std::string::npos) << *both.rejected;
}

// The second value is 2^63, one more than the largest signed 64-bit number, so it must be refused
// and not wrap to a negative id. A number written as text is refused too, while -1 is a valid id
// that merely has no frozen picture and answers null.
TEST_F(CommandsTest, DisplayIdRefusesFractionsAndValuesBeyondSigned64Bit) {
  expect_bad_args("snip_get_frozen", R"({"displayId":1.5})", "displayId");
  expect_bad_args("snip_get_frozen", R"({"displayId":9223372036854775808})", "displayId");
  expect_bad_args("snip_get_frozen", R"({"displayId":"1"})", "displayId");
  expect_bad_args("snip_get_frozen", R"({})", "displayId");
  expect_answer("snip_get_frozen", R"({"displayId":-1})", "null");
  expect_answer("snip_overlay_ready", R"({"displayId":-1})", "null");
  expect_bad_args("snip_list_automation_elements", R"({"displayId":2.5,"point":null})", "displayId");
}

TEST_F(CommandsTest, OptionalArgumentsTreatNullAndAbsenceAlike) {
  // Left without its closing brace, so that each call below can add its own `probe` member or just
  // close the object.
  const char* copy = R"({"pngDataUrl":"data:image/png;base64,","rect":[1,2,3,4],"displayId":1)";
  expect_answer("snip_finish_copy", std::string(copy) + "}", "null");
  expect_answer("snip_finish_copy", std::string(copy) + R"(,"probe":null})", "null");
  // Null and absence are alike, but a malformed value is not taken for absence: `before` has three
  // numbers where `after` has four, and the error names the whole probe.
  expect_bad_args("snip_finish_copy",
                  std::string(copy) + R"(,"probe":{"x":1,"y":1,"before":[1,2,3],"after":[1,2,3,4]}})", "probe");
  expect_answer("snip_overlay_ready", R"({"displayId":3,"detail":null})", "null");
  expect_answer("snip_debug_event", R"({"name":"key"})", "null");
  expect_answer("pin_host_move_by", R"({"id":"pin-1","dx":1,"dy":2.5})", "null");
  expect_bad_args("pin_host_move_by", R"({"id":"pin-1","dx":1,"dy":2.5,"snap":"yes"})", "snap");
}

// Where several arguments are wrong, the error names the first one the command reads. In the
// resize call both edge 5 and dx "x" are bad and edge is named; in the copy call the rect of three
// numbers comes before the display id 1.5.
TEST_F(CommandsTest, FirstArgumentInErrorIsNamed) {
  expect_bad_args("debug_log", R"({})", "msg");
  expect_bad_args("debug_log", R"({"msg":null})", "msg");
  expect_bad_args("pin_host_resize_by", R"({"id":"p","edge":5,"dx":"x","dy":1})", "edge");
  expect_bad_args("pin_host_move_by", R"({"id":"p","dx":"1","dy":true})", "dx");
  expect_bad_args("snip_finish_copy", R"({"pngDataUrl":"u","rect":[1,2,3],"displayId":1.5})", "rect");
  // A fault inside a nested object is reported under the top-level argument, so the 1.5 in
  // displayId is named as `request`.
  expect_bad_args("snip_save_image", R"({"request":{"pngDataUrl":"u","rect":[1,2,3,4],"displayId":1.5,"mode":"q"}})",
                  "request");
  expect_bad_args("snip_scroll_start", R"({"request":{"displayId":-1,"rect":[1,2,3,4]}})", "request");
  expect_bad_args("pin_host_transform", R"({"id":"p"})", "action");
  expect_bad_args("settings_save", R"({})", "candidate");
  expect_bad_args("sync_retry", R"({"remotePath":7})", "remotePath");
}

TEST_F(CommandsTest, UnreadMembersAreIgnored) {
  expect_answer("ocr_available", R"({"anything":1})", "true");
  expect_answer("sync_history", R"({"args":{"x":1}})", "[]");
}

// Spells out the exact answers of a process with sync off, no scroll capture and no pins. The page
// parses these texts, so a renamed or reordered member shows up here.
TEST_F(CommandsTest, TableWrittenAnswers) {
  expect_answer(
      "sync_status", "{}",
      R"({"phase":{"phase":"disabled"},"config":{"enabled":false,"serverUrl":"","username":"",)"
      R"("remoteDir":"Varnel"},"hasPassword":false,"failedPending":0,"unstored":0,"storeError":null,"setAside":null})");
  expect_answer("sync_history", "{}", "[]");
  const RecordedReply sync = call("sync", "{}");
  // Sync that is turned off is a rejection with a fixed word, whereas the scroll and automation
  // calls below resolve with an object that tells the failure.
  EXPECT_EQ(sync.rejected, std::optional<std::string>("sync_disabled"));
  expect_answer("update_version", "{}", "\"0.12.1\"");
  expect_answer("snip_scroll_status", "{}",
                R"({"phase":"idle","frames":0,"width":0,"height":0,"ready":false,"reason":null,"error":null})");
  expect_answer("snip_scroll_thumbnail", "{}", "null");
  expect_answer("snip_scroll_finish", R"({"action":"Cancel"})", R"({"handled":false,"error":"unknown-action"})");
  expect_answer("snip_list_automation_elements", R"({"displayId":1,"point":{"x":1,"y":2}})",
                R"({"ok":false,"reason":"invalid-bounds"})");
  expect_answer("pin_host_get_snapshot", "{}",
                R"({"hostBounds":{"x":0,"y":0,"width":0,"height":0},"pins":[],"language":"en","revision":0})");
  expect_answer("pin_host_replace_from_clipboard", R"({"id":"pin-1"})", "false");
  // The request is given as an array here, with the rect first and the display id second, and is
  // still read: the answer is an ordinary "not started", not an argument error.
  expect_answer("snip_scroll_start", R"({"request":[[1,2,3,4],7]})", R"({"started":false})");
}

TEST_F(CommandsTest, SettingsGetAnswersTheStoredRecordCompact) {
  // Holds only while no earlier test of the suite has stored settings; the settings_save call
  // above is refused for its missing candidate and changes nothing.
  expect_answer("settings_get", "{}", serialize_settings(default_settings()));
}

TEST_F(CommandsTest, SnipFinishCancelBeforeTheApplicationIsReadyStillAnswers) {
  // The work must settle the reply even with no application running; otherwise `settled` would
  // stay 0 and call() would fail.
  expect_answer("snip_finish_cancel", "{}", "null");
}

// The arguments are valid, so the rejection comes from `in_window` being false and nothing else.
TEST_F(CommandsTest, ResizeTrayMenuNeedsAWindow) {
  const RecordedReply reply = call("resize_tray_menu", R"({"width":292,"height":100})", false);
  EXPECT_EQ(reply.rejected, std::optional<std::string>(desktop::not_a_window_error("resize_tray_menu")));
}

TEST_F(CommandsTest, AccessPolicyGivesEachWindowItsPagesCommands) {
  const desktop::AccessPolicy policy = command_access_policy();
  for (const CommandRow& row : command_rows()) {
    // Each row must be known to the policy, so a command added to the table but not to the policy
    // fails here.
    EXPECT_TRUE(policy.names_command(row.name)) << row.name;
  }
  EXPECT_TRUE(policy.command_allowed("settings", "settings_save"));
  EXPECT_TRUE(policy.command_allowed("settings", "write_snapshot"));
  EXPECT_FALSE(policy.command_allowed("overlay-7", "settings_save"));
  EXPECT_FALSE(policy.command_allowed("overlay-7", "write_snapshot"));
  EXPECT_TRUE(policy.command_allowed("overlay-7", "snip_finish_copy"));
  // The number is 2^64 - 1, the largest unsigned 64-bit value, so the label match has to accept an
  // overlay number of twenty digits.
  EXPECT_TRUE(policy.command_allowed("overlay-18446744073709551615", "snip_get_frozen"));
  EXPECT_TRUE(policy.command_allowed("tray-menu", "resize_tray_menu"));
  EXPECT_FALSE(policy.command_allowed("tray-menu", "shell_open_external"));
  EXPECT_TRUE(policy.command_allowed("scroll-hud", "snip_scroll_finish"));
  EXPECT_FALSE(policy.command_allowed("scroll-hud", "snip_finish_copy"));
  EXPECT_TRUE(policy.command_allowed("pin-host", "pin_host_export_image"));
  EXPECT_FALSE(policy.command_allowed("pin-host", "sync"));
  // A window may be named like the feature and still not get its commands: "print" cannot call
  // snip_print_image, nor "scroll-shade" the debug event that overlays can send.
  EXPECT_FALSE(policy.command_allowed("print", "snip_print_image"));
  EXPECT_FALSE(policy.command_allowed("scroll-shade", "snip_debug_event"));
}

}  // namespace
}  // namespace varnel
