/*
 * Runs the save of a snip from the page's request to the file on disk, in a temporary folder.
 * save_snip_image_with claims the session, picks a path from the settings, the dialog or a forced
 * folder, writes the image, queues it and reports it to the session. FakeSession records those
 * steps, and SaveSeams supplies a fixed clock, the home folder and the dialog's answer. The last
 * two tests call write_new_file directly to see what an interrupted write leaves behind.
 */
#include "src/snip/snip_save.h"

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>

#include <atomic>
#include <mutex>
#include <thread>

#include "src/image/output.h"
#include "src/capture/image_file.h"
#include "tests/support/temp_dir.h"
#include "tests/unit/snip/snip_test_images.h"

namespace varnel {
namespace {

// The command's road: the request's data URL decoded in the adapter (one that does not decode becomes no pixels),
// then the save of the image value.
SaveOutcome save_url(SaveSession& session, const SaveImageRequest& request, const SaveSeams& seams) {
  // A request without a data URL is treated like one with an empty URL.
  Result<Image> image = decode_png_data_url_image(request.png_data_url.value_or(""));
  return save_snip_image_with(session, request, image ? *image : Image{}, seams);
}

using test_support::data_url_of;
using test_support::names_in;
using test_support::solid_image;
using test_support::TempDir;
using test_support::write_text;

// A session that counts what the save does to it.
class FakeSession final : public SaveSession {
 public:
  bool active = true;
  std::atomic<bool> saving = false;
  std::vector<SnipFinishSaved> finished;
  int ends = 0;

  // True hands the caller the saving mark, which it must give back through end_save; after false
  // it owes nothing.
  bool begin_save() override {
    if (!active || saving) return false;
    saving = true;
    return true;
  }
  std::optional<std::vector<std::string>> overlay_labels() override {
    if (!active) return std::nullopt;
    return std::vector<std::string>{"overlay-7"};
  }
  void end_save() override {
    saving = false;
    ++ends;
  }
  // A successful save closes the session, which is why tests that save again set `active` back to
  // true in between.
  void finish_saved(SnipFinishSaved saved) override {
    active = false;
    finished.push_back(std::move(saved));
  }
};

class SnipSave : public testing::Test {
 protected:
  // Must stay above `env`: members are initialised in declaration order, and HOME is taken from
  // this folder's path.
  TempDir dir{"varnel-save"};
  paths::MapEnvironment env{{"HOME", dir.path().string()}};
  FakeSession session;
  std::mutex queued_mutex;  // the racing test enqueues from several threads, as the real queue allows
  std::vector<std::string> queued;
  std::vector<SaveDialogRequest> asked;
  // Empty stands for a dialog the user cancelled.
  std::optional<std::string> dialog_answer;

  // The seams hold pointers into the test object, so they are valid only while it lives. Tests
  // change the returned copy to set the output options or the forced folder.
  SaveSeams seams() {
    SaveSeams p;
    p.env = &env;
    // A fixed time makes the file names predictable, and two saves in a row always fall in the
    // same second.
    p.now = LocalTime{2025, 3, 4, 7, 8, 9};
    p.ask_path = [this](const SaveDialogRequest& request) {
      asked.push_back(request);
      return dialog_answer;
    };
    // Only the name is kept, which is enough to check what was queued and in which order.
    p.enqueue = [this](const std::string& name, std::vector<std::uint8_t>) {
      const std::lock_guard lock(queued_mutex);
      queued.push_back(name);
    };
    return p;
  }

