/*
 * Checks text recognition in two layers. recognize_png_text hands PNG bytes to an engine and deals
 * with its buffer sizes, error codes and broken UTF-8; ocr_text takes pixels, trims the recognised
 * text, copies it to the clipboard and builds the ScanResult. A scripted engine and a recording
 * clipboard stand in for the real ones, except in the last test, which runs vnl_ocr_png on a
 * rendered image.
 */
#include "src/snip/snip_ocr.h"

#include <gtest/gtest.h>

#include <cstring>

#include "native/vnl.h"
#include "src/image/output.h"
#include "src/image/png_writer.h"
#include "tests/support/temp_dir.h"
#include "tests/unit/snip/snip_test_images.h"

namespace varnel {
namespace {

// A recogniser that "finds" a fixed text and records the buffer sizes it was given.
struct FakeEngine {
  std::string text;
  std::vector<std::int32_t> capacities;
  std::int32_t code = 0;  // -2 or -3 to fail
  bool grows = false;     // the text gets longer on every run

  // The returned engine points back at this object, which must outlive it; the tests read
  // `capacities` from here afterwards.
  OcrEngine port() {
    return [this](const std::uint8_t*, std::int32_t, char* out, std::int32_t capacity) -> std::int32_t {
      capacities.push_back(capacity);
      if (code != 0) return code;
      // Only the second and later runs add to the text, so the size asked for after the first run
      // is already too small by the next.
      if (grows && capacities.size() > 1) text += "more";
      const auto n = static_cast<std::int32_t>(text.size());
      // A short buffer is answered with the negated size needed, NUL included: 70000 bytes give
      // -70001. With a first buffer of 65536 this cannot be mistaken for the failure codes -2 and
      // -3, which would need a text of one or two bytes.
      if (n + 1 > capacity) return -(n + 1);
      std::memcpy(out, text.data(), text.size());
      out[n] = '\0';
      return n;
    };
  }
};

// Not a PNG at all: the fake engine ignores its input, so the bytes only have to be non-empty.
const std::vector<std::uint8_t> kPng{1, 2, 3};

struct RecogniseRow {
  const char* name;
  std::size_t text_bytes;
  std::int32_t code;
  bool grows;
  std::string expected_error;  // empty: the text comes back
  std::vector<std::int32_t> capacities;
};
// GoogleTest finds this by argument-dependent lookup and prints the row's name instead of the raw
// bytes of the struct.
void PrintTo(const RecogniseRow& row, std::ostream* os) { *os << row.name; }

class RecognisePngText : public testing::TestWithParam<RecogniseRow> {};

TEST_P(RecognisePngText, GrowsTheBufferOnceAtMost) {
  const RecogniseRow& row = GetParam();
  FakeEngine engine{std::string(row.text_bytes, 'a'), {}, row.code, row.grows};
  const auto text = recognize_png_text(kPng, engine.port());
  if (row.expected_error.empty()) {
    ASSERT_TRUE(text) << text.error();
    EXPECT_EQ(text->size(), row.text_bytes);
  } else {
    ASSERT_FALSE(text);
    EXPECT_EQ(text.error(), row.expected_error);
  }
  // The list of capacities shows the number of runs as well as their sizes, so a needless retry
  // fails the row too.
  EXPECT_EQ(engine.capacities, row.capacities);
}

// The buffer may grow to 1048576 bytes including the NUL, so 1048575 bytes of text fit, and one
// more is refused without a second run. In the growing row the second run holds 70004 bytes and
// needs 70005, which ends in an error and not a third run.
INSTANTIATE_TEST_SUITE_P(
    Rows, RecognisePngText,
    testing::Values(
        RecogniseRow{"fits_the_first_buffer", 100, 0, false, "", {65536}},
        RecogniseRow{"seventy_thousand_bytes_run_twice", 70000, 0, false, "", {65536, 70001}},
        RecogniseRow{"largest_allowed_text", 1048575, 0, false, "", {65536, 1048576}},
        RecogniseRow{"one_byte_over_the_limit", 1048576, 0, false, "ocr-recognize: text too long", {65536}},
        RecogniseRow{
            "still_too_small_after_the_regrow", 70000, 0, true, "ocr-recognize: text too long", {65536, 70001}},
        RecogniseRow{"bad_image", 0, -2, false, "ocr-decode: png decode failed", {65536}},
        RecogniseRow{"recognition_failed", 0, -3, false, "ocr-recognize: vision request failed", {65536}}));

TEST(RecognisePngTextEdges, EmptyInputAndInvalidUtf8) {
  FakeEngine engine{"x", {}, 0, false};
  const auto empty = recognize_png_text({}, engine.port());
  ASSERT_FALSE(empty);
  EXPECT_EQ(empty.error(), "ocr-decode: empty or oversized image");
  EXPECT_TRUE(engine.capacities.empty());

  // Each bad byte is replaced on its own. The "(" after the cut lead byte is no continuation byte,
  // so it survives.
  FakeEngine broken{"a\xC3(b\xFF", {}, 0, false};
  EXPECT_EQ(*recognize_png_text(kPng, broken.port()), "a\xEF\xBF\xBD(b\xEF\xBF\xBD");
}

struct Clipboard {
  std::vector<std::string> texts;
  bool fails = false;
  TextClipboard port() {
    return [this](std::string_view text) -> Status {
      if (fails) return fail("no clipboard owner");
      texts.emplace_back(text);
      return {};
    };
  }
};

// The command's road: the data URL decoded in the adapter (one that does not decode becomes no pixels), then the
// recognition of the image value.
ScanResult ocr_url(std::string_view url, const OcrEngine& engine, const TextClipboard& clipboard) {
  const Result<Image> image = decode_png_data_url_image(url);
  return ocr_text(image ? image->pixels : PixelView{}, engine, clipboard);
}

// A real PNG, unlike kPng, since the data URL is decoded before the engine is asked; what the
// picture shows does not matter to the fake.
const std::string kImage = test_support::data_url_of(test_support::solid_image(8, 8, 255, 255, 255));

// Only the ends are trimmed: the line break between the two lines stays, and the clipboard gets
// the same trimmed text as the answer.
TEST(OcrText, TrimsCopiesAndAnswers) {
  FakeEngine engine{"\n\n  第一行\nline 2  \t", {}, 0, false};
  Clipboard clipboard;
  const ScanResult result = ocr_url(kImage, engine.port(), clipboard.port());
  EXPECT_EQ(result, (ScanResult{true, "第一行\nline 2", true}));
  EXPECT_EQ(clipboard.texts, std::vector<std::string>{"第一行\nline 2"});
}

// An engine failure puts its message in the result's text with found left false, whereas blank
// text and an undecodable URL give a wholly empty result. One clipboard serves all three cases, so
// a copy made by any of them shows in the check below.
TEST(OcrText, FailuresAndEmptyTextAreNotFound) {
  Clipboard clipboard;
  FakeEngine blank{" \n ", {}, 0, false};
  EXPECT_EQ(ocr_url(kImage, blank.port(), clipboard.port()), ScanResult{});
  FakeEngine failing{"", {}, -3, false};
  EXPECT_EQ(ocr_url(kImage, failing.port(), clipboard.port()),
            (ScanResult{false, "ocr-recognize: vision request failed", false}));
  FakeEngine unused{"x", {}, 0, false};
  EXPECT_EQ(ocr_url("data:text/plain;base64,AAAA", unused.port(), clipboard.port()), ScanResult{});
  EXPECT_TRUE(unused.capacities.empty());
  EXPECT_TRUE(clipboard.texts.empty());

  // A failed copy does not take back the recognition: the text is still found, only the copied
  // flag is false.
  FakeEngine found{"text", {}, 0, false};
  clipboard.fails = true;
  EXPECT_EQ(ocr_url(kImage, found.port(), clipboard.port()), (ScanResult{true, "text", false}));
}

TEST(OcrText, RecognisesARenderedLineWithTheRealEngine) {
  const std::string png = test_support::read_text(std::string(VARNEL_FIXTURES_DIR) + "/ocr/hello_123.png");
  ASSERT_FALSE(png.empty());
  Clipboard clipboard;
  const ScanResult result = ocr_url(png_data_url(png), vnl_ocr_png, clipboard.port());
  EXPECT_EQ(result, (ScanResult{true, "Hello 123", true}));
}

}  // namespace
}  // namespace varnel
