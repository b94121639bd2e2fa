// Files of the private folder: written whole and only when a folder is open, never over another file, gone with
// their owner.
#include "src/capture/private_files.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "support/temp_dir.h"

namespace varnel {
namespace {

namespace fs = std::filesystem;
using test_support::names_in;
using test_support::TempDir;

TEST(PrivateFile, IsWrittenOnlyIntoAnOpenFolderNeverOverAnotherAndGoesWithItsOwner) {
  TempDir temp{"varnel-private"};
  Result<std::unique_ptr<PrivateFile>> early = PrivateFile::write("a.txt", "early");
  ASSERT_TRUE(early);
  EXPECT_EQ(*early, nullptr) << "no folder is open";

  const fs::path dir = temp.path() / "private";
  ASSERT_TRUE(open_private_folder(dir));
  Result<std::unique_ptr<PrivateFile>> first = PrivateFile::write("a.txt", std::string(100000, 'x'));
  ASSERT_TRUE(first && *first);
  EXPECT_EQ((*first)->path(), dir / "a.txt");
  struct stat st {};
  ASSERT_EQ(stat((*first)->path().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);

  // A second file of the same name is refused: the first one's owner keeps its bytes, and no temporary is left.
  Result<std::unique_ptr<PrivateFile>> second = PrivateFile::write("a.txt", "other");
  EXPECT_FALSE(second);
  EXPECT_EQ(names_in(dir), std::vector<std::string>{"a.txt"});
  Result<std::string> bytes = (*first)->read();
  ASSERT_TRUE(bytes);
  EXPECT_EQ(*bytes, std::string(100000, 'x'));

  const fs::path path = (*first)->path();
  first->reset();
  EXPECT_FALSE(fs::exists(path));

  // A file the folder's end took is an error to read, not empty bytes.
  Result<std::unique_ptr<PrivateFile>> late = PrivateFile::write("b.txt", "b");
  ASSERT_TRUE(late && *late);
  close_private_folder();
  EXPECT_FALSE((*late)->read());
}

}  // namespace
}  // namespace varnel
