/*
 * Drives PrintQueue by hand through the life of a print window. A request says whether the window
 * exists, the load events say whether its page is ready, and the step returned tells the caller to
 * create the window, wait or inject now. Waiting prints come back from load_finished or
 * window_gone in the order asked.
 */
#include "src/output/print_queue.h"

#include <gtest/gtest.h>

namespace varnel {
namespace {

std::vector<std::uint64_t> ids(const std::vector<PendingPrint>& prints) {
  std::vector<std::uint64_t> out;
  for (const auto& p : prints) out.push_back(p.id);
  return out;
}

TEST(PrintQueue, PrintsWaitForTheFirstLoadAndRunOnceInOrder) {
  PrintQueue queue;
  EXPECT_EQ(queue.request(1, "a", false), PrintStep::CreateWindow);
  EXPECT_EQ(queue.request(2, "b", true), PrintStep::Wait);  // window built, page still loading
  queue.load_started();
  const auto ready = queue.load_finished();
  EXPECT_EQ(ids(ready), (std::vector<std::uint64_t>{1, 2}));
  EXPECT_EQ(ready[1].script, "b");
  // Inject leaves nothing queued, which is why the reload below finds no print 3.
  EXPECT_EQ(queue.request(3, "a", true), PrintStep::Inject);  // the same image again prints again
  // A reload of the page prints nothing that was handed over already.
  queue.load_started();
  EXPECT_TRUE(queue.load_finished().empty());
}

TEST(PrintQueue, AReloadingPageMakesNewPrintsWait) {
  PrintQueue queue;
  queue.request(1, "a", false);
  queue.load_finished();
  queue.load_started();
  EXPECT_EQ(queue.request(2, "b", true), PrintStep::Wait);
  EXPECT_EQ(ids(queue.load_finished()), (std::vector<std::uint64_t>{2}));
}

TEST(PrintQueue, GoneWindowAndGivenUpPrintsNeverRun) {
  PrintQueue queue;
  queue.request(1, "a", false);
  queue.request(2, "b", true);
  // forget tells whether the print was still waiting, so repeating it for the same id gives false.
  EXPECT_TRUE(queue.forget(1));
  EXPECT_FALSE(queue.forget(1));
  EXPECT_EQ(ids(queue.window_gone()), (std::vector<std::uint64_t>{2}));
  EXPECT_FALSE(queue.loaded());
  EXPECT_TRUE(queue.load_finished().empty());
}

}  // namespace
}  // namespace varnel
