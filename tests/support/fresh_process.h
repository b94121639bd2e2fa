#pragma once

// Runs one test of this very program in a fresh process. A test whose process has threads must not run library
// code in a bare fork: a lock another thread held at the fork stays held for ever in the copy.

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

extern char** environ;

namespace varnel::test_support {

// The variable that tells a test it runs as another's fresh process, and what it is handed.
inline constexpr const char* kFreshProcessArgument = "VARNEL_TEST_FRESH_PROCESS_ARGUMENT";

// Starts this program with only `test` selected and `argument` in kFreshProcessArgument; its exit status, or -1.
inline int run_test_in_fresh_process(const std::string& test, const std::string& argument) {
  std::vector<std::string> env_text;
  for (char** e = environ; *e != nullptr; ++e) env_text.emplace_back(*e);
  env_text.push_back(std::string(kFreshProcessArgument) + "=" + argument);
  std::vector<char*> envp;
  for (std::string& e : env_text) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::string self = "/proc/self/exe";
  std::string filter = "--gtest_filter=" + test;
  char* argv[] = {self.data(), filter.data(), nullptr};
  pid_t child = -1;
  if (::posix_spawn(&child, self.c_str(), nullptr, nullptr, argv, envp.data()) != 0) return -1;
  int status = -1;
  if (::waitpid(child, &status, 0) != child || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

// What the starting test handed this process, or null when the test runs on its own.
inline const char* fresh_process_argument() { return std::getenv(kFreshProcessArgument); }

}  // namespace varnel::test_support
