#include "desktop/input_order.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <vector>

namespace {

using desktop::ButtonGroup;
using desktop::InputOrder;
using desktop::KeyStamp;
using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

const Clock::time_point t0{};

KeyStamp stamp(std::uint32_t time, bool press = true) { return KeyStamp{press, 36, time}; }

TEST(InputOrder, KeysGoAtOnceWhileThePageHasSeenEveryButton) {
  InputOrder<int> order(milliseconds(100));
  EXPECT_EQ(order.key(1, stamp(10), t0), 1);
  order.button_sent();
  EXPECT_TRUE(order.button_seen(t0).empty());
  EXPECT_EQ(order.key(2, stamp(11), t0), 2);
  EXPECT_EQ(order.held(), 0u);
  EXPECT_FALSE(order.deadline());
}

TEST(InputOrder, AKeyAfterADragWaitsForTheReleaseAndLaterKeysKeepTheirOrder) {
  InputOrder<int> order(milliseconds(2500));
  order.button_sent();                               // press
  order.button_sent();                               // release
  EXPECT_FALSE(order.key(1, stamp(20), t0));         // Enter down
  EXPECT_FALSE(order.key(2, stamp(21, false), t0));  // Enter up
  EXPECT_EQ(order.deadline(), t0 + milliseconds(2500));
  // The press, seen late: the release is still on its way, and the keys wait on from there.
  EXPECT_TRUE(order.button_seen(t0 + milliseconds(2000)).empty());
  EXPECT_EQ(order.deadline(), t0 + milliseconds(4500));
  EXPECT_TRUE(order.expire(t0 + milliseconds(3000)).empty());
  order.button_sent();                        // another click, after the keys, before the release was seen
  EXPECT_FALSE(order.key(3, stamp(22), t0));  // typed after that click: waits for it
  // The release: the keys typed before the later click go, ahead of it; the key after it waits on.
  EXPECT_EQ(order.button_seen(t0), (std::vector<int>{1, 2}));
  EXPECT_FALSE(order.key(4, stamp(23), t0));  // waits behind the key already waiting
  EXPECT_EQ(order.button_seen(t0), (std::vector<int>{3, 4}));
  EXPECT_EQ(order.outstanding(), 0);
  EXPECT_FALSE(order.deadline());
  EXPECT_EQ(order.key(5, stamp(24), t0), 5);
}

TEST(InputOrder, AKeyTheViewGivesBackUnhandledGoesThroughOnce) {
  InputOrder<int> order(milliseconds(100));
  EXPECT_EQ(order.key(1, stamp(30), t0), 1);  // went to the page
  order.button_sent();
  // The page left the key unhandled; the view hands the same event on to the window while a click is unseen.
  EXPECT_EQ(order.key(1, stamp(30), t0), 1);
  // A key with the same stamp again is a new one and waits.
  EXPECT_FALSE(order.key(5, stamp(30), t0));
  // A released key counts as gone through as well.
  EXPECT_EQ(order.button_seen(t0), (std::vector<int>{5}));
  order.button_sent();
  EXPECT_EQ(order.key(5, stamp(30), t0), 5);
}

TEST(InputOrder, APageThatNeverReportsCostsOneWaitAndTheCountStartsAfresh) {
  InputOrder<int> order(milliseconds(100));
  order.button_sent();
  EXPECT_FALSE(order.key(1, stamp(40), t0));
  EXPECT_FALSE(order.key(2, stamp(41), t0 + milliseconds(60)));
  EXPECT_EQ(order.deadline(), t0 + milliseconds(100));  // from the first key held
  EXPECT_TRUE(order.expire(t0 + milliseconds(99)).empty());
  EXPECT_EQ(order.expire(t0 + milliseconds(100)), (std::vector<int>{1, 2}));
  EXPECT_EQ(order.outstanding(), 0);
  EXPECT_EQ(order.key(3, stamp(42), t0 + milliseconds(101)), 3);
  // A late report of the lost button takes nothing below zero.
  EXPECT_TRUE(order.button_seen(t0).empty());
  EXPECT_EQ(order.outstanding(), 0);
}

TEST(InputOrder, KeysWaitOnForAPageStillAtWorkUpToTheBusyPatience) {
  InputOrder<int> order(milliseconds(5000), milliseconds(60000));
  order.button_sent();  // press
  order.button_sent();  // release
  EXPECT_FALSE(order.key(1, stamp(40), t0 + milliseconds(100)));
  // The page owes its answers: the report is still to come, and the keys wait past the patience.
  EXPECT_TRUE(order.expire(t0 + milliseconds(5100), true).empty());
  EXPECT_EQ(order.deadline(), t0 + milliseconds(10100));
  EXPECT_TRUE(order.expire(t0 + milliseconds(10100), true).empty());
  // It gets to the drag at last: the keys go behind it.
  EXPECT_TRUE(order.button_seen(t0 + milliseconds(11000)).empty());
  EXPECT_EQ(order.button_seen(t0 + milliseconds(11000)), (std::vector<int>{1}));

  // A page that works for ever without reporting holds them no longer than the busy patience.
  order.button_sent();
  EXPECT_FALSE(order.key(2, stamp(41), t0 + milliseconds(20000)));
  EXPECT_TRUE(order.expire(t0 + milliseconds(79000), true).empty());
  EXPECT_EQ(order.expire(t0 + milliseconds(84000), true), (std::vector<int>{2}));

  // A page that answers and draws but does not report lost the report: its keys go after the patience alone.
  order.button_sent();
  EXPECT_FALSE(order.key(3, stamp(42), t0 + milliseconds(90000)));
  order.frame_drawn(order.frame_question().value());
  EXPECT_EQ(order.expire(t0 + milliseconds(95000), false), (std::vector<int>{3}));
}

// The program's loop stalled (a starved program) with the drag's events still in it: its first look after the stall
// counts no more than one look's worth, so the keys wait while the loop hands the page those events.
TEST(InputOrder, ALoopThatStalledCountsOneLookOfItsStall) {
  InputOrder<int> order(milliseconds(5000), milliseconds(60000), milliseconds(500));
  order.button_sent();  // press
  order.button_sent();  // release
  EXPECT_FALSE(order.key(1, stamp(60), t0));
  EXPECT_EQ(order.deadline(), t0 + milliseconds(500));
  EXPECT_TRUE(order.expire(t0 + milliseconds(8000)).empty());  // 7.5 s late: counted as 0.5 s
  EXPECT_EQ(order.deadline(), t0 + milliseconds(8500));
  EXPECT_TRUE(order.button_seen(t0 + milliseconds(8200)).empty());
  EXPECT_EQ(order.button_seen(t0 + milliseconds(8300)), (std::vector<int>{1}));

  // Looked at in time, a page that answers and draws but never reports has its keys go after the patience.
  order.button_sent();
  EXPECT_FALSE(order.key(2, stamp(61), t0 + milliseconds(10000)));
  order.frame_drawn(order.frame_question().value());
  for (int look = 1; look < 10; ++look) {
    EXPECT_TRUE(order.expire(t0 + milliseconds(10000 + 500 * look)).empty()) << "look " << look;
  }
  EXPECT_EQ(order.deadline(), t0 + milliseconds(15000));
  EXPECT_EQ(order.expire(t0 + milliseconds(15000)), (std::vector<int>{2}));
}

// The view hands a page its mouse events at the pace of its frames; keys go straight in. A page that answers its
// program but has not drawn since the keys began to wait has the drag still to come (a starved compositor held its
// frames for seconds, and Enter reached the page before the press it followed).
TEST(InputOrder, KeysWaitForAPageThatHasNotDrawnSinceTheyBeganToWait) {
  InputOrder<int> order(milliseconds(5000), milliseconds(60000));
  EXPECT_FALSE(order.frame_question());  // nothing waits: nothing to ask
  order.button_sent();                   // press
  order.button_sent();                   // release
  EXPECT_FALSE(order.key(1, stamp(70), t0));
  const std::optional<std::uint32_t> asked = order.frame_question();
  ASSERT_TRUE(asked);
  EXPECT_GT(*asked, 0u);                 // 0 is a button report
  EXPECT_FALSE(order.frame_question());  // asked once
  EXPECT_FALSE(order.key(2, stamp(71, false), t0 + milliseconds(50)));
  EXPECT_FALSE(order.frame_question());  // a key behind a waiting one asks nothing new
  EXPECT_TRUE(order.expire(t0 + milliseconds(5000)).empty());
  EXPECT_TRUE(order.expire(t0 + milliseconds(10000)).empty());
  EXPECT_EQ(order.patience_renewed(), 2);

  // It draws and gets the press: the release is still to come, and the next frame is asked for.
  order.frame_drawn(*asked);
  EXPECT_TRUE(order.button_seen(t0 + milliseconds(11000)).empty());
  const std::optional<std::uint32_t> again = order.frame_question();
  ASSERT_TRUE(again);
  EXPECT_NE(*again, *asked);
  order.frame_drawn(*asked);  // a late answer to the earlier question
  EXPECT_TRUE(order.expire(t0 + milliseconds(16000)).empty());
  // Drawn, and still no report: the release is lost, and the keys go after the patience.
  order.frame_drawn(*again);
  EXPECT_EQ(order.expire(t0 + milliseconds(21000)), (std::vector<int>{1, 2}));
  EXPECT_FALSE(order.frame_question());

  // A page that never draws holds them no longer than the busy patience.
  order.button_sent();
  EXPECT_FALSE(order.key(3, stamp(72), t0 + milliseconds(30000)));
  EXPECT_TRUE(order.expire(t0 + milliseconds(85000)).empty());
  EXPECT_EQ(order.expire(t0 + milliseconds(90000)), (std::vector<int>{3}));
}

TEST(InputOrder, ANewDocumentLetsTheHeldKeysGo) {
  InputOrder<int> order(milliseconds(100));
  order.button_sent();
  EXPECT_FALSE(order.key(1, stamp(50), t0));
  EXPECT_EQ(order.page_changed(), (std::vector<int>{1}));
  EXPECT_EQ(order.key(2, stamp(51), t0), 2);
}

// Another window's new document (a window built while the user drags on a page) forgets only its own buttons: the
// keys after the drag wait on for the page that has the drag, and go once it has reported it.
TEST(InputOrder, AnotherPagesNewDocumentLeavesTheKeysWaitingForThePageWithTheDrag) {
  constexpr std::uint64_t overlay = 3;
  constexpr std::uint64_t hud = 4;
  InputOrder<int> order(milliseconds(5000));
  order.button_sent(hud);      // a click the other page never reports
  order.button_sent(overlay);  // press
  order.button_sent(overlay);  // release
  EXPECT_FALSE(order.key(1, stamp(60), t0));
  EXPECT_TRUE(order.page_changed(hud).empty());
  EXPECT_EQ(order.outstanding(), 2);
  EXPECT_TRUE(order.button_seen(t0, overlay).empty());
  EXPECT_EQ(order.button_seen(t0, overlay), std::vector<int>{1});
  // The page with the drag loading anew lets its keys go too.
  order.button_sent(overlay);
  EXPECT_FALSE(order.key(2, stamp(61), t0));
  EXPECT_EQ(order.page_changed(overlay), std::vector<int>{2});
  EXPECT_EQ(order.outstanding(), 0);
}

// Keys typed before a click on one page and after a click on another: each waits for the buttons sent before it.
TEST(InputOrder, KeysWaitOnlyForTheButtonsBeforeThemWhicheverPageReportsFirst) {
  InputOrder<int> order(milliseconds(5000));
  order.button_sent(1);
  EXPECT_FALSE(order.key(1, stamp(70), t0));
  order.button_sent(2);
  EXPECT_FALSE(order.key(2, stamp(71), t0));
  EXPECT_TRUE(order.button_seen(t0, 2).empty());  // page 2 first: page 1's click is still on its way
  EXPECT_EQ(order.button_seen(t0, 1), (std::vector<int>{1, 2}));
}

// A key let go from the hold comes back through the window on its way to the view, and once more if the view gives it
// back unhandled (a lone Ctrl): neither time may it wait again, though a click is in flight by then.
TEST(InputOrder, AKeyLetGoFromTheHoldPassesOnItsWayAndWhenTheViewGivesItBack) {
  InputOrder<int> order(milliseconds(1000));
  order.button_sent();
  EXPECT_FALSE(order.key(1, stamp(30), t0));
  EXPECT_EQ(order.button_seen(t0), std::vector<int>{1});
  EXPECT_EQ(order.key(1, stamp(30), t0), 1);  // on its way in
  order.button_sent();
  EXPECT_EQ(order.key(1, stamp(30), t0), 1);  // given back
  EXPECT_FALSE(order.key(2, stamp(31), t0));  // a fresh key still waits for the click
  EXPECT_FALSE(order.key(1, stamp(30), t0));  // and so does a third copy, which no view gives
}

// Where each press goes is asked once per group of buttons held together; releases follow their press.
TEST(ButtonGroup, TheFirstPressDecidesForEveryButtonUntilAllAreUp) {
  struct Step {
    bool press;
    unsigned button;
    bool first_to_page;  // what the caller answers, if asked
    bool asked;
    bool to_page;
  };
  const std::vector<Step> steps = {
      {false, 1, true, false, false},  // a release whose press came before anything listened
      {true, 1, false, true, false},   // a click in a dialog
      {false, 1, true, false, false},  // its release
      {true, 1, true, true, true},     // a drag on the page...
      {true, 3, false, false, true},   // ... a second button pressed on the way
      {false, 1, false, false, true},  // ... the first let go
      {false, 3, false, false, true},  // ... the second
      {false, 3, true, false, false},  // up already
      {true, 2, false, true, false},   // a press elsewhere that the pointer carries over the page...
      {true, 1, true, false, false},   // ... where another press still goes with the first
      {false, 2, true, false, false},  // ... and the releases
      {false, 1, true, false, false},  //
      {true, 0, true, false, false},   // no button
      {true, 32, true, false, false},  // one past the mask
  };
  ButtonGroup<> group;
  for (std::size_t i = 0; i < steps.size(); ++i) {
    const Step& step = steps[i];
    bool asked = false;
    const bool to_page = group.event(step.press, step.button, [&] {
      asked = true;
      return step.first_to_page;
    });
    EXPECT_EQ(asked, step.asked) << "step " << i;
    EXPECT_EQ(to_page, step.to_page) << "step " << i;
  }
}

TEST(ButtonGroup, ButtonsTakenElsewhereReleaseNowhereUntilTheNextGroup) {
  ButtonGroup<> group;
  const auto to_page = [] { return true; };
  group.lose();  // none down: nothing to lose
  EXPECT_TRUE(group.event(true, 1, to_page));
  group.lose();  // a window manager took the pointer to move the window
  EXPECT_FALSE(group.event(false, 1, to_page));
  EXPECT_TRUE(group.event(true, 1, to_page));
  EXPECT_TRUE(group.event(false, 1, to_page));
}

}  // namespace
