// The snip history's image store: PNG files in a private folder, emptied when it is opened and at the end, each
// file gone with its image.
#include "src/capture/history_images.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "src/image/output.h"
#include "src/image/png_writer.h"
#include "support/temp_dir.h"

namespace varnel {
namespace {

namespace fs = std::filesystem;
using test_support::names_in;
using test_support::TempDir;
using test_support::write_text;

unsigned mode_of(const fs::path& path) {
  struct stat st {};
  EXPECT_EQ(lstat(path.c_str(), &st), 0) << path;
  return st.st_mode & 07777;
}

std::string small_png_url() {
  std::vector<std::uint8_t> rgba(8 * 4 * 4, 200);
  for (std::size_t i = 0; i < rgba.size(); i += 4) rgba[i] = static_cast<std::uint8_t>(i);
  return encode_png_data_url(PixelView{rgba.data(), 8, 4, 32, PixelLayout::Rgba});
}

// Each test opens its own folder and closes it again, so the process-wide folder never outlives a test.
class HistoryFolderTest : public testing::Test {
 protected:
  void TearDown() override { close_private_folder(); }
  TempDir m_temp{"varnel-history"};
};

TEST_F(HistoryFolderTest, OpeningCreatesAPrivateFolderAndEmptiesWhatAnEarlierRunLeft) {
  // Missing parents are made; the folder itself is 0700.
  const fs::path fresh = m_temp.path() / "cache" / "varnel_app" / "snip-history";
  ASSERT_TRUE(open_private_folder(fresh));
  EXPECT_EQ(mode_of(fresh), 0700u);

  // A folder left by a crash, too open, with a file, a temporary and a subfolder in it.
  const fs::path left = m_temp.path() / "left";
  fs::create_directories(left / "sub");
  write_text(left / "7.png", "old");
  write_text(left / ".8.png.AbCdEf", "partial");
  fs::permissions(left, fs::perms::owner_all | fs::perms::group_read | fs::perms::others_read);
  ASSERT_TRUE(open_private_folder(left));
  EXPECT_EQ(mode_of(left), 0700u);
  EXPECT_TRUE(names_in(left).empty());
}

TEST_F(HistoryFolderTest, ALinkOrAFileInPlaceOfTheFolderIsRefusedAndImagesStayInMemory) {
  const fs::path target = m_temp.path() / "elsewhere";
  fs::create_directories(target);
  write_text(target / "keep.txt", "not ours to remove");
  fs::create_directory_symlink(target, m_temp.path() / "link");
  EXPECT_FALSE(open_private_folder(m_temp.path() / "link"));
  EXPECT_EQ(names_in(target), std::vector<std::string>{"keep.txt"});
  write_text(m_temp.path() / "file", "x");
  EXPECT_FALSE(open_private_folder(m_temp.path() / "file"));

  HistoryImage image(std::make_shared<FrozenPng>(small_png_url()));
  image.store();
  EXPECT_FALSE(image.file());
  const auto png = image.png();
  ASSERT_TRUE(png);
  EXPECT_EQ(png_data_url(**png), small_png_url());
}

TEST_F(HistoryFolderTest, AnImageIsAWholePrivateFileUntilItGoesAndTheEndEmptiesTheFolder) {
  const fs::path dir = m_temp.path() / "snip-history";
  ASSERT_TRUE(open_private_folder(dir));
  auto first = std::make_shared<HistoryImage>(std::make_shared<FrozenPng>(small_png_url()));
  auto second = std::make_shared<HistoryImage>(std::make_shared<FrozenPng>(small_png_url()));
  // Not written before it is stored; stored once however often asked.
  EXPECT_FALSE(first->file());
  first->store();
  first->store();
  second->store();
  ASSERT_TRUE(first->file());
  const fs::path file = *first->file();
  EXPECT_EQ(file, dir / (std::to_string(first->serial()) + ".png"));
  // Only the two finished files: no temporary is left beside them.
  EXPECT_EQ(names_in(dir).size(), 2u);
  EXPECT_EQ(mode_of(file), 0600u);
  // What the page is served is read back from the file, the same image.
  const auto png = first->png();
  ASSERT_TRUE(png);
  EXPECT_EQ(fs::file_size(file), (*png)->size());
  EXPECT_EQ(png_data_url(**png), small_png_url());

  first.reset();
  EXPECT_FALSE(fs::exists(file));
  EXPECT_EQ(names_in(dir).size(), 1u);

  // The end: the folder is emptied; an image stored after it stays in memory.
  close_private_folder();
  EXPECT_TRUE(names_in(dir).empty());
  EXPECT_FALSE(second->png()) << "its file went with the folder's contents";
  HistoryImage late(std::make_shared<FrozenPng>(small_png_url()));
  late.store();
  EXPECT_FALSE(late.file());
  EXPECT_TRUE(late.png());
  EXPECT_TRUE(names_in(dir).empty());
}

}  // namespace
}  // namespace varnel