  // The rectangle has the same size as the image, so the width and height a test expects follow
  // from `w` and `h`.
  SaveImageRequest request(std::string mode, std::uint32_t w = 6, std::uint32_t h = 4) {
    return SaveImageRequest{data_url_of(solid_image(w, h, 10, 20, 30)), Rect{1, 2, w, h}, 7, std::move(mode)};
  }
};

// Both saves expand $HHmmss$ to 070809. The second finds the name taken and moves on to "-1", and
// the answer, the queue and the session must all carry that final name, not the one first
// proposed.
TEST_F(SnipSave, QuickSaveTwiceInOneSecondKeepsBothFiles) {
  auto p = seams();
  p.output.quick_save_path = (dir.path() / "shots" / "s-$HHmmss$").string();
  const SaveOutcome first = save_url(session, request("quick"), p);
  session.active = true;
  const SaveOutcome second = save_url(session, request("quick"), p);

  ASSERT_TRUE(first.saved && second.saved);
  EXPECT_EQ(first.path, (dir.path() / "shots" / "s-070809.png").string());
  EXPECT_EQ(second.path, (dir.path() / "shots" / "s-070809-1.png").string());
  EXPECT_EQ(names_in(dir.path() / "shots"), (std::vector<std::string>{"s-070809-1.png", "s-070809.png"}));
  EXPECT_EQ(queued, (std::vector<std::string>{"s-070809.png", "s-070809-1.png"}));
  ASSERT_EQ(session.finished.size(), 2u);
  EXPECT_EQ(session.finished[1].path, second.path);
  EXPECT_EQ(session.finished[1].rect, (Rect{1, 2, 6, 4}));
  EXPECT_EQ(session.finished[1].display_id, 7u);
  // One end_save for each save: success gives the mark back just as failure does.
  EXPECT_EQ(session.ends, 2);
  EXPECT_EQ(save_outcome_json(second).dump(),
            R"({"saved":true,"path":")" + second.path + R"(","format":"png","width":6,"height":4})");
}

// Looking for a free name and then writing to it would let two threads settle on the same file.
// Claiming the name has to be one step.
TEST_F(SnipSave, QuickSavesRacingForOneNameEachGetTheirOwnFile) {
  auto p = seams();
  p.output.quick_save_path = (dir.path() / "race.png").string();
  const auto url = *request("quick").png_data_url;
  constexpr int kWriters = 8;
  std::vector<std::thread> writers;
  std::atomic<int> saved = 0;
  for (int i = 0; i < kWriters; ++i) {
    writers.emplace_back([&] {
      // Each thread has its own session, since a shared one would refuse a second save while the
      // first is running and the race for the name would not happen.
      FakeSession own;
      if (save_url(own, SaveImageRequest{url, {}, 1, "quick"}, p).saved) ++saved;
    });
  }
  for (auto& t : writers) t.join();
  EXPECT_EQ(saved, kWriters);
  // Two saves that overwrote each other would both report success, so the number of files is what
  // shows a lost image.
  EXPECT_EQ(names_in(dir.path()).size(), static_cast<std::size_t>(kWriters));
}

// "~" is expanded from the HOME of the test environment, "|" in the file name becomes "_", and the
// extension selects JPEG whatever its case while keeping its spelling.
TEST_F(SnipSave, JpegByExtensionAndEmptySettingGoesToTheDesktop) {
  auto p = seams();
  p.output.quick_save_path = "~/out/a|b.JPG";
  const SaveOutcome jpeg = save_url(session, request("quick"), p);
  ASSERT_TRUE(jpeg.saved);
  EXPECT_EQ(jpeg.path, (dir.path() / "out" / "a_b.JPG").string());
  EXPECT_EQ(jpeg.format, "jpeg");
  // The start of the file is read as well, since the reported format alone would not show which
  // encoder wrote it.
  const std::string bytes = test_support::read_text(jpeg.path);
  ASSERT_GE(bytes.size(), 3u);
  EXPECT_EQ(bytes.substr(0, 3), "\xFF\xD8\xFF");

  session.active = true;
  p.output.quick_save_path.clear();
  const SaveOutcome desktop = save_url(session, request("quick"), p);
  EXPECT_EQ(desktop.path, (dir.path() / "Desktop" / "Screenshot-20250304-070809.png").string());
  const auto decoded = decode_png(test_support::read_text(desktop.path));
  ASSERT_TRUE(decoded);
  // PNG is lossless, so the pixels must come back exactly.
  EXPECT_EQ(*decoded, solid_image(6, 4, 10, 20, 30));
}

TEST_F(SnipSave, AChosenFolderTakesEverySaveWithTheProposedName) {
  auto p = seams();
  p.save_folder = "";  // test mode without a folder: every save refused
  EXPECT_FALSE(save_url(session, request("quick"), p).saved);
  EXPECT_TRUE(session.finished.empty());

  // The trailing slash must not show up doubled in the paths expected below.
  p.save_folder = (dir.path() / "e2e").string() + "/";
  const SaveOutcome quick = save_url(session, request("quick"), p);
  session.active = true;
  const SaveOutcome dialog = save_url(session, request("dialog"), p);
  session.active = true;
  const SaveOutcome again = save_url(session, request("dialog"), p);
  EXPECT_EQ(quick.path, (dir.path() / "e2e" / "quick-Screenshot-20250304-070809.png").string());
  EXPECT_EQ(dialog.path, (dir.path() / "e2e" / "dialog-Screenshot-20250304-070809.png").string());
  EXPECT_EQ(again.path, (dir.path() / "e2e" / "dialog-Screenshot-20250304-070809-1.png").string());
  // Even the "dialog" mode asks nothing when a folder is forced; the mode only chooses the prefix
  // of the name.
  EXPECT_TRUE(asked.empty());
}

// "/" and ":" from the template become "_", so a template cannot add a folder to the proposed
// name. The path picked in the dialog is used as it is: the old file is replaced and gets no "-1",
// and the extension .bmp falls back to PNG data under the chosen name.
TEST_F(SnipSave, DialogProposesTheNameAndReplacesWhatTheUserConfirmed) {
  auto p = seams();
  p.output.naming_template = "a/b:{timestamp}";
  std::filesystem::create_directories(dir.path() / "Desktop");
  const auto chosen = dir.path() / "shot.bmp";
  test_support::write_text(chosen, "old");
  dialog_answer = chosen.string();

  const SaveOutcome outcome = save_url(session, request("dialog"), p);
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_EQ(asked[0].file_name, "a_b_20250304-070809.png");
  EXPECT_EQ(asked[0].parent_labels, (std::vector<std::string>{"overlay-7"}));
  EXPECT_EQ(asked[0].start_folder, (dir.path() / "Desktop").string());
  ASSERT_TRUE(outcome.saved);
  EXPECT_EQ(outcome.path, chosen.string());
  EXPECT_EQ(outcome.format, "png");
  EXPECT_TRUE(decode_png(test_support::read_text(chosen)));
  // The exact listing also rules out a temporary file left next to the replaced one.
  EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{"Desktop", "shot.bmp"}));
}

