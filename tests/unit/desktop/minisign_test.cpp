#include "desktop/minisign.h"

#include "support/temp_dir.h"

#include <gtest/gtest.h>
#include <sodium.h>

#include <cstdlib>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using varnel::test_support::read_text;
using varnel::test_support::TempDir;
using varnel::test_support::write_text;

std::string quote(const fs::path& p) { return "'" + p.string() + "'"; }

void run(const std::string& command) {
  ASSERT_EQ(std::system((command + " >/dev/null 2>&1").c_str()), 0) << command << " (is Debian's minisign installed?)";
}

std::vector<std::uint8_t> bytes_of(const std::string& text) { return {text.begin(), text.end()}; }

std::vector<std::uint8_t> from_base64(const std::string& text) {
  std::vector<std::uint8_t> out(text.size());
  std::size_t n = 0;
  EXPECT_EQ(sodium_base642bin(out.data(), out.size(), text.data(), text.size(), nullptr, &n, nullptr,
                              sodium_base64_VARIANT_ORIGINAL),
            0);
  out.resize(n);
  return out;
}

std::string to_base64(const std::vector<std::uint8_t>& data) {
  std::string out(sodium_base64_ENCODED_LEN(data.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), data.data(), data.size(), sodium_base64_VARIANT_ORIGINAL);
  out.resize(out.size() - 1);  // the terminating NUL
  return out;
}

std::vector<std::string> split_lines(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    const auto nl = text.find('\n', start);
    lines.push_back(text.substr(start, nl - start));
    if (nl == std::string::npos) break;
    start = nl + 1;
  }
  return lines;
}

std::string join_lines(const std::vector<std::string>& lines) {
  std::string out;
  for (const auto& line : lines) out += line + "\n";
  return out;
}

// Edits the decoded signature line (algorithm, key id, signature bytes).
std::string edit_signature_line(const std::string& sig_file,
                                const std::function<void(std::vector<std::uint8_t>&)>& edit) {
  auto lines = split_lines(sig_file);
  auto raw = from_base64(lines.at(1));
  edit(raw);
  lines.at(1) = to_base64(raw);
  return join_lines(lines);
}

// The folder of this run's keys and files.
std::optional<TempDir>& key_dir() {
  static std::optional<TempDir> dir;
  return dir;
}

// Two throwaway key pairs, made by minisign for this test run only.
class MinisignFixture : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    ASSERT_GE(sodium_init(), 0);
    key_dir().emplace("varnel-minisign");
    for (const char* name : {"a", "b"}) {
      run("minisign -G -W -p " + quote(key_dir()->path() / (std::string(name) + ".pub")) + " -s " +
          quote(key_dir()->path() / (std::string(name) + ".key")));
    }
  }
  static void TearDownTestSuite() { key_dir().reset(); }

  // Signs `content` saved as `file` with key `key`; `extra` holds further minisign options.
  static std::string sign(const std::string& file, const std::string& content, const std::string& key,
                          const std::string& extra) {
    const fs::path path = key_dir()->path() / file;
    write_text(path, content);
    const fs::path sig = key_dir()->path() / (file + ".minisig");
    fs::remove(sig);
    run("minisign -S " + extra + " -s " + quote(key_dir()->path() / (key + ".key")) + " -m " + quote(path) + " -x " +
        quote(sig));
    return read_text(sig);
  }
  static desktop::MinisignPublicKey key(const std::string& name) {
    auto parsed = desktop::parse_minisign_public_key(read_text(key_dir()->path() / (name + ".pub")));
    EXPECT_TRUE(parsed) << (parsed ? "" : parsed.error());
    return parsed ? *parsed : desktop::MinisignPublicKey{};
  }
};

struct VerifyCase {
  std::string name;
  std::string sign_options;  // "" signs prehashed ("ED"), "-l" the legacy raw form ("Ed")
  std::string signing_key;
  std::function<std::string(const std::string&)> edit_signature;  // identity when null
  bool flip_package_byte = false;
  std::string error;  // empty: accepted; else a part of the refusal
};

class MinisignVerify : public MinisignFixture, public ::testing::WithParamInterface<VerifyCase> {};

