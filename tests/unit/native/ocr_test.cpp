/*
 * Checks text recognition from its small helpers up to whole PNG images passed to vnl_ocr_png.
 * That call answers the text's length in bytes without the NUL, the complement of that length when
 * the buffer is too small, -2 for bad input and -3 once recognition was stopped. Loaded engines
 * outlive a request and are shared by the tests of one process, so the test that stops them for
 * good runs in a child process. The image tests need the fixture files and the language data.
 */
#include "native/ocr_text.h"
#include "native/vnl.h"
#include "support/libpng.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <future>
#include <thread>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace varnel::native {
namespace {

// White space at a line's end goes with its break, and a line left empty is dropped: "second line
// \n\n" becomes "second line" and "  \n" vanishes. No break follows the last line.
TEST(JoinLines, DropsLineBreaksAndBlankLines) {
  const std::vector<std::string> lines{"\n", "Hello 123\n", "  \n", "second line  \n\n", "third"};
  EXPECT_EQ(join_lines(lines), "Hello 123\nsecond line\nthird");
  EXPECT_EQ(join_lines(std::vector<std::string>{}), "");
  EXPECT_EQ(join_lines(std::vector<std::string>{" \n", "\n"}), "");
}

// Nine characters and the NUL fill the ten bytes exactly, which pins the limit from the fitting
// side.
TEST(WriteTextResult, WritesTheTextAndItsNulWhenTheyFit) {
  std::vector<char> out(10, 'x');
  EXPECT_EQ(write_text_result("123456789", out.data(), 10), 9);
  EXPECT_EQ(std::string(out.data()), "123456789");
}

// The complement of 10 is -11, so negating the answer gives the bytes needed with the NUL, however
// small the buffer was. The x's show that not even a cut text or a NUL was written.
TEST(WriteTextResult, AnswersTheComplementOfTheLengthAndWritesNothingWhenTooSmall) {
  std::vector<char> out(10, 'x');
  EXPECT_EQ(write_text_result("0123456789", out.data(), 10), -11);  // needs 11 bytes
  EXPECT_EQ(write_text_result("0123456789", out.data(), 1), -11);
  EXPECT_EQ(std::string(out.begin(), out.end()), std::string(10, 'x'));
}

TEST(WriteTextResult, EmptyTextIsAnEmptyString) {
  char out = 'x';
  EXPECT_EQ(write_text_result("", &out, 1), 0);
  EXPECT_EQ(out, '\0');
}

// Each list is the one before it without its first language, so six languages give six lists, down
// to "spa" alone. The Latin lists keep the same relative order.
TEST(LanguageLists, TriesAllInOrderThenWithoutTheFirst) {
  const auto lists = language_lists();
  ASSERT_EQ(lists.size(), 6u);
  EXPECT_EQ(lists.front(), "chi_sim+chi_tra+eng+jpn+deu+spa");
  EXPECT_EQ(lists[1], "chi_tra+eng+jpn+deu+spa");
  EXPECT_EQ(lists.back(), "spa");
  EXPECT_EQ(latin_language_lists(), (std::vector<std::string>{"eng+deu+spa", "deu+spa", "spa"}));
}

// The lines have the form of Linux's /proc/loadavg, where the number before the slash counts the
// runnable threads. With four cores, 3 runnable leave one free and 4 leave none. When the thread
// count or the core count is unknown, the answer is yes.
TEST(SecondReader, RunsBesideOnlyWhenACoreIsFreeForIt) {
  EXPECT_EQ(runnable_threads("0.50 0.40 0.30 3/812 4711\n"), 3);
  EXPECT_EQ(runnable_threads("61.64 54.47 50.40 63/557 14777"), 63);
  for (const char* broken : {"", "0.50 0.40", "0.50 0.40 0.30 x/812 1", "0.50 0.40 0.30 3 812", "0.50 0.40 0.30 "}) {
    EXPECT_EQ(runnable_threads(broken), std::nullopt) << broken;
  }
  EXPECT_TRUE(core_free_for_second_reader(1, 4));  // this thread alone: three cores free
  EXPECT_TRUE(core_free_for_second_reader(3, 4));
  EXPECT_FALSE(core_free_for_second_reader(4, 4));
  EXPECT_FALSE(core_free_for_second_reader(63, 8));
  EXPECT_TRUE(core_free_for_second_reader(std::nullopt, 8));
  EXPECT_TRUE(core_free_for_second_reader(2, 0));  // cores unknown
}

// A file that cannot be opened gives an empty vector, not an error, so a caller has to check for
// emptiness to tell a missing fixture from a failed recognition.
std::vector<std::uint8_t> read_fixture(const std::string& name) {
  std::ifstream in(std::string(VARNEL_FIXTURES_DIR) + "/ocr/" + name, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// A white RGBA image as a PNG file, written by libpng.
std::vector<std::uint8_t> blank_png(int width, int height) {
  test_support::LibpngWriter writer;
  png_set_IHDR(writer.png(), writer.info(), static_cast<png_uint_32>(width), static_cast<png_uint_32>(height), 8,
               PNG_COLOR_TYPE_RGBA, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_write_info(writer.png(), writer.info());
  // Four bytes a pixel, all 255: opaque white. The one row is written for each line of the image.
  std::vector<std::uint8_t> row(static_cast<std::size_t>(width) * 4, 255);
  for (int y = 0; y < height; ++y) png_write_row(writer.png(), row.data());
  return writer.finish();
}

TEST(VnlOcrPng, RecognisesRenderedText) {
  const auto png = read_fixture("hello_123.png");
  ASSERT_FALSE(png.empty());
  // Filled with x's, so the comparison below holds only if the call wrote the ending NUL itself.
  std::vector<char> out(64, 'x');
  const auto n = vnl_ocr_png(png.data(), static_cast<int32_t>(png.size()), out.data(), 64);
  ASSERT_EQ(n, 9);
  EXPECT_EQ(std::string(out.data()), "Hello 123");
}

TEST(VnlOcrPng, RecognisesChineseWithoutSpacesBetweenItsCharacters) {
  // Whatever language leads, a line of Chinese comes out without spaces between its words.
  const auto png = read_fixture("chinese_line.png");
  ASSERT_FALSE(png.empty());
  // The answer counts bytes, not characters: these 18 characters take three bytes each in UTF-8,
  // 54 in all.
  std::vector<char> out(256, 'x');
  ASSERT_GT(vnl_ocr_png(png.data(), static_cast<int32_t>(png.size()), out.data(), 256), 0);
  EXPECT_EQ(std::string(out.data()), "截图工具可以冻结屏幕并选择一个区域。");
}

// Uses EXPECT because ASSERT cannot be used in a function that returns a value. On a negative
// answer it returns an empty string without reading the buffer, which may then hold no NUL to end
// the text.
std::string recognise(const std::string& fixture) {
  const auto png = read_fixture(fixture);
  EXPECT_FALSE(png.empty()) << fixture;
  std::vector<char> out(4096, 'x');
  const auto n = vnl_ocr_png(png.data(), static_cast<int32_t>(png.size()), out.data(), 4096);
  EXPECT_GT(n, 0) << fixture;
  return n > 0 ? std::string(out.data()) : std::string();
}

TEST(VnlOcrPng, ReadsEachScriptInItsOwnLetters) {
  // German, as GTK draws it: every umlaut and the sharp s kept.
  EXPECT_EQ(recognise("german_lines.png"),
            "Die Würde des Menschen ist unantastbar. Sie zu achten und zu schützen\n"
            "ist Verpflichtung aller staatlichen Gewalt. Das Deutsche Volk bekennt\n"
            "sich darum zu unverletzlichen und unveräußerlichen Menschenrechten.\n"
            "Größe, Maß und Fußgänger über die Brücke.");
  // A line of English above one of Chinese with English words in it: the Chinese line is not read as Latin letters.
  EXPECT_EQ(recognise("chinese_and_english_lines.png"),
            "This line is English text only.\n这一行是中文，带有 English words 的混合。");
}

// The first recognition makes sure an engine is loaded, even when this test runs alone.
TEST(VnlOcrPng, AnEngineLetGoWhenUnusedIsLoadedAgainByTheNextRequest) {
  const auto png = read_fixture("hello_123.png");
  ASSERT_FALSE(png.empty());
  std::vector<char> out(64, 'x');
  ASSERT_EQ(vnl_ocr_png(png.data(), static_cast<int32_t>(png.size()), out.data(), 64), 9);
  // Just used: kept for a minute.
  EXPECT_FALSE(varnel::native::release_engine_unused_for(std::chrono::minutes(1)));
  // With a limit of zero, even an engine used a moment ago counts as unused, so the test need not
  // wait.
  EXPECT_TRUE(varnel::native::release_engine_unused_for(std::chrono::milliseconds(0)));
  EXPECT_FALSE(varnel::native::release_engine_unused_for(std::chrono::milliseconds(0)));  // none left
  ASSERT_EQ(vnl_ocr_png(png.data(), static_cast<int32_t>(png.size()), out.data(), 64), 9);
  EXPECT_EQ(std::string(out.data()), "Hello 123");
}

// The fixture's twelve lines `copies` times over, as one RGBA page: many seconds of reading.
std::vector<std::uint8_t> long_page(int copies) {
  const test_support::LibpngImage lines = test_support::libpng_read_rgba(read_fixture("twelve_lines.png"));
  EXPECT_TRUE(lines.ok) << lines.message;
  test_support::LibpngWriter writer;
  // The height announced here must match the rows written by the loops below, the source's height
  // times the copies.
  png_set_IHDR(writer.png(), writer.info(), lines.width, lines.height * static_cast<png_uint_32>(copies), 8,
               PNG_COLOR_TYPE_RGBA, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_write_info(writer.png(), writer.info());
  const std::size_t row_bytes = std::size_t{lines.width} * 4;
  for (int copy = 0; copy < copies; ++copy) {
    for (std::uint32_t y = 0; y < lines.height; ++y) {
      // Rows lie one after another without padding, so row y starts at y * row_bytes.
      png_write_row(writer.png(), lines.rgba.data() + y * row_bytes);
    }
  }
  return writer.finish();
}

// Stopping is for good: in a process of its own.
TEST(VnlOcrPngDeathTest, StoppingEndsTheRecognitionUnderWayAndEveryLaterOne) {
  // This style starts the test program afresh for the child. A plain fork would copy only the
  // calling thread, and locks held by others would stay locked. GoogleTest failures in the child
  // do not reach the parent, so the exit code names the failed step: 2 the first reading, 3 the
  // stopped reading's answer, 4 the wait for the end, 5 the request after the stop.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        const auto hello = read_fixture("hello_123.png");
        std::vector<char> out(64, 'x');
        // The engines loaded first, so that the stop meets a reading rather than a load.
        if (vnl_ocr_png(hello.data(), static_cast<int32_t>(hello.size()), out.data(), 64) != 9) std::_Exit(2);
        const auto page = long_page(12);
        auto reading = std::async(std::launch::async, [&page] {
          // One MiB is far more than the page's 144 short lines need, so a negative answer cannot
          // come from a lack of room.
          std::vector<char> text(1 << 20, 'x');
          return vnl_ocr_png(page.data(), static_cast<int32_t>(page.size()), text.data(),
                             static_cast<int32_t>(text.size()));
        });
        // Well into the reading (whether it has begun or not, it must answer the stop).
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        stop_text_recognition();
        if (reading.get() != -3) std::_Exit(3);
        if (!text_recognition_stopped_within(std::chrono::minutes(1))) std::_Exit(4);
        if (vnl_ocr_png(hello.data(), static_cast<int32_t>(hello.size()), out.data(), 64) != -3) std::_Exit(5);
        std::_Exit(0);
      },
      ::testing::ExitedWithCode(0), "");
}

// The whole text is compared, so a line that is lost, doubled or out of place fails the test.
TEST(VnlOcrPng, ATallImageKeepsItsLinesInOrder) {
  const auto png = read_fixture("twelve_lines.png");
  ASSERT_FALSE(png.empty());
  std::vector<char> out(4096, 'x');
  ASSERT_GT(vnl_ocr_png(png.data(), static_cast<int32_t>(png.size()), out.data(), 4096), 0);
  EXPECT_EQ(std::string(out.data()),
            "Alpha bravo charlie delta echo\nFoxtrot golf hotel india juliet\nKilo lima mike november oscar\n"
            "Papa quebec romeo sierra tango\nUniform victor whiskey xray\nYankee zulu one two three four\n"
            "Five six seven eight nine ten\nThe quick brown fox jumps over\nThe lazy dog near the river bank\n"
            "Every good boy deserves fudge\nPack my box with five dozen jugs\nHow vexingly quick daft zebras jump");
}

// "Hello 123" needs ten bytes with its NUL, so nine is one too few, and the complement of 9 is
// -10.
TEST(VnlOcrPng, BufferTooSmallAnswersTheNeededSizeAndWritesNothing) {
  const auto png = read_fixture("hello_123.png");
  std::vector<char> out(9, 'x');
  EXPECT_EQ(vnl_ocr_png(png.data(), static_cast<int32_t>(png.size()), out.data(), 9), -10);
  EXPECT_EQ(std::string(out.begin(), out.end()), std::string(9, 'x'));
}

// An image without text is a success with an empty string, distinct from the -2 for an image that
// cannot be read.
TEST(VnlOcrPng, BlankImageHasNoText) {
  const auto png = blank_png(200, 80);
  std::vector<char> out(16, 'x');
  EXPECT_EQ(vnl_ocr_png(png.data(), static_cast<int32_t>(png.size()), out.data(), 16), 0);
  EXPECT_EQ(out[0], '\0');
}

// Each of the first four calls spoils one argument and keeps the rest valid, so the -2 is due to
// that argument alone. In the last one, 40 bytes cover the 8-byte signature, the 25-byte header
// chunk and just 7 bytes of what follows.
TEST(VnlOcrPng, BadInputIsMinusTwo) {
  const auto png = blank_png(4, 4);
  const auto size = static_cast<int32_t>(png.size());
  std::vector<char> out(16);
  EXPECT_EQ(vnl_ocr_png(nullptr, size, out.data(), 16), -2);
  EXPECT_EQ(vnl_ocr_png(png.data(), 0, out.data(), 16), -2);
  EXPECT_EQ(vnl_ocr_png(png.data(), size, nullptr, 16), -2);
  EXPECT_EQ(vnl_ocr_png(png.data(), size, out.data(), 0), -2);
  const std::string garbage = "not an image at all, not even close";
  EXPECT_EQ(vnl_ocr_png(reinterpret_cast<const std::uint8_t*>(garbage.data()), static_cast<int32_t>(garbage.size()),
                        out.data(), 16),
            -2);
  // A PNG cut after its header does not decode.
  EXPECT_EQ(vnl_ocr_png(png.data(), 40, out.data(), 16), -2);
}

TEST(VnlOcrPng, RefusesAHugeImageBeforeDecodingIt) {
  // A valid header announcing 40000 x 1 pixels; no pixel data is needed to refuse it.
  auto png = blank_png(1, 1);
  // The width is a big-endian number at offset 16, after the 8-byte signature and the header
  // chunk's 4-byte length and 4-byte type. 0x9c40 is 156 * 256 + 64 = 40000.
  png[16] = 0;
  png[17] = 0;
  png[18] = 0x9c;
  png[19] = 0x40;  // width 40000 (the CRC is no longer right either, which must not matter)
  std::vector<char> out(16);
  EXPECT_EQ(vnl_ocr_png(png.data(), static_cast<int32_t>(png.size()), out.data(), 16), -2);
}

}  // namespace
}  // namespace varnel::native
