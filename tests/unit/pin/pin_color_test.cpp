/*
 * Checks which texts pin_host_color_copied_with passes on to the clipboard, and that a copy is
 * reported only when the clipboard took it. A writer given by the test records what reaches it,
 * while the report goes to a temporary file of JSON lines that is read back afterwards. The answer
 * is null whether a text is accepted, refused or fails to be written, so only these two traces
 * tell the cases apart.
 */
#include "src/pin/pin_services.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "src/base/e2e_report.h"
#include "support/temp_dir.h"

namespace {

struct ColorRow {
  const char* name;
  const char* text;
  bool accepted;
};
void PrintTo(const ColorRow& row, std::ostream* os) { *os << row.name; }

// The test report of this process goes to a temporary file while the test runs.
class ColorCopied : public ::testing::TestWithParam<ColorRow> {
 protected:
  void SetUp() override { varnel::set_e2e_report_file(m_report); }
  // The report file is set for the whole process, so it is unset before m_dir goes away.
  void TearDown() override { varnel::set_e2e_report_file(std::nullopt); }

  // A file that was never created gives no lines, so a refused text reads as an empty list.
  std::vector<std::string> reported() const {
    std::ifstream in(m_report);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(nlohmann::json::parse(line).at("text"));
    return lines;
  }

  // Must stay above m_report, whose initialiser uses this folder's path.
  varnel::test_support::TempDir m_dir{"varnel-pin-color"};
  std::string m_report = (m_dir.path() / "report.jsonl").string();
};

TEST_P(ColorCopied, ColourTextsReachTheClipboardAndTheReport) {
  const auto& row = GetParam();
  std::vector<std::string> written;
  const auto answer = varnel::pin_host_color_copied_with(row.text, [&written](std::string_view text) {
    written.emplace_back(text);
    return varnel::ok();
  });
  EXPECT_TRUE(answer.is_null());
  const std::vector<std::string> expected =
      row.accepted ? std::vector<std::string>{row.text} : std::vector<std::string>{};
  EXPECT_EQ(written, expected);
  EXPECT_EQ(reported(), expected);
}

INSTANTIATE_TEST_SUITE_P(Texts, ColorCopied,
                         ::testing::Values(ColorRow{"hex", "#3d7eff", true}, ColorRow{"hash_alone", "#", true},
                                           ColorRow{"rgb", "rgb(61, 126, 255)", true},
                                           ColorRow{"rgb_in_capitals", "RGB(1,2,3)", true},
                                           ColorRow{"word", "red", false}, ColorRow{"empty", "", false},
                                           ColorRow{"leading_space", " #fff", false},
                                           ColorRow{"rgba_is_not_rgb", "rgba(1,2,3,4)", false}));

// Runs once without a parameter, so GetParam cannot be used here. The colour itself is acceptable,
// which leaves the failed write as the reason for the empty report.
TEST_F(ColorCopied, AColourThatMissedTheClipboardIsNotReportedAsCopied) {
  const auto answer = varnel::pin_host_color_copied_with(
      "#ffffff", [](std::string_view) -> varnel::Status { return varnel::fail("the clipboard is gone"); });
  EXPECT_TRUE(answer.is_null());
  EXPECT_TRUE(reported().empty());
}

}  // namespace
