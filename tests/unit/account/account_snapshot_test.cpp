/*
 * Exercises the account snapshot on a real file system (writing, reading back, clearing the
 * session) and the answer that account_view makes from its text. The file tests share a fixture
 * that gives each test its own folder under /tmp and removes it afterwards; the view tests touch
 * no file. Reading and clearing answer in two layers: the outer says whether the work succeeded,
 * the inner what was found.
 */
#include "src/account/account_snapshot.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace varnel::account {
namespace {

namespace fs = std::filesystem;

// base64url of {"email":"ann@example.com"} and of {"sub":1}.
const std::string kEmailToken = "h.eyJlbWFpbCI6ImFubkBleGFtcGxlLmNvbSJ9.s";
const std::string kNoEmailToken = "h.eyJzdWIiOjF9.s";

class SnapshotFolder : public testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the chosen name over the X's, which is why the pattern is a writable array
    // and not a literal.
    char pattern[] = "/tmp/varnel-account-XXXXXX";
    root_ = fs::path(::mkdtemp(pattern));
  }
  void TearDown() override { fs::remove_all(root_); }
  // A file that cannot be opened reads as the empty text, so a comparison with the expected
  // content fails for a missing file too.
  std::string read(const fs::path& path) {
    std::ifstream in(path);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
  }
  void write(const fs::path& path, const std::string& text) {
    fs::create_directories(path.parent_path());
    std::ofstream(path) << text;
  }
  static unsigned mode(const fs::path& path) {
    // Zeroed first, so a failed stat gives mode 0, which matches none of the modes the tests
    // expect.
    struct stat info {};
    ::stat(path.c_str(), &info);
    return info.st_mode & 0777;
  }
  fs::path root_;
};

TEST_F(SnapshotFolder, WritesAtomicallyIntoANewPrivateFolder) {
  const fs::path file = root_ / "a" / "varnel_app" / "account-snapshot.json";
  ASSERT_TRUE(write_account_snapshot(file, R"({"k":"v"})"));
  EXPECT_EQ(read(file), R"({"k":"v"})");
  EXPECT_EQ(mode(file), 0600u);
  EXPECT_EQ(mode(file.parent_path()), 0700u);
  // Two characters over nine: a write in place that did not truncate would leave the old tail
  // behind them.
  ASSERT_TRUE(write_account_snapshot(file, "{}"));
  EXPECT_EQ(read(file), "{}");
  // No temporary file is left beside it.
  EXPECT_EQ(std::distance(fs::directory_iterator(file.parent_path()), fs::directory_iterator()), 1);
}

TEST_F(SnapshotFolder, AnExistingFolderKeepsItsMode) {
  // Pointed at a file in the home folder, a write must not lock others out of the home folder.
  for (const unsigned folder_mode : {0755u, 0750u, 0711u}) {
    // to_string writes the mode in decimal, so 0755 gives `open-493`; the name just has to differ
    // per round.
    const fs::path folder = root_ / ("open-" + std::to_string(folder_mode));
    fs::create_directories(folder);
    ::chmod(folder.c_str(), folder_mode);
    ASSERT_TRUE(write_account_snapshot(folder / "s.json", "{}"));
    EXPECT_EQ(mode(folder), folder_mode);
    EXPECT_EQ(mode(folder / "s.json"), 0600u);
  }
  // Only the folder made here is private; the ancestors it needed get the usual mode.
  const mode_t old_mask = ::umask(022);
  // Under a umask of 022 a folder asked for with 0777 comes out as 0755, the value checked for
  // `up`. The mask belongs to the whole process, so it is put back right after the write.
  ASSERT_TRUE(write_account_snapshot(root_ / "up" / "new" / "s.json", "{}"));
  ::umask(old_mask);
  EXPECT_EQ(mode(root_ / "up" / "new"), 0700u);
  EXPECT_EQ(mode(root_ / "up"), 0755u);
}

TEST_F(SnapshotFolder, AFailedWriteIsReported) {
  const fs::path blocker = root_ / "file";
  write(blocker, "x");
  // A regular file cannot hold entries, so this fails for root too, which a folder without write
  // permission would not.
  EXPECT_FALSE(write_account_snapshot(blocker / "s.json", "{}"));
  EXPECT_FALSE(write_account_snapshot("s.json", "{}"));
}

TEST_F(SnapshotFolder, ReadsNoneForAMissingFileAndRefusesText) {
  auto missing = read_account_snapshot(root_ / "none.json");
  ASSERT_TRUE(missing);
  EXPECT_FALSE(*missing);
  // Bytes that are no UTF-8 must fail the outer result, which keeps an unreadable file apart from
  // a missing one.
  write(root_ / "bad.json", "\xff\xfe");
  EXPECT_FALSE(read_account_snapshot(root_ / "bad.json"));
}

