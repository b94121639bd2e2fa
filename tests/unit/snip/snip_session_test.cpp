// The snip session's logic with fake clipboard, windows, upload and settings: frozen screens and their answer,
// the history, the finish (once, under races, after a bad image), the focus-loss watcher, the timeouts.
#include <gtest/gtest.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <barrier>
#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "src/base/answer_json.h"
#include "src/snip/frozen_json.h"
#include "src/image/output.h"
#include "src/image/png_writer.h"
#include "src/capture/history_images.h"
#include "src/capture/private_files.h"
#include "src/snip/reveal.h"
#include "src/image/pixel_convert.h"
#include "src/snip/session_seams.h"
#include "src/snip/snip_state.h"
#include "support/temp_dir.h"

namespace varnel {
namespace {

using namespace std::chrono_literals;

// Encodes an opaque 4 by 3 picture: 48 bytes of RGBA, 16 to a row. Just the red byte of each pixel
// takes the shade; green, blue and alpha stay 255. Two shades therefore give two valid but
// different PNGs.
std::string tiny_png_url(std::uint8_t shade = 40) {
  std::vector<std::uint8_t> rgba(4 * 3 * 4, 255);
  for (std::size_t i = 0; i < rgba.size(); i += 4) rgba[i] = shade;
  return encode_png_data_url(PixelView{rgba.data(), 4, 3, 16, PixelLayout::Rgba});
}

// The default URL has the right prefix but no PNG behind it (the "not_a_png" row below relies on
// the same text), so it suits tests that pass the image along without decoding it. Tests that
// store or decode the image hand in tiny_png_url().
FrozenScreen screen_of(std::int64_t id, std::string url = "data:image/png;base64,AAAA") {
  FrozenScreen screen;
  screen.display_id = id;
  screen.png = std::make_shared<FrozenPng>(std::move(url));
  return screen;
}

// Records what the session did to the outside world.
struct Fakes {
  // Guards what the seams record and look up: the clipboard, uploads, destroyed windows, window
  // states and keyboard. The settings and hooks are read without it, so a test sets them before
  // other threads use the seams.
  std::mutex mutex;
  // Counts attempts, the refused ones included, but not an attempt whose during_clipboard hook
  // threw.
  int clipboard_writes = 0;
  RgbaImage clipboard;
  std::vector<std::string> destroyed;
  std::vector<std::string> uploads;
  std::vector<std::uint8_t> upload_bytes;
  std::string served_png;  // the PNG the clipboard would serve
  // What the upload queue does with a capture's `stored` callback; by default calls it at once.
  std::function<void(std::function<void()>)> on_stored = [](const std::function<void()>& stored) { stored(); };
  // Read at each write, so a test can let the first copy fail and the next one succeed with the
  // same fakes.
  Status clipboard_outcome = ok();
  Settings settings;
  // A label that is missing here and one mapped to nullopt look the same to the session: no such
  // window.
  std::map<std::string, std::optional<OverlayWindowState>> windows;
  // Runs in the middle of a copy, before the mutex is taken, so the hook may itself finish the
  // session, which comes back through these seams and locks the mutex.
  std::function<void()> during_clipboard;
  bool dialog_shown = false;
  desktop::KeyboardHolder keyboard;  // who holds the keyboard by the X server's account
  // When false, a request for the keyboard is recorded but changes neither the focus nor the
  // holder.
  bool window_manager_gives_focus = true;
  std::vector<std::string> keyboard_taken;

