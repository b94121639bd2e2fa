/*
 * Pins the JSON text that pages receive for frozen screens, sync passes, sync status and sync
 * history. Each of those tests fills a plain struct and passes it through its own JSON function;
 * where the whole text is compared, a renamed, reordered, dropped or added member fails the test.
 * The last two tests turn to the text writer itself and what it does with invalid and non-ASCII
 * text.
 */
#include "src/base/answer_json.h"
#include "src/snip/frozen_json.h"
#include "src/sync/sync_answers.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace varnel {
namespace {

// Takes the result without checking it, so it suits values that must be writable; the test for
// invalid text calls answer_text itself.
std::string text_of(const nlohmann::ordered_json& value) { return *answer_text(value); }

TEST(FrozenScreenAnswerTest, WritesEveryMemberInOrder) {
  FrozenScreen screen;
  screen.display_id = -1;
  screen.bounds = Rect{0, 0, 1920, 1080};
  // A whole number held as a double keeps its fraction in the text: 2.0 and not 2.
  screen.scale_factor = 2.0;
  screen.physical_width = 3840;
  screen.physical_height = 2160;
  screen.png = std::make_shared<FrozenPng>("data:image/png;base64,AA==");
  screen.language = "zh-CN";
  // The rectangle and the cursor share the numbers 1 to 6 without a repeat, so a swapped member
  // shows in the text.
  screen.window_rects = {Rect{1, 2, 3, 4}};
  screen.history_images = {"h1"};
  screen.cursor = FrozenScreen::Cursor{5, 6};
  screen.ocr_enabled = true;
  screen.frame_shot = false;
  screen.frame_shot_frame = "macbook";
  EXPECT_EQ(text_of(frozen_screen_json(screen)),
            R"({"displayId":-1,"bounds":{"x":0,"y":0,"width":1920,"height":1080},"scaleFactor":2.0,)"
            R"("physical":{"width":3840,"height":2160},"pngDataUrl":"data:image/png;base64,AA==","language":"zh-CN",)"
            R"("windowRects":[{"x":1,"y":2,"width":3,"height":4}],"lastRegion":null,"historyImages":["h1"],)"
            R"("cursor":{"x":5,"y":6},"ocrEnabled":true,"frameShot":false,"frameShotFrame":"macbook"})");
}

TEST(FrozenScreenAnswerTest, WritesFractionsShortestAndNonFiniteAsNull) {
  FrozenScreen screen;
  screen.scale_factor = 1.25;
  screen.last_region = Rect{-3, 4, 5, 6};
  std::string text = text_of(frozen_screen_json(screen));
  EXPECT_NE(text.find(R"("scaleFactor":1.25,)"), std::string::npos) << text;
  EXPECT_NE(text.find(R"("lastRegion":{"x":-3,"y":4,"width":5,"height":6})"), std::string::npos) << text;
  // An empty list is written as [] and an unset cursor as null, so the page finds the member
  // either way.
  EXPECT_NE(text.find(R"("windowRects":[],)"), std::string::npos) << text;
  EXPECT_NE(text.find(R"("cursor":null,)"), std::string::npos) << text;
  // JSON has no NaN, so null stands in and the text still parses.
  screen.scale_factor = std::numeric_limits<double>::quiet_NaN();
  text = text_of(frozen_screen_json(screen));
  EXPECT_NE(text.find(R"("scaleFactor":null,)"), std::string::npos) << text;
}

TEST(PassSummaryAnswerTest, LeavesOutAMissingError) {
  PassSummary summary{3, 1, 0, std::nullopt, "2025-03-01T09:15:02+08:00"};
  EXPECT_EQ(text_of(pass_summary_json(summary)),
            R"({"uploaded":3,"skipped":1,"failed":0,"finishedAt":"2025-03-01T09:15:02+08:00"})");
  // The quotation marks show that error text is escaped.
  summary.error = "sync_network: \"boom\"";
  EXPECT_EQ(text_of(pass_summary_json(summary)),
            R"({"uploaded":3,"skipped":1,"failed":0,"error":"sync_network: \"boom\"",)"
            R"("finishedAt":"2025-03-01T09:15:02+08:00"})");
}

