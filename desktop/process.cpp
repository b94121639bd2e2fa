/*
 * Finds the running executable and its arguments through /proc/self and uses both to exec the
 * program again in place. restart_process gathers the path and the arguments first, then takes the
 * stored preparation out of g_prepare, runs it, flushes stdio and calls execv. A failed lookup
 * therefore returns before the preparation is spent, a failed execv only after it has run.
 */
#include "desktop/process.h"

#include "desktop/glib_ptr.h"

#include <glib.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <utility>

namespace desktop {

namespace {

constexpr std::string_view kDeletedSuffix = " (deleted)";

std::mutex g_prepare_mutex;
std::function<void()> g_prepare;  // guarded by g_prepare_mutex

}  // namespace

varnel::Result<std::string> installed_executable_path() {
  std::string buf(4096, '\0');
  const ssize_t n = ::readlink("/proc/self/exe", buf.data(), buf.size());
  if (n < 0) return varnel::fail(std::string("readlink /proc/self/exe: ") + std::strerror(errno));
  // readlink does not report truncation, so a result that fills the buffer counts as cut off: 4095
  // bytes pass, 4096 fail.
  if (static_cast<std::size_t>(n) >= buf.size()) return varnel::fail("executable path too long");
  buf.resize(static_cast<std::size_t>(n));
  // The kernel marks a file replaced or removed since the start; the installed path is the name without the mark.
  if (buf.size() > kDeletedSuffix.size() && buf.ends_with(kDeletedSuffix)) {
    std::string installed = buf.substr(0, buf.size() - kDeletedSuffix.size());
    // When the shortened name is not executable, the path is returned as read, suffix included.
    if (::access(installed.c_str(), X_OK) == 0) return installed;
  }
  return buf;
}

std::optional<std::string> install_prefix_of(std::string_view executable) {
  if (!executable.starts_with('/')) return std::nullopt;
  const auto slash = executable.rfind('/');
  const std::string_view folder = executable.substr(0, slash);
  // "/opt/app/bin/tool" has the folder "/opt/app/bin" and gives "/opt/app"; "/bin/tool" leaves an
  // empty prefix, returned as "/". A path ending in a slash names no program.
  if (slash + 1 == executable.size() || !folder.ends_with("/bin")) return std::nullopt;
  const std::string_view prefix = folder.substr(0, folder.size() - 4);
  return prefix.empty() ? std::string("/") : std::string(prefix);
}

varnel::Result<std::vector<std::string>> process_arguments() {
  gchar* data = nullptr;
  gsize size = 0;
  if (!g_file_get_contents("/proc/self/cmdline", &data, &size, nullptr)) {
    return varnel::fail("cannot read /proc/self/cmdline");
  }
  const GCharPtr owned(data);
  const std::string all(data, size);
  std::vector<std::string> args;
  std::size_t start = 0;
  while (start < all.size()) {
    const auto end = all.find('\0', start);
    // A NUL ends each argument, so "a\0\0b\0" yields "a", "" and "b": empty arguments survive and
    // the last NUL adds none.
    args.push_back(all.substr(start, end == std::string::npos ? std::string::npos : end - start));
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return args;
}

varnel::Status restart_process() {
  auto path = installed_executable_path();
  if (!path) return varnel::fail(path.error());
  auto args = process_arguments();
  if (!args) return varnel::fail(args.error());
  if (args->empty()) args->push_back(*path);
  // These pointers borrow the buffers of args, which must stay unchanged until execv.
  std::vector<char*> argv;
  for (auto& arg : *args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  std::function<void()> prepare;
  {
    // The lock covers only the exchange, so the preparation may itself call
    // set_restart_preparation without deadlock.
    const std::lock_guard lock(g_prepare_mutex);
    prepare = std::exchange(g_prepare, nullptr);
  }
  if (prepare) prepare();
  std::fflush(nullptr);
  ::execv(path->c_str(), argv.data());
  return varnel::fail("restart " + *path + ": " + std::strerror(errno));
}

void set_restart_preparation(std::function<void()> prepare) {
  const std::lock_guard lock(g_prepare_mutex);
  g_prepare = std::move(prepare);
}

}  // namespace desktop