  // The callbacks keep a pointer to this object and read its fields when they are called. The
  // object must outlive the seams and stay where it is, and a field changed after this call still
  // takes effect.
  SessionSeams seams() {
    SessionSeams p;
    p.settings = [this] { return settings; };
    p.image_output = [this](const Image& image, const OutputAction& action) -> Result<OutputDone> {
      // Makes the copy fail if a finish ever asks for another kind of output, so such a change
      // shows up in the tests of the copy.
      if (!std::holds_alternative<CopyImage>(action)) return fail("a finish only copies");
      if (during_clipboard) during_clipboard();
      {
        const std::lock_guard lock(mutex);
        // Counted ahead of the refusal below, so a refused write is visible as an attempt that
        // left the clipboard picture untouched.
        ++clipboard_writes;
        if (!clipboard_outcome) return fail(clipboard_outcome.error());
        clipboard = rgba_copy(image);
        served_png = encode_png_string(image.pixels);
      }
      // As the clipboard does before a paste gets the PNG (off the caller's thread there).
      if (const auto& copy = std::get<CopyImage>(action); copy.before_serving) copy.before_serving(served_png);
      return OutputDone{};
    };
    p.enqueue_upload = [this](const std::string& name, std::vector<std::uint8_t> bytes, std::function<void()> stored) {
      {
        const std::lock_guard lock(mutex);
        uploads.push_back(name);
        upload_bytes = std::move(bytes);
      }
      // Called after the mutex is released, because a test's hook may take its own lock or keep
      // the callback for later. The callback is moved along so that the fakes hold no copy:
      // letting go of it must be noticeable to the copy that waits for it.
      on_stored(std::move(stored));
    };
    // Does the work at once on the caller's thread, so a test can check the result as soon as the
    // finish returns.
    p.run_later = [](std::function<void()> work) { work(); };
    p.destroy_window = [this](const std::string& label) {
      const std::lock_guard lock(mutex);
      destroyed.push_back(label);
    };
    p.window_state = [this](const std::string& label) -> std::optional<OverlayWindowState> {
      const std::lock_guard lock(mutex);
      const auto it = windows.find(label);
      return it == windows.end() ? std::nullopt : it->second;
    };
    p.own_dialog_open = [this] { return dialog_shown; };
    p.keyboard_holder = [this] {
      const std::lock_guard lock(mutex);
      return keyboard;
    };
    p.take_keyboard = [this](const std::string& label) {
      const std::lock_guard lock(mutex);
      // Recorded before the refusal, so the list shows each try, including those the window
      // manager ignored.
      keyboard_taken.push_back(label);
      if (!window_manager_gives_focus) return;
      // An unknown label gets an empty entry from the lookup; the check then keeps it from being
      // treated as a window.
      if (auto& window = windows[label]) window->focused = true;
      keyboard = {desktop::KeyboardHolder::Kind::Window, label};
    };
    return p;
  }
};

// A holder with a running session on displays 1 and 2.
std::shared_ptr<SnipStateHolder> running_session() {
  // Writes the state directly instead of starting a session, so no screen is captured. The two
  // displays get different shades, and both images can be decoded, which the history needs when
  // the session ends.
  auto holder = new_snip_state_holder();
  SnipState& s = *holder->state;
  s.active = true;
  s.last_heartbeat = std::chrono::steady_clock::now();
  s.displays = {screen_of(1, tiny_png_url(1)), screen_of(2, tiny_png_url(2))};
  s.overlay_labels = {"overlay-1", "overlay-2"};
  return holder;
}

// Gives the URLs in the order of the list, oldest first, and an empty result for a display without
// history. It takes no lock, so call it when no other thread is finishing the session.
std::vector<std::string> history_urls(const SnipState& s, std::uint64_t id) {
  std::vector<std::string> out;
  if (const auto it = s.history.find(id); it != s.history.end()) {
    for (const auto& image : it->second) out.push_back(image->url());
  }
  return out;
}

// Decodes before the finish is called and passes the outcome on as it is, so a bad URL reaches the
// session as a failed image. The region 1, 2, 3, 4 is what the finish tests look for in
// last_regions.
SnipFinishCopy copy_of(std::string url, std::uint64_t display = 1) {
  return SnipFinishCopy{std::nullopt, decode_png_data_url_image(url), Rect{1, 2, 3, 4}, display};
}

// Frozen screens.

TEST(FrozenScreensTest, MovesWindowsAndCursorToEachDisplayAndClipsThem) {
  SnipState state;
  // Region and history are set for display 2 alone, so display 1 shows what a display with nothing
  // remembered gets.
  state.last_regions[2] = Rect{5, 6, 7, 8};
  auto image = std::make_shared<HistoryImage>(std::make_shared<FrozenPng>("data:image/png;base64,AAAA"));
  state.history[2] = {image};
  std::vector<FrozenFrame> frames(2);
  const auto pixels = std::make_shared<const std::vector<std::uint8_t>>(std::size_t{1920} * 1080 * 4, 7);
  frames[0] = FrozenFrame{std::make_shared<FrozenPng>("data:a"), 1, 0, 0, 1920, 1080, 1.0, 1920, 1080, pixels};
  // The second display has neither image nor pixels, yet it must still yield a screen with its
  // bounds, windows and history.
  frames[1] = FrozenFrame{nullptr, 2, 1920, 0, 2560, 1440, 2.0, 2560, 1440, nullptr};
  const std::vector<Rect> windows{
      {100, 100, 200, 100},  // only on the first display
      {1900, 50, 100, 100},  // across the seam
      {5000, 0, 10, 10},     // on no display
  };
  const SessionSettings settings{"de", false, true, "iphone"};
  // The pointer is at x = 4480, one past the last column, 4479, of the second display.
  const auto screens = build_frozen_screens(frames, windows, PixelPoint{1920 + 2560, 10}, settings, state);
  ASSERT_EQ(screens.size(), 2u);
  // Window rectangles become relative to their display. The one across the seam spans x 1900 to
  // 1999: its first 20 columns lie on display 1 at x 1900, the other 80 on display 2 starting at x
  // 0.
  EXPECT_EQ(screens[0].window_rects, (std::vector<Rect>{{100, 100, 200, 100}, {1900, 50, 20, 100}}));
  EXPECT_EQ(screens[1].window_rects, (std::vector<Rect>{{0, 50, 80, 100}}));
  // The pointer on the right edge of the second display (x = width) belongs to no display.
  EXPECT_FALSE(screens[0].cursor);
  EXPECT_FALSE(screens[1].cursor);
  EXPECT_EQ(*screens[0].png->data_url(), "data:a");
  EXPECT_FALSE(screens[1].png);
  // The pixels as read go along shared, not copied; a display without them has none.
  EXPECT_EQ(screens[0].pixels, pixels);
  EXPECT_FALSE(screens[1].pixels);
  // The bounds, unlike the window rectangles, stay in desktop coordinates, and the scale of 2.0
  // does not change them here.
  EXPECT_EQ(screens[1].bounds, (Rect{1920, 0, 2560, 1440}));
  EXPECT_EQ(screens[1].scale_factor, 2.0);
  EXPECT_FALSE(screens[0].last_region);
  EXPECT_EQ(screens[1].last_region, (Rect{5, 6, 7, 8}));
  EXPECT_EQ(screens[1].history_images, std::vector<std::string>{image->url()});
  EXPECT_EQ(screens[1].language, "de");
  EXPECT_FALSE(screens[1].ocr_enabled);
  EXPECT_TRUE(screens[1].frame_shot);
  EXPECT_EQ(screens[1].frame_shot_frame, "iphone");
}

// One pointer position in desktop coordinates, with the position expected inside the display, or
// nullopt when the display does not hold it.
struct CursorRow {
  const char* name;
  PixelPoint cursor;
  std::optional<FrozenScreen::Cursor> expected;
};

class CursorTest : public ::testing::TestWithParam<CursorRow> {};

TEST_P(CursorTest, BelongsToTheDisplayWhoseImageHoldsIt) {
  // The display starts at 100, 50 and measures 200 by 100, so it holds x 100 to 299 and y 50 to
  // 149. The point 299, 149 becomes 199, 99, while x = 300 is already outside.
  const auto got = cursor_on_display(GetParam().cursor, 100, 50, 200, 100);
  // Stops the test on a mismatch, because the lines below read the expected value whenever a
  // cursor came back.
  ASSERT_EQ(got.has_value(), GetParam().expected.has_value());
  if (got) {
    EXPECT_EQ(got->x, GetParam().expected->x);
    EXPECT_EQ(got->y, GetParam().expected->y);
  }
}

INSTANTIATE_TEST_SUITE_P(Rows, CursorTest,
                         ::testing::Values(CursorRow{"top_left_corner", {100, 50}, FrozenScreen::Cursor{0, 0}},
                                           CursorRow{"last_pixel", {299, 149}, FrozenScreen::Cursor{199, 99}},
                                           CursorRow{"right_edge", {300, 60}, std::nullopt},
                                           CursorRow{"bottom_edge", {150, 150}, std::nullopt},
                                           CursorRow{"left_of_display", {99, 60}, std::nullopt}),
                         [](const auto& row) { return std::string(row.param.name); });

TEST(FrozenScreensTest, AnswerTextKeepsTheKeyOrderNullsAndTheImage) {
  auto holder = new_snip_state_holder();
  FrozenScreen screen = screen_of(7, "data:image/png;base64,QUJD");
  screen.bounds = Rect{-10, 0, 30, 20};
  screen.scale_factor = 1.5;
  screen.physical_width = 30;
  screen.physical_height = 20;
  screen.language = "en";
  screen.frame_shot_frame = "macbook";
  // Display 3 stands in front, so the answer for 7 shows that the screen is found by its id and
  // not by its place in the list.
  holder->state->displays = {screen_of(3), screen};
  // Compared as text, since parsing would hide a changed spelling. Missing values appear as null
  // or an empty list; the keys are not left out.
  EXPECT_EQ(snip_get_frozen_text(*holder, 7),
            R"({"displayId":7,"bounds":{"x":-10,"y":0,"width":30,"height":20},"scaleFactor":1.5,)"
            R"("physical":{"width":30,"height":20},"pngDataUrl":"data:image/png;base64,QUJD","language":"en",)"
            R"("windowRects":[],"lastRegion":null,"historyImages":[],"cursor":null,"ocrEnabled":true,)"
            R"("frameShot":false,"frameShotFrame":"macbook"})");
  // The fast text is the same JSON as the plain answer.
  EXPECT_EQ(nlohmann::ordered_json::parse(snip_get_frozen_text(*holder, 7)), frozen_screen_json(screen));
  // An unknown display and a session without screens both answer the JSON word null, which the
  // page can parse, and not an empty text.
  EXPECT_EQ(snip_get_frozen_text(*holder, 8), "null");
  holder->state->displays.clear();
  EXPECT_EQ(snip_get_frozen_text(*holder, 7), "null");
}

// History.

TEST(HistoryTest, KeepsTheNewestPerDisplayOldestFirst) {
  // Three rounds with a limit of 2 on two displays: each display drops its image from round 0 and
  // keeps rounds 1 and 2. All rounds use the same picture, so the comparison relies on each
  // addition getting a URL of its own.
  SnipState state;
  std::vector<std::vector<std::string>> sessions;
  for (int i = 0; i < 3; ++i) {
    const std::vector<FrozenScreen> screens{screen_of(1), screen_of(2)};
    std::vector<std::string> urls;
    for (const auto& image : add_to_history(state, screens, 2)) urls.push_back(image->url());
    sessions.push_back(urls);
  }
  EXPECT_EQ(history_urls(state, 1), (std::vector<std::string>{sessions[1][0], sessions[2][0]}));
  EXPECT_EQ(history_urls(state, 2), (std::vector<std::string>{sessions[1][1], sessions[2][1]}));
}

TEST(HistoryTest, LimitZeroOrNoScreensChangesNothingAndALowerLimitWaitsForTheNextAddition) {
  SnipState state;
  for (int i = 0; i < 3; ++i) add_to_history(state, {screen_of(1)}, 5);
  const auto before = history_urls(state, 1);
  // A limit of 0 here means "add nothing" and leaves the older images alone. In
  // snip_apply_history_size a size of 0 empties the history instead.
  EXPECT_TRUE(add_to_history(state, {screen_of(1)}, 0).empty());
  EXPECT_TRUE(add_to_history(state, {}, 5).empty());
  EXPECT_EQ(history_urls(state, 1), before);
  // Lowered to 1: the list of display 2 grows and is trimmed; display 1's list waits.
  add_to_history(state, {screen_of(2)}, 1);
  EXPECT_EQ(history_urls(state, 1).size(), 3u);
  add_to_history(state, {screen_of(1)}, 1);
  // The list had 3 images, grew to 4 and was cut to the limit of 1 in the same call.
  EXPECT_EQ(history_urls(state, 1).size(), 1u);
}

TEST(HistoryTest, ASmallerSizeTrimsEveryDisplayAtOnceAndTheFilesOfTheTrimmedGo) {
  test_support::TempDir temp("varnel-history");
  const std::filesystem::path dir = temp.path() / "snip-history";
  // store() takes no folder: it writes into the private folder opened here, so this has to come
  // before the first image is stored.
  ASSERT_TRUE(open_private_folder(dir));
  auto holder = new_snip_state_holder();
  SnipState& state = *holder->state;
  std::vector<std::shared_ptr<HistoryImage>> dropped;
  for (int i = 0; i < 3; ++i) {
    for (const auto& image :
         add_to_history(state, {screen_of(1, tiny_png_url()), screen_of(2, tiny_png_url())}, 3, &dropped)) {
      image->store();
    }
  }
  EXPECT_TRUE(dropped.empty());
  EXPECT_EQ(test_support::names_in(dir).size(), 6u);
  // Remembered before the trim: one URL that must go on working and one that must stop.
  const auto newest_1 = history_urls(state, 1).back();
  const auto oldest_2 = history_urls(state, 2).front();

  // Taken at once on both displays, not at their next addition; the trimmed images' files go and their URLs
  // serve nothing.
  snip_apply_history_size(*holder, 1);
  EXPECT_EQ(history_urls(state, 1), std::vector<std::string>{newest_1});
  EXPECT_EQ(history_urls(state, 2).size(), 1u);
  EXPECT_EQ(test_support::names_in(dir).size(), 2u);
  const std::string scheme = "varnel-app://localhost";
  // The lookup takes the path alone, so scheme and host are cut off the URL first.
  EXPECT_FALSE(history_image_for_path(oldest_2.substr(scheme.size())));
  EXPECT_TRUE(history_image_for_path(newest_1.substr(scheme.size())));
  // A larger size keeps what there is.
  snip_apply_history_size(*holder, 50);
  EXPECT_EQ(history_urls(state, 1).size(), 1u);

  // An addition past the limit hands the trimmed image out; its file goes when it is let go.
  auto added = add_to_history(state, {screen_of(1, tiny_png_url())}, 1, &dropped);
  // Storing the new image gives three files: the new one, the one of display 2, and the trimmed
  // one that "dropped" still holds. A file belongs to its image object, so leaving the list is not
  // enough to delete it.
  added[0]->store();
  ASSERT_EQ(dropped.size(), 1u);
  EXPECT_EQ(dropped[0]->url(), newest_1);
  EXPECT_EQ(test_support::names_in(dir).size(), 3u);
  dropped.clear();
  EXPECT_EQ(test_support::names_in(dir).size(), 2u);

  // Size 0 empties the history, but "added" still holds the newest image and its file with it. The
  // folder is empty only after that last reference is cleared.
  snip_apply_history_size(*holder, 0);
  EXPECT_TRUE(state.history.empty());
  added.clear();
  EXPECT_TRUE(test_support::names_in(dir).empty());
  // The open folder is shared state that outlives this test's objects, so it is closed before its
  // temporary directory goes away.
  close_private_folder();
}

TEST(HistoryTest, ImagesAreServedAsPngBytesUntilTheyLeaveTheHistory) {
  const std::string url = tiny_png_url();
  SnipState state;
  auto added = add_to_history(state, {screen_of(9, url)}, 1);
  ASSERT_EQ(added.size(), 1u);
  const std::string path = added[0]->url().substr(std::string("varnel-app://localhost").size());
  EXPECT_TRUE(path.starts_with("/snip-history/"));
  // Stores the image before it is asked for by path. No private folder is opened in this test, and
  // the image is served all the same.
  added[0]->store();
  const auto png = history_image_for_path(path);
  ASSERT_TRUE(png);
  // Equal as text, so the PNG bytes are the very ones the screen had. The next test covers a frame
  // whose bytes are packed anew.
  EXPECT_EQ(png_data_url(**png), url);
  // A path with the right folder but an unknown or empty name finds nothing.
  EXPECT_FALSE(history_image_for_path("/snip-history/x.png"));
  EXPECT_FALSE(history_image_for_path("/snip-history/.png"));
  // Trimmed out of the history (and no longer held by anyone): no longer served.
  std::weak_ptr<HistoryImage> weak = added[0];
  const std::string first = path;
  // With a limit of 1 the new image pushes the first one out of the list. "added" still keeps the
  // first alive, so the check for expiry has to wait until that is cleared.
  add_to_history(state, {screen_of(9, url)}, 1);
  added.clear();
  EXPECT_TRUE(weak.expired());
  EXPECT_FALSE(history_image_for_path(first));
}

// A history image may be packed differently from the frozen screen it came from, provided it
// becomes smaller and decodes to the same pixels.
TEST(HistoryTest, AFrameWithStoredStripesIsKeptDeflatedWithTheSamePixels) {
  // Photo-like: a gradient with grain, which the frozen screen's encoder stores rather than deflates.
  constexpr int kWidth = 1024, kHeight = 512;
  std::vector<std::uint8_t> rgba(static_cast<std::size_t>(kWidth) * kHeight * 4);
  // A fixed start value makes the grain the same on each run, so the size limits below do not
  // depend on chance.
  std::uint32_t seed = 5;
  for (int y = 0; y < kHeight; ++y) {
    for (int x = 0; x < kWidth; ++x) {
      std::uint8_t* p = rgba.data() + (static_cast<std::size_t>(y) * kWidth + x) * 4;
      for (int c = 0; c < 3; ++c) {
        seed = seed * 1664525u + 1013904223u;
        // Each channel has its own slope plus grain of 0 to 31, wrapping at 256. For x = 10, y = 3
        // and c = 2 the slope gives 16, so the byte lies between 16 and 47.
        p[c] = static_cast<std::uint8_t>(x + y * c + (seed >> 27));
      }
      p[3] = 255;
    }
  }
  const PixelView view{rgba.data(), kWidth, kHeight, static_cast<std::size_t>(kWidth) * 4, PixelLayout::Rgba};
  const std::string url = encode_png_data_url(view, PngPacking::StoreIncompressible);
  const auto frozen = decode_png_data_url_with_bytes(url);
  ASSERT_TRUE(frozen) << frozen.error();
  // Checks the input, not the history. The colours take 1024 * 512 * 3 = 1572864 bytes, and the
  // PNG must exceed four fifths of that, 1258291. If it were already deflated well, the comparison
  // of sizes below would prove nothing.
  ASSERT_GT(frozen->png.size(), static_cast<std::size_t>(kWidth) * kHeight * 3 * 4 / 5) << "stripes are stored";

  SnipState state;
  auto added = add_to_history(state, {screen_of(4, url)}, 1);
  ASSERT_EQ(added.size(), 1u);
  added[0]->store();
  const auto png = added[0]->png();
  ASSERT_TRUE(png);
  // At least a tenth smaller than the frozen PNG. An image kept as it came would fail here.
  EXPECT_LT((*png)->size(), frozen->png.size() * 9 / 10);
  const auto kept = decode_png(**png);
  ASSERT_TRUE(kept) << kept.error();
  EXPECT_TRUE(kept->pixels == frozen->image.pixels);
}

TEST(FrozenPngTest, PixelsAreEncodedOnFirstDemandOnceAndKeptDeflatedInTheHistory) {
  // Photo-like BGRX: the data URL stores its stripes, the history deflates them.
  constexpr int kWidth = 640, kHeight = 360;
  // The noise goes into all four bytes of a pixel, the unused fourth one too, so an encoder that
  // took that byte for alpha would be caught.
  auto bgrx = std::make_shared<std::vector<std::uint8_t>>(std::size_t{kWidth} * kHeight * 4);
  std::uint32_t seed = 9;
  for (std::size_t i = 0; i < bgrx->size(); ++i) {
    seed = seed * 1664525u + 1013904223u;
    (*bgrx)[i] = static_cast<std::uint8_t>(i / 4 % kWidth + (seed >> 28));
  }
  // The picture the PNG must decode to, built by hand: BGRX bytes 10, 20, 30, 99 become RGBA 30,
  // 20, 10, 255.
  RgbaImage expected{kWidth, kHeight, std::vector<std::uint8_t>(bgrx->size())};
  for (std::size_t i = 0; i < bgrx->size(); i += 4) {
    expected.pixels[i] = (*bgrx)[i + 2];
    expected.pixels[i + 1] = (*bgrx)[i + 1];
    expected.pixels[i + 2] = (*bgrx)[i];
    expected.pixels[i + 3] = 255;
  }
  auto png = std::make_shared<FrozenPng>(bgrx, kWidth, kHeight);

  // Callers racing for the first data URL all get the one encode.
  std::array<std::shared_ptr<const std::string>, 4> urls;
  {
    // Each thread writes its own slot, and the threads are joined when this block closes, so the
    // slots can be read afterwards without a lock.
    std::vector<std::jthread> threads;
    for (auto& url : urls) threads.emplace_back([&url, &png] { url = png->data_url(); });
  }
  // Compares pointers, not texts: all four callers must hold the same string object, which
  // separate encodes would not give. Four null pointers would also be equal, hence the check after
  // it.
  for (const auto& url : urls) ASSERT_EQ(url, urls[0]);
  ASSERT_TRUE(urls[0]);
  const auto frozen = decode_png_data_url_with_bytes(*urls[0]);
  ASSERT_TRUE(frozen) << frozen.error();
  EXPECT_TRUE(frozen->image.pixels == expected.pixels);

  SnipState state;
  FrozenScreen screen = screen_of(5);
  screen.png = png;
  const auto added = add_to_history(state, {screen}, 1);
  ASSERT_EQ(added.size(), 1u);
  // Asked for without a store() before it, so the image must be able to produce its compact PNG on
  // demand.
  const auto kept = added[0]->png();
  ASSERT_TRUE(kept);
  EXPECT_LT((*kept)->size(), frozen->png.size() * 9 / 10);
  const auto back = decode_png(**kept);
  ASSERT_TRUE(back) << back.error();
  EXPECT_TRUE(back->pixels == expected.pixels);

  // Pixels that do not fill the size give no image rather than a read past their end.
  auto short_png = std::make_shared<FrozenPng>(std::make_shared<std::vector<std::uint8_t>>(100), 10, 10);
  EXPECT_FALSE(short_png->data_url());
  EXPECT_FALSE(short_png->compact_png());
  screen.png = short_png;
  // The page still gets its answer when there is no image: the key stays, with an empty text.
  EXPECT_EQ(frozen_screen_json(screen)["pngDataUrl"], "");
}

// Finish.

TEST(FinishTest, CopyWritesTheClipboardRemembersAndDestroysTheWindowsAfterTheLock) {
  auto holder = running_session();
  Fakes fakes;
  fakes.settings.behavior.history_count = 3;
  fakes.settings.sync.enabled = true;
  // The slash and the colon would not do in a file name; the upload's name is expected to start
  // with "a_b_", both turned into underscores.
  fakes.settings.output.naming_template = "a/b:{timestamp}";
  // The copy is made on display 2, so what belongs to the chosen display can be told from what is
  // done for both.
  ASSERT_TRUE(snip_finish_with(*holder, copy_of(tiny_png_url(), 2), fakes.seams()));
  const SnipState& s = *holder->state;
  EXPECT_FALSE(s.active);
  EXPECT_FALSE(s.last_heartbeat);
  EXPECT_TRUE(s.displays.empty() && s.overlay_labels.empty());
  // The region is remembered for the display of the copy, whereas the history below gains the
  // frozen screen of each display.
  EXPECT_EQ(s.last_regions.at(2), (Rect{1, 2, 3, 4}));
  ASSERT_TRUE(s.last_capture);
  EXPECT_EQ(s.last_capture->second, 2u);
  EXPECT_EQ(history_urls(s, 1).size(), 1u);
  EXPECT_EQ(history_urls(s, 2).size(), 1u);
  EXPECT_EQ(fakes.clipboard.width, 4u);
  EXPECT_EQ(fakes.clipboard.height, 3u);
  // The two scroll windows are not among the session's overlay labels, yet they are closed with
  // it. That is why other tests expect four destroyed windows for two overlays.
  EXPECT_EQ(fakes.destroyed, (std::vector<std::string>{"overlay-1", "overlay-2", "scroll-hud", "scroll-shade"}));
  ASSERT_EQ(fakes.uploads.size(), 1u);
  EXPECT_TRUE(fakes.uploads[0].starts_with("a_b_")) << fakes.uploads[0];
  EXPECT_TRUE(fakes.uploads[0].ends_with(".png"));
  // One PNG for both: the upload is the clipboard's own bytes.
  EXPECT_EQ(std::string(fakes.upload_bytes.begin(), fakes.upload_bytes.end()), fakes.served_png);
}

TEST(FinishTest, ACopyEndsTheSessionOnlyOnceItsUploadIsStored) {
  // stored: the queue calls back once the upload is on disk; dropped: it lets go of the callback uncalled.
  for (const bool dropped : {false, true}) {
    auto holder = running_session();
    Fakes fakes;
    fakes.settings.sync.enabled = true;
    std::mutex mutex;
    std::condition_variable queued;
    std::function<void()> held;
    bool in_queue = false;
    // Stands in for a queue that has taken the upload but not written it yet: it keeps the
    // callback and reports that it has arrived.
    fakes.on_stored = [&](std::function<void()> stored) {
      const std::lock_guard lock(mutex);
      held = std::move(stored);
      in_queue = true;
      queued.notify_all();
    };
    const SessionSeams seams = fakes.seams();
    // The copy needs a thread of its own because it blocks until the callback is called or
    // released, and both are done by this thread.
    std::thread copy([&] { EXPECT_TRUE(snip_finish_with(*holder, copy_of(tiny_png_url()), seams)); });
    std::unique_lock lock(mutex);
    queued.wait(lock, [&] { return in_queue; });
    // The upload is queued but not yet stored: the copy has not ended the session.
    EXPECT_TRUE(snip_session_active(*holder));
    EXPECT_TRUE(fakes.destroyed.empty());
    // Takes the callback out of the shared slot and clears the slot, so that the local variable
    // holds the last reference. Otherwise the dropped case would not really drop it.
    std::function<void()> stored = std::move(held);
    held = nullptr;
    lock.unlock();
    if (dropped) {
      // Destroys the callback uncalled. The copy must notice that and finish; if it waited for the
      // call alone, the join below would hang.
      stored = nullptr;
    } else {
      stored();
    }
    copy.join();
    EXPECT_FALSE(snip_session_active(*holder));
    EXPECT_EQ(fakes.destroyed.size(), 4u);
  }
}

TEST(FinishTest, ACopyWithUploadsOffQueuesNothing) {
  // The default settings have uploads off, so the copy goes to the clipboard and has no upload to
  // wait for.
  auto holder = running_session();
  Fakes fakes;
  ASSERT_TRUE(snip_finish_with(*holder, copy_of(tiny_png_url()), fakes.seams()));
  EXPECT_EQ(fakes.clipboard_writes, 1);
  EXPECT_TRUE(fakes.uploads.empty());
}

TEST(FinishTest, SavedAndCancelWriteNoClipboardAndOnlySavedRemembers) {
  for (const bool saved : {true, false}) {
    auto holder = running_session();
    Fakes fakes;
    // A save carries its region and display, so it can be remembered like a copy. It brings no
    // picture, and last_capture stays empty after it.
    const SnipFinish kind = saved ? SnipFinish(SnipFinishSaved{"/tmp/x.png", "png", Rect{9, 9, 9, 9}, 1, 9, 9})
                                  : SnipFinish(SnipFinishCancel{});
    ASSERT_TRUE(snip_finish_with(*holder, kind, fakes.seams()));
    const SnipState& s = *holder->state;
    EXPECT_FALSE(s.active);
    EXPECT_EQ(fakes.clipboard_writes, 0);
    EXPECT_TRUE(fakes.uploads.empty());
    EXPECT_FALSE(s.last_capture);
    EXPECT_EQ(s.last_regions.count(1), saved ? 1u : 0u);
    EXPECT_EQ(history_urls(s, 1).size(), saved ? 1u : 0u);
    EXPECT_EQ(fakes.destroyed.size(), 4u);
  }
}

// A picture and a clipboard outcome of which at least one is bad, so that the first copy fails
// either while decoding or while writing.
struct BadCopyRow {
  const char* name;
  std::string url;
  Status clipboard;
};

class BadCopyTest : public ::testing::TestWithParam<BadCopyRow> {};

TEST_P(BadCopyTest, FailsAndLeavesTheSessionOpenForTheNextTry) {
  auto holder = running_session();
  Fakes fakes;
  fakes.clipboard_outcome = GetParam().clipboard;
  const Status first = snip_finish_with(*holder, copy_of(GetParam().url), fakes.seams());
  // A failed copy must undo nothing because it has changed nothing: session, windows, history and
  // labels are checked one by one, and the second try then runs as if it were the first.
  EXPECT_FALSE(first);
  EXPECT_TRUE(snip_session_active(*holder));
  EXPECT_TRUE(fakes.destroyed.empty());
  EXPECT_FALSE(holder->state->last_capture);
  EXPECT_TRUE(holder->state->history.empty());
  EXPECT_EQ(holder->state->overlay_labels.size(), 2u);
  // The user tries again with a good image and a working clipboard.
  fakes.clipboard_outcome = ok();
  EXPECT_TRUE(snip_finish_with(*holder, copy_of(tiny_png_url()), fakes.seams()));
  EXPECT_FALSE(snip_session_active(*holder));
  EXPECT_EQ(fakes.destroyed.size(), 4u);
}

INSTANTIATE_TEST_SUITE_P(Rows, BadCopyTest,
                         ::testing::Values(BadCopyRow{"no_png_prefix", "data:image/jpeg;base64,AAAA", ok()},
                                           BadCopyRow{"broken_base64", "data:image/png;base64,@@@@", ok()},
                                           BadCopyRow{"not_a_png", "data:image/png;base64,AAAA", ok()},
                                           BadCopyRow{"clipboard_refuses", tiny_png_url(),
                                                      fail("clipboard unavailable")}),
                         [](const auto& row) { return std::string(row.param.name); });

TEST(FinishTest, RacingFinishesActOnceAndNoCopyOutlivesTheSession) {
  // Which finish wins is up to the scheduler, so the race is run 20 times with fresh state to meet
  // different orders.
  for (int round = 0; round < 20; ++round) {
    auto holder = running_session();
    Fakes fakes;
    const SessionSeams seams = fakes.seams();
    constexpr int kThreads = 8;
    // Holds the threads back until all eight have started. Without it the first could end the
    // session before the last exists, and there would be no race.
    std::barrier start(kThreads);
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i) {
      threads.emplace_back([&, i] {
        start.arrive_and_wait();
        // Eight threads make three copies (0, 3, 6), three cancels (1, 4, 7) and two saves (2, 5).
        // Their results are ignored, since a finish may rightly be refused or come too late.
        if (i % 3 == 0) {
          (void)snip_finish_with(*holder, copy_of(tiny_png_url()), seams);
        } else if (i % 3 == 1) {
          (void)snip_finish_with(*holder, SnipFinishCancel{}, seams);
        } else {
          (void)snip_finish_with(*holder, SnipFinishSaved{"p", "png", Rect{}, 1, 1, 1}, seams);
        }
      });
    }
    for (auto& t : threads) t.join();
    EXPECT_FALSE(snip_session_active(*holder));
    // The exact list shows that the windows were destroyed once; a second finish acting would
    // repeat the labels.
    EXPECT_EQ(fakes.destroyed, (std::vector<std::string>{"overlay-1", "overlay-2", "scroll-hud", "scroll-shade"}));
    // One image if a copy or a save won, none if a cancel did; two would mean that the session was
    // remembered twice.
    EXPECT_LE(history_urls(*holder->state, 1).size(), 1u);
  }
}

TEST(FinishTest, CancelDuringACopyWaitsForItsOutcome) {
  for (const bool copy_works : {true, false}) {
    auto holder = running_session();
    Fakes fakes;
    if (!copy_works) fakes.clipboard_outcome = fail("no clipboard");
    const SessionSeams seams = fakes.seams();
    // The watchdog's cancel arrives while the copy writes the clipboard outside the lock.
    fakes.during_clipboard = [&] { EXPECT_TRUE(snip_finish_with(*holder, SnipFinishCancel{}, seams)); };
    const Status copied = snip_finish_with(*holder, copy_of(tiny_png_url()), seams);
    EXPECT_EQ(copied.has_value(), copy_works);
    // The session ends even when the clipboard refused. Without the waiting cancel, a failed copy
    // would leave it open, as BadCopyTest shows.
    EXPECT_FALSE(snip_session_active(*holder));
    EXPECT_EQ(fakes.destroyed.size(), 4u);
    // Only a copy that reached the clipboard is remembered.
    EXPECT_EQ(holder->state->last_capture.has_value(), copy_works);
  }
}

TEST(FinishTest, OnlyTheFirstFinishActsWhenACopyAndASaveMeet) {
  // A save asked for while a copy writes the clipboard is refused; the copy ends the session alone.
  {
    auto holder = running_session();
    Fakes fakes;
    const SessionSeams seams = fakes.seams();
    // Asked from inside the clipboard write, the moment at which the copy has claimed the session
    // but not ended it.
    fakes.during_clipboard = [&] { EXPECT_FALSE(snip_try_begin_save(*holder)); };
    EXPECT_TRUE(snip_finish_with(*holder, copy_of(tiny_png_url()), seams));
    EXPECT_FALSE(snip_session_active(*holder));
    EXPECT_EQ(fakes.clipboard_writes, 1);
  }
  // A copy asked for while a save is under way is refused and writes nothing; the save ends the session.
  {
    auto holder = running_session();
    Fakes fakes;
    fakes.settings.sync.enabled = true;
    // Claims the session for the save. From here until the save's finish the session stays active,
    // but a copy is turned away before it touches the clipboard or the queue.
    ASSERT_TRUE(snip_try_begin_save(*holder));
    EXPECT_FALSE(snip_finish_with(*holder, copy_of(tiny_png_url()), fakes.seams()));
    EXPECT_EQ(fakes.clipboard_writes, 0);
    EXPECT_TRUE(fakes.uploads.empty());
    EXPECT_TRUE(snip_session_active(*holder));
    EXPECT_TRUE(snip_finish_with(*holder, SnipFinishSaved{"p", "png", Rect{}, 1, 1, 1}, fakes.seams()));
    EXPECT_FALSE(snip_session_active(*holder));
  }
}

// An exception must not leave the session claimed by a copy that is gone, since later saves and
// cancels would then wait for it or be refused.
TEST(FinishTest, ACopyThatThrowsLetsGoOfItsMarkAndCarriesOutAWaitingCancel) {
  for (const bool cancel_waits : {false, true}) {
    auto holder = running_session();
    Fakes fakes;
    const SessionSeams seams = fakes.seams();
    fakes.during_clipboard = [&] {
      if (cancel_waits) {
        EXPECT_TRUE(snip_finish_with(*holder, SnipFinishCancel{}, seams));
      }
      throw std::runtime_error("clipboard owner vanished");
    };
    // The exception reaches the caller; the session clears its mark on the way and does not
    // swallow the error.
    EXPECT_THROW((void)snip_finish_with(*holder, copy_of(tiny_png_url()), seams), std::runtime_error);
    EXPECT_FALSE(holder->state->copy_in_progress);
    // With a cancel waiting, the session is ended even though the copy threw. Without one it stays
    // open for another try.
    EXPECT_EQ(snip_session_active(*holder), !cancel_waits);
    if (cancel_waits) continue;
    // The next copy and the next cancel act as they would have before.
    fakes.during_clipboard = nullptr;
    EXPECT_TRUE(snip_finish_with(*holder, copy_of(tiny_png_url()), seams));
    EXPECT_FALSE(snip_session_active(*holder));
    // One, not two: the hook threw before the first attempt was counted.
    EXPECT_EQ(fakes.clipboard_writes, 1);
  }
}

TEST(FinishTest, WithoutASessionNothingHappens) {
  auto holder = new_snip_state_holder();
  Fakes fakes;
  // The image cannot be decoded, yet the finish succeeds: without a session there is nothing to
  // do, and that is settled before the image matters.
  EXPECT_TRUE(snip_finish_with(*holder, copy_of("garbage"), fakes.seams()));
  EXPECT_TRUE(snip_finish_with(*holder, SnipFinishCancel{}, fakes.seams()));
  EXPECT_EQ(fakes.clipboard_writes, 0);
  EXPECT_TRUE(fakes.destroyed.empty());
}

// The focus-loss watcher.

struct BlurRow {
  const char* name;
  // One entry per overlay label, nullopt where no window was found for it.
  std::vector<std::optional<OverlayWindowState>> windows;
  BlurVerdict expected;
};

class BlurTest : public ::testing::TestWithParam<BlurRow> {};

// A focused window decides first. Failing that, a shown window or the absence of any window
// cancels. Waiting is left for windows that exist but are all hidden: hidden, missing, hidden
// gives Wait, while missing, missing gives Cancel.
TEST_P(BlurTest, DecidesFromFocusAndVisibility) { EXPECT_EQ(blur_verdict(GetParam().windows), GetParam().expected); }

// The first value is the focus, the second the visibility.
const OverlayWindowState kFocused{true, true};
const OverlayWindowState kShown{false, true};
const OverlayWindowState kHidden{false, false};

INSTANTIATE_TEST_SUITE_P(Rows, BlurTest,
                         ::testing::Values(BlurRow{"one_focused", {kShown, kFocused}, BlurVerdict::FocusBack},
                                           BlurRow{"focused_but_hidden_window_counts",
                                                   {OverlayWindowState{true, false}},
                                                   BlurVerdict::FocusBack},
                                           BlurRow{"shown_without_focus", {kHidden, kShown}, BlurVerdict::Cancel},
                                           BlurRow{
                                               "no_window_found", {std::nullopt, std::nullopt}, BlurVerdict::Cancel},
                                           BlurRow{"no_labels", {}, BlurVerdict::Cancel},
                                           BlurRow{"all_hidden", {kHidden, std::nullopt, kHidden}, BlurVerdict::Wait}),
                         [](const auto& row) { return std::string(row.param.name); });

TEST(BlurWatcherTest, CancelsOnlyWhenNothingLegitimatelyHoldsTheFocus) {
  struct Case {
    bool dialog_open;
    bool scroll_active;
    OverlayWindowState window;
    bool cancelled;
    // Stands last with a default, so the other rows can leave it out.
    bool own_dialog = false;  // the session's print or colour dialog holds the focus
  };
  // Just the first row cancels. Each of the others starts from the same session and changes one
  // thing that justifies the lost focus, or that makes the watcher wait.
  for (const Case c : {Case{false, false, kShown, true}, Case{true, false, kShown, false},
                       Case{false, true, kShown, false}, Case{false, false, kFocused, false},
                       Case{false, false, kHidden, false}, Case{false, false, kShown, false, true}}) {
    auto holder = running_session();
    holder->state->dialog_open = c.dialog_open;
    holder->state->scroll_active = c.scroll_active;
    Fakes fakes;
    fakes.dialog_shown = c.own_dialog;
    // overlay-2 has no entry, so it counts as not found; the verdict hangs on overlay-1 alone.
    fakes.windows["overlay-1"] = c.window;
    watch_overlay_blur_with(*holder, 0ms, fakes.seams());
    EXPECT_EQ(!snip_session_active(*holder), c.cancelled);
  }
}

// Only another program holding the keyboard cancels: one of the program's own windows gives it back to the
// overlay (the one under the pointer when shown), and the X server's word that an overlay has it stands.
TEST(BlurWatcherTest, TheProgramsOwnWindowsGiveTheKeyboardBackInsteadOfCancelling) {
  using Kind = desktop::KeyboardHolder::Kind;
  // The overlay under the pointer, the state of the second overlay and the keyboard's holder
  // together decide whom the watcher gives the keyboard to, if to anyone.
  struct Case {
    const char* name;
    desktop::KeyboardHolder keyboard;
    // The overlay the keyboard should go to. If its window is hidden, a shown one takes its place,
    // as in the pin row: overlay-2 is wanted but hidden, so overlay-1 is asked for.
    std::string pointer_overlay;
    OverlayWindowState second;  // overlay-2; overlay-1 is shown without the focus
    bool window_manager_gives_focus;
    bool cancelled;
    std::vector<std::string> taken;
  };
  // The watcher asks ten times while the window manager keeps the focus elsewhere, then stops
  // asking and leaves the session running.
  const std::vector<std::string> ten_times(10, "overlay-1");
  for (const Case& c : {
           Case{"another_program", {}, "overlay-1", kShown, true, true, {}},
           Case{"settings", {Kind::Window, "settings"}, "overlay-2", kShown, true, false, {"overlay-2"}},
           Case{"pin_under_a_hidden_pointer_overlay",
                {Kind::Window, "pin-host"},
                "overlay-2",
                kHidden,
                true,
                false,
                {"overlay-1"}},
           Case{"settings_kept_by_the_window_manager",
                {Kind::Window, "settings"},
                "overlay-1",
                kShown,
                false,
                false,
                ten_times},
           Case{"an_overlay_by_the_servers_account", {Kind::Window, "overlay-2"}, "overlay-1", kShown, true, false, {}},
           Case{"a_dialog_of_the_programs_own", {Kind::Other, ""}, "overlay-1", kShown, true, false, {}},
       }) {
    SCOPED_TRACE(c.name);
    auto holder = running_session();
    Fakes fakes;
    fakes.windows["overlay-1"] = kShown;
    fakes.windows["overlay-2"] = c.second;
    fakes.keyboard = c.keyboard;
    fakes.window_manager_gives_focus = c.window_manager_gives_focus;
    // Set apart from the holder and the fakes, so the value outlasts each row. Every row sets it
    // anew, and it is cleared after the loop for the tests that follow.
    set_keyboard_overlay(c.pointer_overlay);
    watch_overlay_blur_with(*holder, 0ms, fakes.seams());
    EXPECT_EQ(!snip_session_active(*holder), c.cancelled);
    // An empty list matters as much as a filled one: when an overlay or one of the program's
    // dialogs already has the keyboard, nothing may be taken from it.
    EXPECT_EQ(fakes.keyboard_taken, c.taken);
  }
  set_keyboard_overlay("");
}

// Timeouts, placement, reveals.

TEST(PlacementTest, TestModeBesideTheDisplayOtherwiseCoveringIt) {
  // The right edge is 1920 + 2560 = 4480, and the window starts 100 beyond it, at 4580. In test
  // mode its size is a fixed 640 by 480 and the scale of 2.0 is not applied.
  EXPECT_EQ(overlay_placement(Rect{1920, 0, 2560, 1440}, 2.0, true), (OverlayPlacement{4580, 40, 640, 480}));
  EXPECT_EQ(overlay_placement(Rect{1920, 0, 2560, 1440}, 2.0, false), (OverlayPlacement{960, 0, 1280, 720}));
  // Halves round away from zero: 3 / 2 = 1.5 becomes 2, 5 / 2 = 2.5 becomes 3, and a height of 1 /
  // 2 = 0.5 becomes 1, so a tiny display does not get a window without height.
  EXPECT_EQ(overlay_placement(Rect{3, 5, 3, 1}, 2.0, false), (OverlayPlacement{2, 3, 2, 1}));
  // A scale that cannot be divided by in a meaningful way is treated as 1, and the bounds come out
  // unchanged.
  for (const double bad : {0.0, -1.0, std::nan(""), std::numeric_limits<double>::infinity()}) {
    EXPECT_EQ(overlay_placement(Rect{10, 20, 300, 200}, bad, false), (OverlayPlacement{10, 20, 300, 200}));
  }
}

TEST(PendingRevealsTest, EachRegistrationRevealsOnceAndANewerDeadlineWins) {
  PendingReveals reveals;
  // Read once and passed in, so the deadlines are tested with exact times and without waiting.
  const auto now = PendingReveals::Clock::now();
  reveals.put("overlay-1", now);
  EXPECT_TRUE(reveals.contains("overlay-1"));  // its backdrop may show meanwhile
  EXPECT_TRUE(reveals.take("overlay-1"));
  EXPECT_FALSE(reveals.contains("overlay-1"));          // a backdrop finished later shows nothing any more
  EXPECT_FALSE(reveals.take_if_due("overlay-1", now));  // the ready path revealed it first
  reveals.put("overlay-2", now + 10s);                  // a later session registered the label anew
  // Asking too early must leave the registration in place, or the next line would find nothing to
  // reveal. This is also how an old timer fails to reveal a newer session's window.
  EXPECT_FALSE(reveals.take_if_due("overlay-2", now));
  EXPECT_TRUE(reveals.take_if_due("overlay-2", now + 10s));
  EXPECT_FALSE(reveals.take("overlay-2"));
}

}  // namespace
}  // namespace varnel

