// A closed pin's image moves to a file of the private folder and comes back whole on a restore.
#include "src/pin/closed_pin_images.h"

#include <gtest/gtest.h>

#include "src/capture/private_files.h"
#include "support/temp_dir.h"

namespace varnel {
namespace {

namespace fs = std::filesystem;
using test_support::names_in;
using test_support::TempDir;

PinRecord pin_with_image(const std::string& id, const std::string& data_url) {
  PinRecord r;
  r.id = id;
  r.data_url = std::make_shared<const std::string>(data_url);
  r.width = 300;
  r.height = 200;
  r.bounds = {0, 0, 300, 200};
  return r;
}

class ClosedPinImages : public testing::Test {
 protected:
  void TearDown() override { close_private_folder(); }
  TempDir m_temp{"varnel-closed-pins"};
};

TEST_F(ClosedPinImages, TheImageLeavesMemoryForAFileAndAnEvictedPinTakesItsFileAlong) {
  const fs::path dir = m_temp.path() / "private";
  ASSERT_TRUE(open_private_folder(dir));
  const std::string image = "data:image/png;base64," + std::string(300000, 'Q');
  PinState state;
  state.pins["pin-1"] = pin_with_image("pin-1", image);
  state.pins["pin-2"] = pin_with_image("pin-2", "data:image/png;base64,BBBB");
  ASSERT_TRUE(remove_pin(state, "pin-1", false, 1));
  const std::weak_ptr<const std::string> in_memory = state.closed.front().data_url;

  EXPECT_EQ(move_closed_pin_images_to_files(state), 1u);
  ASSERT_EQ(state.closed.size(), 1u);
  const PinRecord& kept = state.closed.front();
  EXPECT_TRUE(kept.data_url->empty());
  ASSERT_TRUE(kept.image_file);
  EXPECT_TRUE(in_memory.expired()) << "nothing else holds the image's text";
  Result<std::shared_ptr<const std::string>> back = closed_pin_data_url(kept);
  ASSERT_TRUE(back);
  EXPECT_EQ(**back, image);

  // Moving again writes nothing new.
  EXPECT_EQ(move_closed_pin_images_to_files(state), 0u);
  EXPECT_EQ(names_in(dir).size(), 1u);

  // With one pin kept, closing the next evicts the first and its file.
  ASSERT_TRUE(remove_pin(state, "pin-2", false, 1));
  EXPECT_TRUE(names_in(dir).empty());
  move_closed_pin_images_to_files(state);
  Result<std::shared_ptr<const std::string>> second = closed_pin_data_url(state.closed.front());
  ASSERT_TRUE(second);
  EXPECT_EQ(**second, "data:image/png;base64,BBBB");

  // A file lost under the program is an error, not an empty image.
  close_private_folder();
  EXPECT_FALSE(closed_pin_data_url(state.closed.front()));
}

TEST_F(ClosedPinImages, WithoutThePrivateFolderTheImageStaysInMemory) {
  PinState state;
  state.pins["pin-1"] = pin_with_image("pin-1", "data:image/png;base64,AAAA");
  ASSERT_TRUE(remove_pin(state, "pin-1", false, 1));
  EXPECT_EQ(move_closed_pin_images_to_files(state), 0u);
  EXPECT_FALSE(state.closed.front().image_file);
  Result<std::shared_ptr<const std::string>> back = closed_pin_data_url(state.closed.front());
  ASSERT_TRUE(back);
  EXPECT_EQ(**back, "data:image/png;base64,AAAA");
}

}  // namespace
}  // namespace varnel
