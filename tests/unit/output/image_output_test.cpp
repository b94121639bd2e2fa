#include "src/output/image_output.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/libpng.h"
#include "tests/support/temp_dir.h"

namespace varnel {
namespace {

using test_support::TempDir;

std::vector<std::uint8_t> file_bytes(const std::filesystem::path& path) {
  const std::string text = test_support::read_text(path);
  return {text.begin(), text.end()};
}

// A 3x2 BGRX view whose rows lie 16 bytes apart (4 bytes of padding each), as a frozen frame hands them out.
struct PaddedBgrx {
  std::vector<std::uint8_t> bytes = {
      0,   0,   255, 0, 0, 255, 0, 0, 255, 0,  0,  0, 7, 7, 7, 7,  // red, green, blue, padding
      255, 255, 255, 0, 0, 0,   0, 0, 10,  20, 30, 0, 7, 7, 7, 7,  // white, black, (30,20,10), padding
  };
  Image image() const { return Image{PixelView{bytes.data(), 3, 2, 16, PixelLayout::Bgrx}, nullptr, nullptr}; }
};

// A save writes the pixels where they lie, row by row and in their order, whatever their layout; what it wrote is
// read back by libpng, not by our own decoder.
TEST(DeliverImage, ASaveWritesThePixelsAsTheyAre) {
  const TempDir dir;
  const PaddedBgrx source;
  const auto saved = deliver_image(source.image(), SaveImage{dir.path() / "shot.png"});
  ASSERT_TRUE(saved) << saved.error();
  EXPECT_EQ(saved->path, dir.path() / "shot.png");
  EXPECT_EQ(saved->format, ImageFormat::Png);
  EXPECT_EQ(saved->bytes, file_bytes(saved->path));  // the upload gets what the file holds
  const auto read = test_support::libpng_read_rgba(saved->bytes);
  ASSERT_TRUE(read.ok) << read.message;
  EXPECT_EQ(read.width, 3u);
  EXPECT_EQ(read.height, 2u);
  EXPECT_EQ(read.rgba, (std::vector<std::uint8_t>{255, 0,   0,   255, 0, 255, 0, 255, 0,  0,  255, 255,  //
                                                  255, 255, 255, 255, 0, 0,   0, 255, 30, 20, 10,  255}));
}

// An existing file is kept (the next free name is taken) unless the user confirmed replacing it; the extension
// chooses the format.
TEST(DeliverImage, ASaveKeepsAnExistingFileUnlessTheUserConfirmed) {
  const TempDir dir;
  const PaddedBgrx source;
  test_support::write_text(dir.path() / "a.png", "earlier");
  const auto kept = deliver_image(source.image(), SaveImage{dir.path() / "a.png"});
  ASSERT_TRUE(kept) << kept.error();
  EXPECT_NE(kept->path, dir.path() / "a.png");
  EXPECT_EQ(test_support::read_text(dir.path() / "a.png"), "earlier");

  const auto replaced = deliver_image(source.image(), SaveImage{dir.path() / "a.png", true});
  ASSERT_TRUE(replaced) << replaced.error();
  EXPECT_EQ(replaced->path, dir.path() / "a.png");
  EXPECT_TRUE(test_support::libpng_read_rgba(file_bytes(dir.path() / "a.png")).ok);

  const auto jpeg = deliver_image(source.image(), SaveImage{dir.path() / "b.JPEG"});
  ASSERT_TRUE(jpeg) << jpeg.error();
  EXPECT_EQ(jpeg->format, ImageFormat::Jpeg);
  EXPECT_EQ(file_bytes(jpeg->path).at(0), 0xFF);
  EXPECT_EQ(file_bytes(jpeg->path).at(1), 0xD8);
}

// An image without pixels, or a file that cannot be written, is an error and leaves no file.
TEST(DeliverImage, NothingToSaveOrNowhereToWriteIsAnErrorAndNoFile) {
  const TempDir dir;
  const PaddedBgrx source;
  const auto empty = deliver_image(Image{}, SaveImage{dir.path() / "empty.png"});
  ASSERT_FALSE(empty);
  EXPECT_EQ(empty.error(), "the image has no pixels");
  EXPECT_EQ(deliver_image(Image{}, CopyImage{}).error(), "the image has no pixels");

  test_support::write_text(dir.path() / "file", "x");
  const auto blocked = deliver_image(source.image(), SaveImage{dir.path() / "file" / "under-a-file.png"});
  EXPECT_FALSE(blocked);
  EXPECT_EQ(test_support::names_in(dir.path()), (std::vector<std::string>{"file"}));
}

}  // namespace
}  // namespace varnel
