/*
 * Tests read_regular_file, which gives a file's text or an error with a kind and a message, and
 * the checks that keep deeply nested or NUL-bearing text from becoming a JSON value. The file
 * tests work in a folder of their own and go through the size cap, links, devices and missing
 * names. The JsonDepth tests need no files; they compare parse_json_within_depth with
 * json_depth_within and has_nul_byte, because a text can pass the depth check and still fail to
 * parse.
 */
#include "kit/regular_file.h"

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

namespace varnel::kit {
namespace {

namespace fs = std::filesystem;

class RegularFile : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id and the test name keep test processes that run side by side out of each
    // other's folders.
    m_dir = fs::temp_directory_path() / ("regular-file-" + std::to_string(::getpid()) + "-" +
                                         ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // Clears what an aborted run with the same process id may have left behind.
    fs::remove_all(m_dir);
    fs::create_directories(m_dir);
  }
  void TearDown() override { fs::remove_all(m_dir); }
  fs::path write(const std::string& name, const std::string& text) {
    const fs::path path = m_dir / name;
    // The stream is a temporary, so it is flushed and closed at the end of this statement, before
    // the caller reads the file.
    std::ofstream(path, std::ios::binary) << text;
    return path;
  }
  fs::path m_dir;
};

TEST_F(RegularFile, ReadsARegularFileWithinTheCapAlsoThroughALink) {
  const fs::path file = write("a.json", "{\"a\":1}");
  fs::create_symlink(file, m_dir / "link");
  for (const fs::path& path : {file, m_dir / "link"}) {
    // The text is exactly seven bytes long, so it just fits the cap.
    auto text = read_regular_file(path, 7);
    ASSERT_TRUE(text) << text.error().message;
    EXPECT_EQ(*text, "{\"a\":1}");
  }
  // An empty file fits even a cap of 0 and gives an empty text, not an error.
  auto empty = read_regular_file(write("empty", ""), 0);
  ASSERT_TRUE(empty);
  EXPECT_EQ(*empty, "");
}

// Each of these once hung the reader or read without end; every one must be refused at once.
TEST_F(RegularFile, RefusesWhatIsNoRegularFileAtOnce) {
  // A plain blocking open of a FIFO for reading waits for a writer, and none ever comes here.
  ASSERT_EQ(::mkfifo((m_dir / "fifo").c_str(), 0600), 0);
  // Links are followed, so the kind of the target decides: a link to a device is refused although
  // a link to a regular file is read.
  fs::create_symlink("/dev/zero", m_dir / "zero");
  fs::create_symlink("/dev/urandom", m_dir / "urandom");
  fs::create_directory(m_dir / "folder");
  fs::create_symlink(m_dir / "nowhere", m_dir / "dangling");
  // One byte over the cap of 1000 used below.
  std::ofstream(m_dir / "big", std::ios::binary) << std::string(1001, 'x');
  struct Case {
    const char* name;
    FileReadError kind;
  };
  for (const Case& c : {Case{"fifo", FileReadError::NotRegular}, Case{"zero", FileReadError::NotRegular},
                        Case{"urandom", FileReadError::NotRegular}, Case{"folder", FileReadError::NotRegular},
                        Case{"big", FileReadError::TooLarge}, Case{"missing", FileReadError::Missing},
                        Case{"dangling", FileReadError::Missing}}) {
    const auto start = std::chrono::steady_clock::now();
    auto text = read_regular_file(m_dir / c.name, 1000);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2)) << c.name;
    ASSERT_FALSE(text) << c.name;
    EXPECT_EQ(text.error().kind, c.kind) << c.name;
    EXPECT_FALSE(text.error().message.empty()) << c.name;
  }
}

// The cap is inclusive: 1000 bytes pass here, while the 1001 bytes of the test above are too
// large.
TEST_F(RegularFile, FileOfExactlyTheCapIsRead) {
  auto text = read_regular_file(write("cap", std::string(1000, 'y')), 1000);
  ASSERT_TRUE(text);
  EXPECT_EQ(text->size(), 1000u);
}

TEST(JsonDepth, DeepNestingIsRefusedWithoutBuildingIt) {
  // Two million levels could exhaust the stack of a parser that recurses once per level; the depth
  // limit has to stop this first.
  const std::string deep = std::string(2'000'000, '[') + std::string(2'000'000, ']');
  const auto start = std::chrono::steady_clock::now();
  auto value = parse_json_within_depth(deep, 64);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
  ASSERT_FALSE(value);
  EXPECT_NE(value.error().find("nested deeper than 64"), std::string::npos);
  EXPECT_FALSE(json_depth_within(deep, 64));

  // Objects count like arrays: three arrays around one object make four levels, so 4 admits the
  // text and 3 does not.
  const std::string at_limit = std::string(3, '[') + "{\"a\":1}" + std::string(3, ']');
  EXPECT_TRUE(json_depth_within(at_limit, 4));
  EXPECT_FALSE(json_depth_within(at_limit, 3));
  auto ok = parse_json_within_depth(at_limit, 4);
  ASSERT_TRUE(ok) << ok.error();
  EXPECT_EQ((*ok)[0][0][0]["a"], 1);
  EXPECT_FALSE(parse_json_within_depth(at_limit, 3));
}

TEST(JsonDepth, MalformedTextIsNoValue) {
  for (const char* text : {"", "{", "{} x", "[1,]", "{\"a\" 1}"}) {
    EXPECT_FALSE(parse_json_within_depth(text, 64)) << text;
    // The depth check looks at nesting alone and accepts broken text, so a true result does not
    // mean that the text parses.
    EXPECT_TRUE(json_depth_within(text, 64)) << text;
  }
  auto value = parse_json_within_depth(" {\"a\": [1, 2]} \n", 64);
  ASSERT_TRUE(value);
  EXPECT_EQ((*value)["a"][1], 2);
}

// The reader stops at a NUL byte as at the end of its input; what follows one must not pass unseen, just as the
// same garbage after a space does not.
TEST(JsonDepth, NulByteAnywhereIsNoValue) {
  using namespace std::string_literals;
  // The s suffix keeps the bytes after each NUL; a string built from a plain char pointer would
  // end there and hide the case. The last text has its NUL inside a JSON string.
  for (const std::string& text : {"{\"a\":1}\0garbage"s, "{\"a\":1}\0"s, "{\"a\":1} \0 {"s, "[\"x\0y\"]"s}) {
    EXPECT_TRUE(has_nul_byte(text));
    EXPECT_FALSE(parse_json_within_depth(text, 64)) << text.size();
  }
  EXPECT_FALSE(parse_json_within_depth("{\"a\":1} garbage", 64));
  EXPECT_FALSE(has_nul_byte("{\"a\":1}"));
}

}  // namespace
}  // namespace varnel::kit
