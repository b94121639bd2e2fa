// Which web process a new page runs in before any answer of its own names it: the one below this program, found
// among its real child processes, and none while another runs beside it.
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "desktop/web_process.h"

namespace desktop {
namespace {

// A child process with the given name that waits until it is killed; reaped on destruction.
class NamedChild {
 public:
  explicit NamedChild(const char* name) {
    int ready[2];
    if (pipe(ready) != 0) return;
    m_pid = fork();
    if (m_pid == 0) {
      prctl(PR_SET_NAME, name);
      const char one = 1;
      (void)!write(ready[1], &one, 1);
      while (true) pause();
    }
    close(ready[1]);
    char got = 0;
    (void)!read(ready[0], &got, 1);  // named once it has written
    close(ready[0]);
  }
  NamedChild(const NamedChild&) = delete;
  NamedChild& operator=(const NamedChild&) = delete;
  ~NamedChild() { end(); }
  void end() {
    if (m_pid <= 0) return;
    kill(m_pid, SIGKILL);
    waitpid(m_pid, nullptr, 0);
    m_pid = 0;
  }
  pid_t pid() const { return m_pid; }

 private:
  pid_t m_pid = 0;
};

TEST(SoleWebProcessTest, NamesTheOnlyWebProcessBelowTheProgramAndNoneBesideAnother) {
  EXPECT_EQ(sole_web_process(), std::nullopt);
  NamedChild network("WebKitNetworkProcess");  // not a page's process
  ASSERT_GT(network.pid(), 0);
  EXPECT_EQ(sole_web_process(), std::nullopt);

  NamedChild first("WebKitWebProcess");
  ASSERT_GT(first.pid(), 0);
  EXPECT_EQ(sole_web_process(), first.pid());

  // A second one (a view of its own, or the process that replaces one that ended): the page may be in either.
  NamedChild second("WebKitWebProcess");
  ASSERT_GT(second.pid(), 0);
  EXPECT_EQ(sole_web_process(), std::nullopt);
  second.end();
  EXPECT_EQ(sole_web_process(), first.pid());
}

}  // namespace
}  // namespace desktop