TEST_F(SnapshotFolder, ClearingOnlyTheAccountKeysDeletesTheFile) {
  const fs::path file = root_ / "s.json";
  write(file, R"({"account.session":"{}","account.pkce.verifier":"{}"})");
  auto cleared = clear_account_session(file);
  ASSERT_TRUE(cleared);
  // False where a session was there to remove; the tests without one expect true.
  EXPECT_FALSE(*cleared);
  EXPECT_FALSE(fs::exists(file));
}

TEST_F(SnapshotFolder, ClearingWithoutASessionKeepsOtherKeysSorted) {
  const fs::path file = root_ / "s.json";
  // The verifier goes even though no session stands beside it, and what is left is written anew
  // with `a` before `z`.
  write(file, R"({"z":"1","account.pkce.verifier":"{}","a":"2"})");
  auto cleared = clear_account_session(file);
  ASSERT_TRUE(cleared);
  EXPECT_TRUE(*cleared);
  EXPECT_EQ(read(file), R"({"a":"2","z":"1"})");
}

TEST_F(SnapshotFolder, AFailedRewriteIsAnErrorAndTheSessionStays) {
  // A file-size limit smaller than the rewritten text: the file reads, the rewrite fails, for root as for anyone.
  const fs::path file = root_ / "s.json";
  write(file, R"({"account.session":"{}","other":"1"})");
  ASSERT_EQ(read(file), R"({"account.session":"{}","other":"1"})");
  rlimit old_limit{};
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old_limit), 0);
  rlimit small = old_limit;
  // The rewritten text {"other":"1"} has 13 bytes, so a limit of 4 stops it. Lowering just the
  // soft limit lets an unprivileged process raise it again afterwards.
  small.rlim_cur = 4;
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
  const auto cleared = clear_account_session(file);
  // Restored ahead of the checks, since the limit holds for the whole process, a test report file
  // included.
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &old_limit), 0);
  EXPECT_FALSE(cleared);
  EXPECT_NE(read(file).find("account.session"), std::string::npos);
}

TEST_F(SnapshotFolder, ClearingNothingAnswersTrue) {
  EXPECT_TRUE(*clear_account_session(std::nullopt));
  EXPECT_TRUE(*clear_account_session(root_ / "none.json"));
  // Valid JSON but no object: there is no session to keep, and the file is deleted all the same.
  write(root_ / "junk.json", "[1]");
  EXPECT_TRUE(*clear_account_session(root_ / "junk.json"));
  EXPECT_FALSE(fs::exists(root_ / "junk.json"));
}

TEST_F(SnapshotFolder, AFailedDeleteOfAFileThatIsNoObjectIsAnError) {
  // A file no process may delete (procfs refuses it even to root) that reads as no JSON object.
  EXPECT_FALSE(clear_account_session(fs::path("/proc/sys/kernel/hostname")));
}

// What is no regular file, or too large or too deep, is not read: it means signed out, and nothing is touched.
TEST_F(SnapshotFolder, OnlyARegularFileWithinTheCapsIsRead) {
  // The inner folder is there to show up a recursive delete, which the last line of the test
  // checks.
  fs::create_directories(root_ / "held" / "inner");
  // Opening a FIFO to read waits for a writer, and /dev/zero has no end, so code that read before
  // looking at the file type would hang here.
  ASSERT_EQ(::mkfifo((root_ / "fifo").c_str(), 0600), 0);
  fs::create_symlink("/dev/zero", root_ / "zero");
  // 5u << 20 is 5,242,880 characters in a well-formed object, so size is what rules it out. The
  // nested arrays below take 200,000 bytes, far less, so there it is depth.
  write(root_ / "big.json", R"({"account.session":")" + std::string(5u << 20, 'x') + R"("})");
  write(root_ / "deep.json", std::string(100000, '[') + std::string(100000, ']'));
  for (const char* name : {"held", "fifo", "zero", "big.json", "deep.json"}) {
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(read_account_snapshot(root_ / name)) << name;
    // Unlike junk.json above, these stay in place although the answer is the same true.
    EXPECT_TRUE(*clear_account_session(root_ / name)) << name;
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2)) << name;
    EXPECT_TRUE(fs::exists(fs::symlink_status(root_ / name))) << name;
  }
  EXPECT_TRUE(fs::exists(root_ / "held" / "inner"));
}

struct ViewRow {
  const char* name;
  std::optional<std::string> snapshot;
  std::string expected;
};

void PrintTo(const ViewRow& row, std::ostream* os) { *os << row.name; }

class AccountViewTest : public testing::TestWithParam<ViewRow> {};

// No expected text contains the 1000: for a readable session lastSyncAt is its obtained_at, or 0
// when that is absent.
TEST_P(AccountViewTest, Reads) { EXPECT_EQ(account_view(GetParam().snapshot, 1000).dump(), GetParam().expected); }

const std::string kOut = R"({"configured":true,"email":null,"lastSyncAt":null,"loggedIn":false})";