namespace varnel {
namespace {

// Frozen pixels to the page: BGRX as read becomes opaque RGBA, the same whether one thread or several convert.
TEST(FrozenPixelsTest, BgrxBecomesOpaqueRgbaAtEverySize) {
  // One and three pixels are too few to share out; the last size is 3145733 pixels, whose odd
  // remainder of 5 catches rows lost when the picture is divided among threads.
  for (const std::size_t count : {std::size_t{1}, std::size_t{3}, std::size_t{(1 << 20) * 3 + 5}}) {
    std::vector<std::uint8_t> bgrx(count * 4);
    // The bytes run through all 256 values and include the unused fourth one, so swapped channels
    // or a copied fourth byte show up.
    for (std::size_t i = 0; i < bgrx.size(); ++i) bgrx[i] = static_cast<std::uint8_t>(i * 7 + 3);
    std::vector<std::uint8_t> rgba(count * 4, 0);
    // One pixel a row: the rows are cut into stripes for several threads, as a frame's are.
    bgrx_to_rgba(PixelView{bgrx.data(), 1, static_cast<int>(count), 4, PixelLayout::Bgrx}, rgba.data(), 4);
    for (std::size_t p = 0; p < count; ++p) {
      const std::uint8_t* in = &bgrx[p * 4];
      const std::uint8_t* out = &rgba[p * 4];
      ASSERT_EQ((std::array<std::uint8_t, 4>{out[0], out[1], out[2], out[3]}),
                (std::array<std::uint8_t, 4>{in[2], in[1], in[0], 255}))
          << "pixel " << p << " of " << count;
    }
  }
}

// The session writes the page's pixels ahead; a request that comes first waits for them (or writes them itself).
TEST(FrozenPixelsTest, SharedMemoryIsWrittenOnceSealedAndWaitedFor) {
  constexpr std::size_t kWidth = 700, kHeight = 300;
  auto bgrx = std::make_shared<std::vector<std::uint8_t>>(kWidth * kHeight * 4);
  for (std::size_t i = 0; i < bgrx->size(); ++i) (*bgrx)[i] = static_cast<std::uint8_t>(i * 13 + 1);
  // Once with the session writing while the requests wait, and once with nobody writing, where a
  // request has to do the work itself or wait forever.
  for (const bool written_first : {true, false}) {
    auto rgba = std::make_shared<FrozenRgba>(bgrx, kWidth, kHeight);
    std::array<int, 3> fds{};
    {
      // The threads are joined at the end of this block, so all three descriptors are filled in
      // before they are compared.
      std::vector<std::jthread> waiters;
      for (int& fd : fds) waiters.emplace_back([&fd, rgba] { fd = rgba->wait_fd(); });
      if (written_first) rgba->write();
    }
    ASSERT_GE(fds[0], 0);
    // The same descriptor for every caller means one shared memory, not a copy for each request.
    EXPECT_EQ(fds[1], fds[0]);
    EXPECT_EQ(fds[2], fds[0]);
    rgba->write();  // once only
    EXPECT_EQ(rgba->wait_fd(), fds[0]);
    EXPECT_EQ(rgba->size(), kWidth * kHeight * 4);
    // One byte longer than needed, so the read would return more than size() if the memory were
    // larger than announced.
    std::vector<std::uint8_t> read(rgba->size() + 1);
    EXPECT_EQ(::pread(fds[0], read.data(), read.size(), 0), static_cast<ssize_t>(rgba->size()));
    for (std::size_t p = 0; p < kWidth * kHeight; ++p) {
      const std::uint8_t* in = &(*bgrx)[p * 4];
      ASSERT_EQ((std::array<std::uint8_t, 4>{read[p * 4], read[p * 4 + 1], read[p * 4 + 2], read[p * 4 + 3]}),
                (std::array<std::uint8_t, 4>{in[2], in[1], in[0], 255}))
          << "pixel " << p;
    }
    // Nobody can change what the page is handed.
    EXPECT_NE(::pwrite(fds[0], "x", 1, 0), 1);
  }
  // Pixels short of the size give no memory rather than a read past their end.
  FrozenRgba short_rgba(std::make_shared<std::vector<std::uint8_t>>(10), 4, 4);
  EXPECT_EQ(short_rgba.wait_fd(), -1);
}

}  // namespace
}  // namespace varnel