TEST_P(MinisignVerify, AcceptsOnlyAnIntactSignatureOfThisFileByThisKey) {
  const auto& row = GetParam();
  const std::string file = "varnel-0.13.0-linux-x86_64.tar";
  std::string content = "package bytes\n" + std::string(3000, 'x');
  std::string sig = sign(file, content, row.signing_key, row.sign_options);
  if (row.edit_signature) sig = row.edit_signature(sig);
  if (row.flip_package_byte) content[1234] ^= 0x01;

  const auto result = desktop::verify_minisign(bytes_of(content), sig, key("a"), file);
  if (row.error.empty()) {
    ASSERT_TRUE(result) << result.error();
    EXPECT_NE(result->find("file:" + file), std::string::npos);
  } else {
    ASSERT_FALSE(result);
    EXPECT_NE(result.error().find(row.error), std::string::npos) << result.error();
  }
}

const auto kKeyIdOfA = [](const std::string& sig) {
  auto pub = from_base64(split_lines(read_text(key_dir()->path() / "a.pub")).at(1));
  return edit_signature_line(
      sig, [&pub](std::vector<std::uint8_t>& raw) { std::copy(pub.begin() + 2, pub.begin() + 10, raw.begin() + 2); });
};

INSTANTIATE_TEST_SUITE_P(
    Table, MinisignVerify,
    ::testing::Values(
        VerifyCase{"PrehashedED", "", "a", nullptr, false, ""}, VerifyCase{"LegacyEd", "-l", "a", nullptr, false, ""},
        VerifyCase{"FlippedPackageByte", "", "a", nullptr, true, "does not verify"},
        VerifyCase{"FlippedPackageByteLegacy", "-l", "a", nullptr, true, "does not verify"},
        VerifyCase{"AnotherKey", "", "b", nullptr, false, "key id differs"},
        VerifyCase{"AnotherKeyPosingWithOurKeyId", "", "b", kKeyIdOfA, false, "does not verify"},
        VerifyCase{"WrongKeyId", "", "a",
                   [](const std::string& sig) {
                     return edit_signature_line(sig, [](std::vector<std::uint8_t>& raw) { raw[5] ^= 0x40; });
                   },
                   false, "key id differs"},
        VerifyCase{"EditedTrustedComment", "", "a",
                   [](const std::string& sig) {
                     auto lines = split_lines(sig);
                     lines.at(2) += "\tchannel:beta";
                     return join_lines(lines);
                   },
                   false, "trusted comment does not verify"},
        VerifyCase{"UnknownAlgorithm", "", "a",
                   [](const std::string& sig) {
                     return edit_signature_line(sig, [](std::vector<std::uint8_t>& raw) { raw[1] = 'X'; });
                   },
                   false, "unsupported algorithm"},
        VerifyCase{"TrustedCommentNamingAnotherFile", "-t 'timestamp:1\tfile:varnel-0.12.0-linux-x86_64.tar'", "a",
                   nullptr, false, "names another file"},
        VerifyCase{"TrustedCommentNamingNoFile", "-t 'release 0.13.0'", "a", nullptr, false, "names another file"},
        VerifyCase{"TruncatedSignatureFile", "", "a",
                   [](const std::string& sig) {
                     auto lines = split_lines(sig);
                     lines.pop_back();
                     return join_lines(lines);
                   },
                   false, "malformed"}),
    [](const ::testing::TestParamInfo<VerifyCase>& row) { return row.param.name; });

TEST(MinisignKey, ReadsThePackagedFormAndRefusesAnythingElse) {
  // The packaged form is base64 of the whole public-key file.
  const std::string file =
      "untrusted comment: minisign public key "
      "1D06FE2EDBC36FF8\nRWT4b8PbLv4GHWVO3tLAmYgQ/fcgWF2ye7FXcZncuEVIHoPtiraVXMtF\n";
  const auto packaged = desktop::parse_packaged_public_key(to_base64({file.begin(), file.end()}));
  ASSERT_TRUE(packaged) << packaged.error();
  EXPECT_EQ(packaged->key_id[0], 0xF8);  // minisign prints the little-endian key id reversed
  EXPECT_EQ(packaged->key_id[7], 0x1D);

  EXPECT_FALSE(desktop::parse_packaged_public_key("not base64!"));
  EXPECT_FALSE(desktop::parse_minisign_public_key("untrusted comment: x\nRWT4b8Pb\n"));
  // An "ED" key line is no key: only signatures have a prehashed form.
  std::string ed_key = file;
  ed_key.replace(ed_key.find("RWT4"), 4, "RUT4");
  EXPECT_FALSE(desktop::parse_minisign_public_key(ed_key));
}

}  // namespace
