#include "kit/atomic_file.h"

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

namespace varnel::kit {
namespace {

namespace fs = std::filesystem;

class OutputFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    m_dir = fs::temp_directory_path() / ("output-file-" + std::to_string(::getpid()) + "-" +
                                         ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(m_dir);
    fs::create_directories(m_dir);
  }
  void TearDown() override { fs::remove_all(m_dir); }

  static std::string read(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }
  std::size_t entries() const { return static_cast<std::size_t>(std::distance(fs::directory_iterator(m_dir), {})); }

  fs::path m_dir;
};

// Parts written over several calls (some empty, one of many pieces) land in order; the old file stays whole until
// the commit, and the temporary is gone after it.
TEST_F(OutputFileTest, PartsReplaceTheFileWholeAtCommit) {
  const fs::path target = m_dir / "shot.png";
  std::ofstream(target) << "old";
  OutputFile file(target);
  const std::string_view first[] = {"head-", "", "a"};
  ASSERT_TRUE(file.write(first));
  std::string many;
  std::vector<std::string> pieces;
  for (int i = 0; i < 3000; ++i) pieces.push_back(std::to_string(i) + ",");  // more than one writev takes
  std::vector<std::string_view> views(pieces.begin(), pieces.end());
  for (const auto& p : pieces) many += p;
  ASSERT_TRUE(file.write(views));
  EXPECT_EQ(read(target), "old");
  ASSERT_TRUE(file.commit());
  EXPECT_EQ(read(target), "head-a" + many);
  EXPECT_EQ(entries(), 1u);
}

// A file dropped before its commit (a capture that failed half way) leaves the old file and no temporary.
TEST_F(OutputFileTest, DroppedBeforeCommitLeavesTheOldFile) {
  const fs::path target = m_dir / "shot.png";
  std::ofstream(target) << "old";
  {
    OutputFile file(target);
    const std::string_view part[] = {"half a PNG"};
    ASSERT_TRUE(file.write(part));
    EXPECT_EQ(entries(), 1u);  // the new file has no name until it replaces the old one
  }
  EXPECT_EQ(read(target), "old");
  EXPECT_EQ(entries(), 1u);
}

// Nothing is created before the first write, and a missing folder is the first write's error, not made.
TEST_F(OutputFileTest, MissingFolderIsAnErrorAndNothingIsMade) {
  OutputFile file(m_dir / "missing" / "shot.png");
  EXPECT_EQ(entries(), 0u);
  const std::string_view part[] = {"x"};
  const Status written = file.write(part);
  ASSERT_FALSE(written);
  EXPECT_NE(written.error().find("No such file"), std::string::npos) << written.error();
  EXPECT_FALSE(file.commit());
  EXPECT_FALSE(fs::exists(m_dir / "missing"));
}

}  // namespace
}  // namespace varnel::kit
