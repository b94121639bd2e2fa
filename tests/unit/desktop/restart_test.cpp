// Restart after an update: the running program's file is replaced, and the restart starts the installed one.
#include "desktop/process.h"
#include "desktop/update_install.h"

#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using varnel::test_support::read_text;
using varnel::test_support::TempDir;
using varnel::test_support::write_text;

constexpr const char* kProbeEnv = "VARNEL_RESTART_PROBE_DIR";

// Runs only inside the copy the test below starts: installs a new program over itself and restarts.
TEST(RestartProbe, Child) {
  const char* dir = std::getenv(kProbeEnv);
  if (dir == nullptr) GTEST_SKIP() << "run by Restart.ExecsTheInstalledProgramAfterItWasReplaced";
  const std::string script = "#!/bin/sh\necho \"$@\" > '" + std::string(dir) + "/restarted'\n";
  ASSERT_TRUE(desktop::install_files(dir, {{"varnel_app", {script.begin(), script.end()}, 0755}}));
  desktop::set_restart_preparation([dir] { write_text(fs::path(dir) / "released", "1"); });
  const auto status = desktop::restart_process();
  FAIL() << (status ? "restart returned" : status.error());
}

TEST(Restart, ExecsTheInstalledProgramAfterItWasReplaced) {
  TempDir dir;
  const fs::path program = dir.path() / "varnel_app";
  fs::copy_file(fs::read_symlink("/proc/self/exe"), program);
  const pid_t child = ::fork();
  if (child == 0) {
    ::setenv(kProbeEnv, dir.path().c_str(), 1);
    ::execl(program.c_str(), program.c_str(), "--gtest_filter=RestartProbe.Child", nullptr);
    ::_exit(127);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  EXPECT_EQ(read_text(dir.path() / "released"), "1");
  EXPECT_EQ(read_text(dir.path() / "restarted"), "--gtest_filter=RestartProbe.Child\n");
}

}  // namespace

TEST(InstallPrefix, IsTheFolderAboveTheProgramsBinFolder) {
  const std::vector<std::pair<std::string, std::optional<std::string>>> rows = {
      {"/usr/local/bin/varnel_app", "/usr/local"},
      {"/opt/Varnel App/bin/varnel", "/opt/Varnel App"},
      {"/bin/varnel_app", "/"},
      {"/home/u/src/varnel/build/programs/varnel_app", std::nullopt},
      {"/opt/varnel/sbin/varnel_app", std::nullopt},
      {"/opt/varnel/bin/", std::nullopt},
      {"bin/varnel_app", std::nullopt},
  };
  for (const auto& [exe, prefix] : rows) EXPECT_EQ(desktop::install_prefix_of(exe), prefix) << exe;
}