// A cancelled dialog, an undecodable image and a folder that cannot be created each claim the
// session and give it back, hence three ends. None may call finish_saved, so the user can try
// again.
TEST_F(SnipSave, FailuresAnswerNotSavedAndLeaveTheSessionOpen) {
  auto p = seams();
  dialog_answer.reset();
  EXPECT_FALSE(save_url(session, request("dialog"), p).saved);  // cancelled

  SaveImageRequest bad = request("quick");
  bad.png_data_url = "data:image/jpeg;base64,AAAA";
  EXPECT_FALSE(save_url(session, bad, p).saved);

  p.output.quick_save_path = "/proc/varnel-no-such-place/x.png";
  EXPECT_FALSE(save_url(session, request("quick"), p).saved);

  EXPECT_TRUE(session.active);
  EXPECT_TRUE(session.finished.empty());
  EXPECT_EQ(session.ends, 3);
  EXPECT_FALSE(session.saving);
  EXPECT_EQ(save_outcome_json({}).dump(), R"({"saved":false})");
}

TEST_F(SnipSave, NoSessionOrASaveAlreadyRunningAnswersAtOnce) {
  auto p = seams();
  session.saving = true;
  EXPECT_FALSE(save_url(session, request("quick"), p).saved);
  // A refused begin_save must not be followed by end_save, which would clear the mark of the save
  // that holds it.
  EXPECT_EQ(session.ends, 0);  // the running save keeps its mark
  EXPECT_TRUE(session.saving);

  session.saving = false;
  session.active = false;
  EXPECT_FALSE(save_url(session, request("quick"), p).saved);
  EXPECT_TRUE(names_in(dir.path()).empty());
}

TEST_F(SnipSave, WriteNewFileLeavesNothingBehindOnFailure) {
  // Failures that hold for root as for anyone: a folder that is a regular file, and a write cut short by the
  // process's file-size limit after the file was created.
  const auto blocker = dir.path() / "blocker";
  write_text(blocker, "x");
  // A path below a regular file cannot be opened, whatever the user's rights.
  EXPECT_FALSE(write_new_file(blocker / "x.png", "bytes"));
  EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"blocker"});

  const auto folder = dir.path() / "full";
  std::filesystem::create_directories(folder);
  rlimit saved{};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
  const auto old_handler = std::signal(SIGXFSZ, SIG_IGN);  // the write fails with EFBIG instead
  // Only the soft limit is lowered. Without privileges a lowered hard limit could not be raised
  // again for the rest of the test process.
  rlimit small = saved;
  small.rlim_cur = 2;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  const auto written = write_new_file(folder / "x.png", "bytes");
  ::setrlimit(RLIMIT_FSIZE, &saved);
  // Limit and handler are restored before the next ASSERT, which would leave the function on
  // failure and pass both on to later tests.
  std::signal(SIGXFSZ, old_handler);
  ASSERT_FALSE(written);
  EXPECT_NE(written.error().find("x.png"), std::string::npos) << written.error();
  EXPECT_TRUE(names_in(folder).empty());
}

// A save that ends half way (here a file-size limit with its default signal, which ends a process as a crash
// would) leaves no cut image under the name: the bytes go to a temporary that takes the name only when whole.
TEST_F(SnipSave, ASaveEndedHalfWayLeavesNoCutImageUnderTheName) {
  const auto folder = dir.path() / "shots";
  std::filesystem::create_directories(folder);
  // The write runs in a child process because the signal ends whoever makes it.
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // A child inherits ignored signals, and with SIGXFSZ ignored the write would merely fail and
    // the save could still clean up.
    std::signal(SIGXFSZ, SIG_DFL);
    // 100000 bytes against a limit of 4096 stop the write part way. The hard limit may drop too,
    // as it applies to the child alone.
    const rlimit small{4096, 4096};
    ::setrlimit(RLIMIT_FSIZE, &small);
    (void)write_new_file(folder / "x.png", std::string(100000, 'p'));
    ::_exit(0);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_FALSE(std::filesystem::exists(folder / "x.png"));
  // The killed process had no chance to remove its temporary, so a leftover is allowed as long as
  // its name starts with a dot.
  for (const auto& name : names_in(folder)) EXPECT_EQ(name.front(), '.') << "visible leftover " << name;
}

}  // namespace
}  // namespace varnel