// Any non-empty `extra` leaves obtained_at out; its text goes nowhere.
std::string session_text(const std::string& token, const std::string& extra = "") {
  nlohmann::json session = {{"access_token", token}, {"expires_in", 3600}};
  if (extra.empty()) session["obtained_at"] = 500;
  // The session is stored as a string that itself holds JSON, so it is dumped once here and
  // escaped by the outer dump.
  nlohmann::json root = {{"account.session", session.dump()}};
  return root.dump();
}

// A wrong type or a repeated member in the session gives kOut, not a partial answer.
// 18446744073709551615 is 2^64 - 1, past the int64 maximum, and must not wrap to a negative
// number. In session_given_twice_last_wins the first copy repeats expires_in and would be refused
// alone; the last one counts and gives 3. In the final row account.session has the wrong type, and
// the good session at the top level is not used in its place.
INSTANTIATE_TEST_SUITE_P(
    Rows, AccountViewTest,
    testing::Values(
        ViewRow{"none", std::nullopt, kOut}, ViewRow{"not_json", "{", kOut}, ViewRow{"array", "[]", kOut},
        ViewRow{"signed_in_with_email", session_text(kEmailToken),
                R"({"configured":true,"email":"ann@example.com","lastSyncAt":500,"loggedIn":true})"},
        ViewRow{"payload_without_email", session_text(kNoEmailToken),
                R"({"configured":true,"email":null,"lastSyncAt":500,"loggedIn":true})"},
        ViewRow{"token_without_dots", session_text("plain"),
                R"({"configured":true,"email":null,"lastSyncAt":500,"loggedIn":true})"},
        ViewRow{"obtained_at_missing", session_text("plain", "no"),
                R"({"configured":true,"email":null,"lastSyncAt":0,"loggedIn":true})"},
        ViewRow{"session_at_top_level", R"({"access_token":"t","expires_in":5,"obtained_at":7})",
                R"({"configured":true,"email":null,"lastSyncAt":7,"loggedIn":true})"},
        ViewRow{"session_as_object", R"({"account.session":{"access_token":"t","expires_in":5}})",
                R"({"configured":true,"email":null,"lastSyncAt":0,"loggedIn":true})"},
        ViewRow{"expires_in_as_text", R"({"account.session":"{\"access_token\":\"t\",\"expires_in\":\"5\"}"})", kOut},
        ViewRow{"obtained_at_past_int64", R"({"access_token":"t","expires_in":5,"obtained_at":18446744073709551615})",
                kOut},
        ViewRow{"member_given_twice",
                R"({"account.session":"{\"access_token\":\"t\",\"expires_in\":5,\"expires_in\":6}"})", kOut},
        ViewRow{"session_member_given_twice_as_object",
                R"({"account.session":{"access_token":"t","expires_in":5,"access_token":"u"}})", kOut},
        ViewRow{"top_level_session_member_given_twice", R"({"access_token":"t","expires_in":5,"expires_in":6})", kOut},
        // A key repeated outside the session leaves a valid session readable.
        ViewRow{"other_key_given_twice",
                R"({"other":"1","account.session":"{\"access_token\":\"t\",\"expires_in\":5}","other":"2"})",
                R"({"configured":true,"email":null,"lastSyncAt":0,"loggedIn":true})"},
        ViewRow{"verifier_given_twice",
                R"({"account.pkce.verifier":"{}","account.pkce.verifier":"{}","account.session":{"access_token":"t",)"
                R"("expires_in":5,"obtained_at":9}})",
                R"({"configured":true,"email":null,"lastSyncAt":9,"loggedIn":true})"},
        ViewRow{"key_twice_inside_a_session_member",
                R"({"account.session":{"access_token":"t","expires_in":5,"user":{"a":1,"a":2}}})",
                R"({"configured":true,"email":null,"lastSyncAt":0,"loggedIn":true})"},
        ViewRow{"key_twice_inside_the_session_text",
                R"({"account.session":"{\"access_token\":\"t\",\"expires_in\":5,\"user\":{\"a\":1,\"a\":2}}"})",
                R"({"configured":true,"email":null,"lastSyncAt":0,"loggedIn":true})"},
        // The page's store reads a repeated key as its last value; so does the view.
        ViewRow{"session_given_twice_last_wins",
                R"({"account.session":{"access_token":"t","expires_in":5,"expires_in":6},)"
                R"("account.session":{"access_token":"t","expires_in":5,"obtained_at":3}})",
                R"({"configured":true,"email":null,"lastSyncAt":3,"loggedIn":true})"},
        ViewRow{"session_unreadable_text", R"({"account.session":"nope"})", kOut},
        ViewRow{"session_of_wrong_type", R"({"account.session":5,"access_token":"t","expires_in":1})", kOut}),
    [](const testing::TestParamInfo<ViewRow>& row) { return std::string(row.param.name); });

}  // namespace
}  // namespace varnel::account