// One status is changed step by step, so each expected text also holds what earlier steps left:
// the password flag set for the syncing phase is still there in the idle ones.
TEST(SyncStatusAnswerTest, WritesEachPhase) {
  SyncStatus status;
  status.config.enabled = true;
  status.config.server_url = "https://dav.example/";
  status.config.username = "ana";
  status.config.remote_dir = "Varnel";
  status.phase = SyncPhaseDisabled{};
  const std::string config =
      R"("config":{"enabled":true,"serverUrl":"https://dav.example/","username":"ana","remoteDir":"Varnel"})";
  // An unset `last` is left out altogether, while storeError and setAside are written as null.
  EXPECT_EQ(text_of(sync_status_json(status)),
            R"({"phase":{"phase":"disabled"},)" + config +
                R"(,"hasPassword":false,"failedPending":0,"unstored":0,"storeError":null,"setAside":null})");
  status.phase = SyncPhaseNotConfigured{};
  EXPECT_EQ(text_of(sync_status_json(status)),
            R"({"phase":{"phase":"notConfigured"},)" + config +
                R"(,"hasPassword":false,"failedPending":0,"unstored":0,"storeError":null,"setAside":null})");
  status.phase = SyncPhaseSyncing{4};
  status.has_password = true;
  status.failed_pending = 2;
  status.last = PassSummary{1, 2, 3, std::nullopt, "t"};
  // Here a missing error is written as null, whereas pass_summary_json above leaves the member
  // out. The pending count sits inside the phase object, and the other phases have none.
  EXPECT_EQ(text_of(sync_status_json(status)),
            R"({"phase":{"phase":"syncing","pending":4},"last":{"uploaded":1,"skipped":2,"failed":3,"error":null,)"
            R"("finishedAt":"t"},)" +
                config + R"(,"hasPassword":true,"failedPending":2,"unstored":0,"storeError":null,"setAside":null})");
  status.phase = SyncPhaseIdle{};
  status.failed_pending = 0;
  status.last->error = "e";
  EXPECT_EQ(text_of(sync_status_json(status)),
            R"({"phase":{"phase":"idle"},"last":{"uploaded":1,"skipped":2,"failed":3,"error":"e",)"
            R"("finishedAt":"t"},)" +
                config + R"(,"hasPassword":true,"failedPending":0,"unstored":0,"storeError":null,"setAside":null})");
  // Captures the outbox could not store: held in memory only, with the store error's code text.
  status.last.reset();
  status.unstored = 2;
  status.store_error = "sync_io: outbox write failed: No space left on device";
  EXPECT_EQ(text_of(sync_status_json(status)),
            R"({"phase":{"phase":"idle"},)" + config +
                R"(,"hasPassword":true,"failedPending":0,"unstored":2,)"
                R"("storeError":"sync_io: outbox write failed: No space left on device","setAside":null})");
  // What the outbox kept aside at start, with the folder the user finds it in.
  status.unstored = 0;
  status.store_error.reset();
  // The three values come out as blobs, index and folder, in that order.
  status.set_aside = kit::SyncEngine::SetAside{3, true, "/d/outbox"};
  EXPECT_EQ(text_of(sync_status_json(status)),
            R"({"phase":{"phase":"idle"},)" + config +
                R"(,"hasPassword":true,"failedPending":0,"unstored":0,"storeError":null,)"
                R"("setAside":{"blobs":3,"index":true,"folder":"/d/outbox"}})");
}

TEST(SyncHistoryAnswerTest, WritesRecordsInOrderAndEmptyAsArray) {
  // A default-made JSON value would print as null, so the empty history has to be made an array.
  EXPECT_EQ(text_of(sync_history_json({})), "[]");
  // The second size is 2^64 - 1, which a signed 64-bit number cannot hold and a double would
  // round. The first record has no error and so no such member, and t2 stays ahead of t1 as given.
  const std::vector<HistoryRecord> history{
      {"Varnel/2025-03-01/a.png", 1234, "ok", std::nullopt, 1, true, "t2"},
      {"Varnel/2025-03-01/b.png", 18446744073709551615ULL, "failed", "sync_auth_failed: 401", 3, false, "t1"}};
  EXPECT_EQ(text_of(sync_history_json(history)),
            R"([{"remotePath":"Varnel/2025-03-01/a.png","bytes":1234,"status":"ok","attempts":1,)"
            R"("finalOutcome":true,"finishedAt":"t2"},{"remotePath":"Varnel/2025-03-01/b.png",)"
            R"("bytes":18446744073709551615,"status":"failed","error":"sync_auth_failed: 401","attempts":3,)"
            R"("finalOutcome":false,"finishedAt":"t1"}])");
}

TEST(AnswerTextTest, InvalidUtf8IsTheWritersError) {
  nlohmann::ordered_json value;
  value["text"] = std::string("\xff\xfe");
  // The writer's failure comes back as an error value, and its message must still name the cause.
  const Result<std::string> text = answer_text(value);
  ASSERT_FALSE(text);
  EXPECT_NE(text.error().find("invalid UTF-8"), std::string::npos) << text.error();
}

TEST(AnswerTextTest, NonAsciiIsWrittenAsUtf8) {
  nlohmann::ordered_json value;
  value["language"] = "中文";
  EXPECT_EQ(*answer_text(value), "{\"language\":\"中文\"}");
}

}  // namespace
}  // namespace varnel
