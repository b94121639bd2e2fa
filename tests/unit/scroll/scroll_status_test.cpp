/*
 * Pins the JSON form of the scroll status by comparing whole dumps, so key order counts as well as
 * values.
 */
#include "src/scroll/scroll_services.h"

#include <gtest/gtest.h>

namespace {

// Needs a process in which no capture has run. An absent last step drops its key, while an absent
// reason or error is written as null.
TEST(ScrollStatus, IdleBeforeAnyCaptureHasNoLastStep) {
  EXPECT_EQ(varnel::snip_scroll_status().dump(),
            R"({"phase":"idle","frames":0,"width":0,"height":0,"ready":false,"reason":null,"error":null})");
}

TEST(ScrollStatus, LastStepSitsBetweenReadyAndReason) {
  varnel::ScrollStatusView status;
  status.phase = "done";
  status.frames = 12;
  status.width = 800;
  status.height = 9000;
  status.last_step = varnel::ScrollLastStep{"max_length", 0, 12, 9000};
  status.reason = "max-length";
  EXPECT_EQ(varnel::scroll_status_json(status).dump(),
            R"({"phase":"done","frames":12,"width":800,"height":9000,"ready":false,)"
            R"("lastStep":{"kind":"max_length","dy":0,"frames":12,"height":9000},"reason":"max-length","error":null})");
}

// A negative dy must come through with its sign.
TEST(ScrollStatus, ProgressStepCarriesItsSignedMovement) {
  varnel::ScrollStatusView status;
  status.phase = "capturing";
  status.ready = true;
  status.last_step = varnel::ScrollLastStep{"progress", -40, 3, 1400};
  EXPECT_EQ(varnel::scroll_status_json(status)["lastStep"].dump(),
            R"({"kind":"progress","dy":-40,"frames":3,"height":1400})");
}

}  // namespace
