/*
 * Feeds argument lists and deep-link payloads to the launch handlers and compares the exact
 * sequence of calls they make. Recorder supplies the seams and writes each action into one vector
 * as text, so a wrong order, an extra call and an absent call all fail the same equality check.
 * Later launches are tried twice, without and with a DeepLinks object that takes over the URLs.
 * The process's own arguments, the JSON payloads and the URL serialiser have tables of their own.
 */
#include "src/app/launch.h"

#include "desktop/deep_link.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace varnel {
namespace {

using Words = std::vector<std::string>;

// Records the calls the handlers make, in order, as short texts.
struct Recorder {
  std::vector<std::string> calls;
  // The ids in the order the handler is to see them, lowest pin first; Recorder does not sort
  // them.
  std::vector<std::string> open_pins;

  // The lambdas capture `this`, so the Recorder must stay in place for as long as the seams are
  // used. raise_deep_link_event is left unset here, and the launch handler then passes a callback
  // URL on by itself.
  LaunchSeams seams() {
    LaunchSeams p;
    p.pin_start = [this] { calls.push_back("pin"); };
    // Reads `open_pins` at the time of the call, so a test may fill it before or after it takes
    // the seams. The query itself is not recorded.
    p.open_pin_ids_by_z = [this] { return open_pins; };
    p.close_pin_keep = [this](const std::string& id) { calls.push_back("close " + id); };
    p.emit_login_request = [this] { calls.push_back("login-request"); };
    p.emit_account_callback = [this](const std::string& url) { calls.push_back("callback " + url); };
    p.show_and_focus = [this] { calls.push_back("focus"); };
    return p;
  }
};

struct LaunchRow {
  const char* name;
  Words args;
  // The whole sequence in Recorder's wording; an empty list means that no recorded action may
  // happen.
  Words expected;
};

void PrintTo(const LaunchRow& row, std::ostream* os) { *os << row.name; }

class SecondLaunchTest : public testing::TestWithParam<LaunchRow> {};

TEST_P(SecondLaunchTest, ActsOnTheArguments) {
  Recorder recorder;
  // Deliberately not in numerical order: closing pin-2, pin-1, pin-3 shows that the handler keeps
  // the given order instead of sorting the ids.
  recorder.open_pins = {"pin-2", "pin-1", "pin-3"};
  handle_second_launch_with(GetParam().args, recorder.seams());
  EXPECT_EQ(recorder.calls, GetParam().expected);
}

// The first word is the program name. In these rows a command follows "varnel" directly and
// "varnel_app" after "--cli". Pinning and "unpin --all" leave the focus alone, and the other rows
// end with "focus", also when the command has no effect of its own. A command beats a callback URL
// even if the URL comes first, and without a deep-link facility just the auth/callback address is
// passed on.
INSTANTIATE_TEST_SUITE_P(
    Rows, SecondLaunchTest,
    testing::Values(LaunchRow{"no_arguments_focuses", {"varnel_app"}, {"focus"}},
                    LaunchRow{"cli_alone_focuses", {"varnel_app", "--cli"}, {"focus"}},
                    LaunchRow{"pin_with_path_pins_only", {"varnel", "pin", "/tmp/a.png"}, {"pin"}},
                    LaunchRow{"gui_cli_pin", {"varnel_app", "--cli", "pin", "x.png"}, {"pin"}},
                    LaunchRow{"unpin_all_lowest_first",
                              {"varnel", "unpin", "--all"},
                              {"close pin-2", "close pin-1", "close pin-3"}},
                    LaunchRow{"unpin_without_all_focuses", {"varnel", "unpin"}, {"focus"}},
                    LaunchRow{"auth_login", {"varnel", "auth", "login"}, {"login-request", "focus"}},
                    LaunchRow{"auth_alone", {"varnel", "auth"}, {"focus"}},
                    LaunchRow{"auth_status", {"varnel", "auth", "status"}, {"focus"}},
                    LaunchRow{"auth_logout", {"varnel", "auth", "logout"}, {"focus"}},
                    LaunchRow{"callback_url",
                              {"varnel_app", "varnel://auth/callback?code=abc#x"},
                              {"callback varnel://auth/callback?code=abc#x", "focus"}},
                    LaunchRow{"other_path_of_the_scheme", {"varnel_app", "varnel://auth/other?code=abc"}, {"focus"}},
                    LaunchRow{"command_wins_over_callback",
                              {"varnel_app", "varnel://auth/callback?c=1", "--cli", "auth", "login"},
                              {"login-request", "focus"}},
                    LaunchRow{"snip_is_ignored", {"varnel", "snip", "--clipboard"}, {"focus"}}),
    [](const testing::TestParamInfo<LaunchRow>& row) { return std::string(row.param.name); });

// With no pin to close, the launch must not fall back to focusing the window either; the command
// was still understood.
TEST(SecondLaunchTest, UnpinAllWithoutPinsDoesNothing) {
  Recorder recorder;
  handle_second_launch_with(Words{"varnel", "unpin", "--all"}, recorder.seams());
  EXPECT_TRUE(recorder.calls.empty());
}

// A later launch with the deep-link facility of this process: its event reaches the account callback through the
// listener the set-up registers, and the launch handler passes no URL a second time.
class SecondLaunchWithDeepLinksTest : public testing::TestWithParam<LaunchRow> {};

TEST_P(SecondLaunchWithDeepLinksTest, EveryUrlReachesTheCallbackOnce) {
  Recorder recorder;
  recorder.open_pins = {"pin-1"};
  // The start arguments hold no URL, so each recorded callback stems from the later launch. The
  // object is declared after `recorder`, which its listener refers to, and is therefore destroyed
  // first.
  desktop::DeepLinks links({"varnel"}, Words{"varnel_app"});
  // The URLs go through the same payload text that DeepLinkTest feeds in by hand, so this covers
  // the way from arguments over the event to the callback.
  links.listen([&recorder](std::vector<std::string> urls) {
    handle_deep_link_urls_with(desktop::deep_link_payload(urls), recorder.seams());
  });
  // A copy of the seams with one more entry. The listener takes its own seams from the same
  // recorder, so both paths write into one sequence.
  LaunchSeams seams = recorder.seams();
  // Copies the words out of the span into the message and hands the result of handle_launch back
  // to the launch handler.
  seams.raise_deep_link_event = [&links](std::span<const std::string> args) {
    return links.handle_launch(desktop::LaunchMessage{{args.begin(), args.end()}, "/"});
  };
  handle_second_launch_with(GetParam().args, seams);
  // Compared straight after the call, so the event has to be delivered before
  // handle_second_launch_with returns.
  EXPECT_EQ(recorder.calls, GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Rows, SecondLaunchWithDeepLinksTest,
    testing::Values(LaunchRow{"callback_url_once",
                              {"varnel_app", "varnel://auth/callback?code=abc"},
                              {"callback varnel://auth/callback?code=abc", "focus"}},
                    LaunchRow{"other_url_of_the_scheme_too",
                              {"varnel_app", "varnel://open/settings"},
                              {"callback varnel://open/settings", "focus"}},
                    LaunchRow{"scheme_in_capitals",
                              {"varnel_app", "VARNEL://auth/callback?code=1"},
                              {"callback varnel://auth/callback?code=1", "focus"}},
                    LaunchRow{"two_urls_in_order",
                              {"varnel_app", "varnel://a", "varnel://auth/callback?c=2"},
                              {"callback varnel://a", "callback varnel://auth/callback?c=2", "focus"}},
                    LaunchRow{"pin_launch_with_a_url", {"varnel", "pin", "varnel://auth/callback"}, {"pin"}},
                    LaunchRow{"login_wins_over_a_callback_url",
                              {"varnel_app", "--cli", "auth", "login", "varnel://auth/callback?code=1"},
                              {"login-request", "focus"}},
                    LaunchRow{"callback_url_before_the_login",
                              {"varnel_app", "varnel://auth/callback?code=1", "--cli", "auth", "login"},
                              {"login-request", "focus"}},
                    LaunchRow{"no_url", {"varnel", "unpin", "--all"}, {"close pin-1"}}),
    [](const testing::TestParamInfo<LaunchRow>& row) { return std::string(row.param.name); });

class OwnArgumentsTest : public testing::TestWithParam<LaunchRow> {};

TEST_P(OwnArgumentsTest, ActsOnTheArguments) {
  Recorder recorder;
  handle_own_arguments_with(GetParam().args, recorder.seams());
  EXPECT_EQ(recorder.calls, GetParam().expected);
}

// The rules differ from those of a later launch. No arguments, a parse error and "auth status" do
// nothing at all, and a login asks for the sign-in without a focus. When a login and a callback
// URL come together, the URL wins here: the result is the callback and "focus", with no
// "login-request".
INSTANTIATE_TEST_SUITE_P(Rows, OwnArgumentsTest,
                         testing::Values(LaunchRow{"nothing", {"varnel_app"}, {}},
                                         LaunchRow{"callback_then_focus",
                                                   {"varnel_app", "--cli", "auth", "login", "varnel://auth/callback"},
                                                   {"callback varnel://auth/callback", "focus"}},
                                         LaunchRow{
                                             "login", {"varnel_app", "--cli", "auth", "login"}, {"login-request"}},
                                         LaunchRow{"pin", {"varnel", "pin", "a.png"}, {"pin"}},
                                         LaunchRow{"unpin_all_nothing", {"varnel", "unpin", "--all"}, {}},
                                         LaunchRow{"parse_error_nothing", {"varnel_app", "bogus"}, {}},
                                         LaunchRow{"auth_status_nothing", {"varnel", "auth", "status"}, {}}),
                         [](const testing::TestParamInfo<LaunchRow>& row) { return std::string(row.param.name); });

struct PayloadRow {
  const char* name;
  const char* payload;
  Words expected;  // callbacks emitted
};

void PrintTo(const PayloadRow& row, std::ostream* os) { *os << row.name; }

class DeepLinkTest : public testing::TestWithParam<PayloadRow> {};

// The payload is raw text, so the handler has to cope with input that is not JSON, or is JSON of
// another shape, by making no call.
TEST_P(DeepLinkTest, PassesEveryUrlOrNone) {
  Recorder recorder;
  handle_deep_link_urls_with(GetParam().payload, recorder.seams());
  EXPECT_EQ(recorder.calls, GetParam().expected);
}

// In "one_invalid_spoils_all" the first URL is good, yet nothing is emitted, so the whole array
// has to be checked before the first callback. Blanks after the array are accepted but other text
// is not. Lowering stops at the scheme: "Code=X" keeps its capitals.
INSTANTIATE_TEST_SUITE_P(
    Rows, DeepLinkTest,
    testing::Values(
        PayloadRow{"two_in_order",
                   R"(["varnel://auth/callback?a=1","varnel://x"])",
                   {"callback varnel://auth/callback?a=1", "callback varnel://x"}},
        PayloadRow{
            "scheme_lowered", R"(["VARNEL://auth/callback?Code=X"])", {"callback varnel://auth/callback?Code=X"}},
        PayloadRow{"one_invalid_spoils_all", R"(["varnel://auth/callback","not a url"])", {}},
        PayloadRow{"non_string_element", R"(["varnel://a",5])", {}}, PayloadRow{"empty_array", "[]", {}},
        PayloadRow{"object", R"({"url":"varnel://a"})", {}}, PayloadRow{"not_json", "varnel://a", {}},
        PayloadRow{"trailing_text", R"(["varnel://a"] x)", {}},
        PayloadRow{"trailing_blanks_allowed", "[\"varnel://a\"]  \n", {"callback varnel://a"}},
        PayloadRow{"other_path_passed_on", R"(["varnel://elsewhere/page"])", {"callback varnel://elsewhere/page"}}),
    [](const testing::TestParamInfo<PayloadRow>& row) { return std::string(row.param.name); });

struct UrlRow {
  const char* name;
  const char* input;
  const char* expected;  // null: not an absolute URL
};

void PrintTo(const UrlRow& row, std::ostream* os) { *os << row.name; }

class SerializeUrlTest : public testing::TestWithParam<UrlRow> {};

TEST_P(SerializeUrlTest, GivesTheSerialisation) {
  const std::optional<std::string> url = serialize_absolute_url(GetParam().input);
  // Null is handled apart because building a std::string from a null pointer is undefined.
  if (GetParam().expected == nullptr) {
    EXPECT_EQ(url, std::nullopt);
  } else {
    EXPECT_EQ(url, std::optional<std::string>(GetParam().expected));
  }
}

INSTANTIATE_TEST_SUITE_P(
    Rows, SerializeUrlTest,
    testing::Values(UrlRow{"relative", "auth/callback", nullptr}, UrlRow{"empty", "", nullptr},
                    UrlRow{"digit_first_scheme", "1x://a", nullptr}, UrlRow{"blank_in_scheme", "var nel://a", nullptr},
                    UrlRow{"opaque", "mailto:Support@Example.com", "mailto:Support@Example.com"},
                    UrlRow{"surrounding_blanks", "  varnel://a/b  ", "varnel://a/b"},
                    UrlRow{"tab_dropped", "varnel://a/\tb", "varnel://a/b"},
                    UrlRow{"space_in_host", "varnel://a b/", nullptr}, UrlRow{"bad_port", "varnel://a:99999/", nullptr},
                    UrlRow{"https_host_lowered", "HTTPS://Example.COM:443/x y", "https://example.com/x%20y"},
                    UrlRow{"https_adds_root", "https://example.com", "https://example.com/"},
                    UrlRow{"https_without_host", "https:///x", nullptr},
                    UrlRow{"non_special_keeps_host_case", "varnel://Auth/Callback", "varnel://Auth/Callback"},
                    UrlRow{"non_ascii_encoded", "varnel://a/\xc3\xa9", "varnel://a/%C3%A9"}),
    [](const testing::TestParamInfo<UrlRow>& row) { return std::string(row.param.name); });

}  // namespace
}  // namespace varnel
