#include "kit/atomic_file.h"

#include "kit/posix_io.h"

#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <charconv>
#include <climits>
#include <mutex>
#include <random>
#include <set>
#include <vector>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <string>
#include <system_error>

namespace varnel::kit {
namespace {

namespace fs = std::filesystem;

// The umask without changing it (umask() itself is a racy write); 022 when /proc does not tell.
mode_t current_umask() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("Umask:", 0) == 0) {
      try {
        return static_cast<mode_t>(std::stoul(line.substr(6), nullptr, 8));
      } catch (const std::exception&) {
        break;
      }
    }
  }
  return 022;
}

// Over a file-size limit (RLIMIT_FSIZE) a write raises SIGXFSZ, whose default action ends the process. While one of
// these is alive the signal is held for this thread, so the write fails with EFBIG and the caller reports it; a
// signal that came meanwhile is taken off before the old mask returns.
class FileSizeSignalHold {
 public:
  FileSizeSignalHold() {
    ::sigemptyset(&m_xfsz);
    ::sigaddset(&m_xfsz, SIGXFSZ);
    m_held = ::pthread_sigmask(SIG_BLOCK, &m_xfsz, &m_old) == 0 && !::sigismember(&m_old, SIGXFSZ);
  }
  ~FileSizeSignalHold() {
    if (!m_held) return;
    sigset_t pending;
    if (::sigpending(&pending) == 0 && ::sigismember(&pending, SIGXFSZ)) {
      const timespec now{};
      (void)::sigtimedwait(&m_xfsz, nullptr, &now);
    }
    ::pthread_sigmask(SIG_SETMASK, &m_old, nullptr);
  }
  FileSizeSignalHold(const FileSizeSignalHold&) = delete;
  FileSizeSignalHold& operator=(const FileSizeSignalHold&) = delete;

 private:
  sigset_t m_xfsz{};
  sigset_t m_old{};
  bool m_held = false;
};

constexpr std::string_view kTempMark = ".tmp.";
constexpr std::size_t kRandomChars = 6;

// The file name of a temporary named after `base`: its file name (less a final ".tmp") cut at a character boundary
// so that the whole fits in NAME_MAX, then ".tmp.", the writer's pid, "." and `random` (six characters), by which
// a later writer knows a temporary whose writer died.
std::string temp_name(const fs::path& base, std::string_view random) {
  std::string name = base.filename().string();
  if (name.ends_with(".tmp")) name.resize(name.size() - 4);
  const std::string tail = std::string(kTempMark) + std::to_string(::getpid()) + "." + std::string(random);
  if (name.size() + tail.size() > NAME_MAX) {
    std::size_t cut = NAME_MAX - tail.size();
    while (cut > 0 && (static_cast<unsigned char>(name[cut]) & 0xC0) == 0x80) --cut;  // not inside a UTF-8 sequence
    name.resize(cut);
  }
  return name + tail;
}

// The pid of the writer of the temporary `name` (as temp_name makes them); nullopt for any other name.
std::optional<pid_t> temp_writer(std::string_view name) {
  if (name.size() < kRandomChars + 1) return std::nullopt;
  const std::string_view random = name.substr(name.size() - kRandomChars);
  if (!std::all_of(random.begin(), random.end(), [](char c) { return std::isalnum(static_cast<unsigned char>(c)); })) {
    return std::nullopt;
  }
  name.remove_suffix(kRandomChars);
  if (!name.ends_with('.')) return std::nullopt;
  name.remove_suffix(1);
  const std::size_t mark = name.rfind(kTempMark);
  if (mark == std::string_view::npos) return std::nullopt;
  const std::string_view digits = name.substr(mark + kTempMark.size());
  pid_t pid = 0;
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), pid);
  if (digits.empty() || error != std::errc() || end != digits.data() + digits.size() || pid <= 0) return std::nullopt;
  return pid;
}

// Whether no process has this pid (one of another user counts as running).
bool process_gone(pid_t pid) { return ::kill(pid, 0) != 0 && errno == ESRCH; }

// Six characters for a temporary's name, different at every call.
std::string random_chars() {
  static constexpr std::string_view kChars = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  static std::atomic<std::uint64_t> counter{0};
  thread_local std::mt19937_64 engine(std::random_device{}() ^ (static_cast<std::uint64_t>(::getpid()) << 32));
  std::uint64_t bits = engine() ^ counter.fetch_add(0x9E3779B97F4A7C15ull);
  std::string out;
  for (std::size_t i = 0; i < kRandomChars; ++i, bits /= kChars.size()) out += kChars[bits % kChars.size()];
  return out;
}

// Whether a file with no name can be given one here: through /proc/self/fd, without a capability.
bool unnamed_files_linkable() {
  static const bool linkable = ::access("/proc/self/fd", X_OK) == 0;
  return linkable;
}

// The permission bits of the regular file at `path`; nullopt when there is none.
std::optional<mode_t> file_mode(const fs::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  return st.st_mode & 0777;
}

void sync_folder(const fs::path& parent) {
  // Makes a rename durable; a failure here does not undo it.
  const int dir = ::open(parent.empty() ? "." : parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir >= 0) {
    ::fsync(dir);
    ::close(dir);
  }
}

// The regular file that replacing `path` replaces: the links on the way are followed by hand, so the rename
// replaces the file they lead to, and a dangling link makes its target. Links that never end (a loop) are refused
// rather than replaced by a file.
Result<fs::path> link_target(const fs::path& path) {
  fs::path file = path;
  for (int hops = 0; hops <= 40; ++hops) {
    struct stat link {};
    if (::lstat(file.c_str(), &link) != 0 || !S_ISLNK(link.st_mode)) return file;
    std::error_code ec;
    const fs::path to = fs::read_symlink(file, ec);
    if (ec) return fail(errno_text("readlink", ec.value()));
    file = to.is_absolute() ? to : file.parent_path() / to;
  }
  return fail(errno_text(path.string(), ELOOP));
}

}  // namespace

PendingFile::PendingFile(fs::path base) : m_base(std::move(base)) {}

PendingFile::~PendingFile() {
  m_fd.reset();
  if (!m_temp.empty()) ::unlink(m_temp.c_str());
}

Status PendingFile::open() {
  const fs::path folder = m_base.parent_path();
  clear_stale_temporaries(folder);
  if (unnamed_files_linkable()) {
    m_fd = UniqueFd(::open(folder.empty() ? "." : folder.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600));
    if (m_fd) {
      m_unnamed = true;
      return ok();
    }
  }
  // No unnamed file here (a file system without them): a named temporary, which mkostemp makes 0600.
  std::string temp = (folder / temp_name(m_base, "XXXXXX")).string();
  m_fd = UniqueFd(::mkostemp(temp.data(), O_CLOEXEC));
  if (!m_fd) return fail(errno_text("create temporary file", errno));
  m_temp = std::move(temp);
  return ok();
}

Status PendingFile::finish(mode_t bits) {
  if (::fchmod(m_fd.get(), bits) != 0) return fail(errno_text("chmod", errno));
  if (::fsync(m_fd.get()) != 0) return fail(errno_text("fsync", errno));
  // An unnamed file stays open until it is linked: its descriptor is the only way to it.
  if (!m_unnamed && ::close(m_fd.release()) != 0) return fail(errno_text("close", errno));
  return ok();
}

int PendingFile::link_unnamed(const fs::path& path) {
  const std::string proc = "/proc/self/fd/" + std::to_string(m_fd.get());
  if (::linkat(AT_FDCWD, proc.c_str(), AT_FDCWD, path.c_str(), AT_SYMLINK_FOLLOW) != 0) return errno;
  return 0;
}

int PendingFile::close_linked(const fs::path& path) {
  if (::close(m_fd.release()) == 0) return 0;
  const int err = errno;
  ::unlink(path.c_str());
  return err;
}

int PendingFile::link_new(const fs::path& path) {
  if (m_unnamed) {
    if (const int err = link_unnamed(path); err != 0) return err;
    return close_linked(path);
  }
  if (!m_link_only) {
    if (::renameat2(AT_FDCWD, m_temp.c_str(), AT_FDCWD, path.c_str(), RENAME_NOREPLACE) == 0) {
      m_temp.clear();
      return 0;
    }
    if (errno == EEXIST) return EEXIST;
    if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP) return errno;
    m_link_only = true;
  }
  // A second link; the temporary name goes with this object.
  if (::link(m_temp.c_str(), path.c_str()) == 0) return 0;
  return errno == EPERM || errno == ENOSYS ? ENOTSUP : errno;
}

int PendingFile::replace(const fs::path& path) {
  if (m_unnamed) {
    // A link never replaces: the file gets a temporary name first, then the rename that does.
    for (int tries = 0;; ++tries) {
      std::string temp = (m_base.parent_path() / temp_name(m_base, random_chars())).string();
      const int err = link_unnamed(temp);
      if (err == 0) {
        m_temp = std::move(temp);
        break;
      }
      if (err != EEXIST || tries == 100) return err;
    }
    if (::close(m_fd.release()) != 0) return errno;
  }
  if (::rename(m_temp.c_str(), path.c_str()) != 0) return errno;
  m_temp.clear();
  return 0;
}

void clear_stale_temporaries(const fs::path& folder) {
  static std::mutex mutex;
  static std::set<std::string> cleared;
  static pid_t cleared_by = 0;  // a forked child is another process: it clears again
  const fs::path where = folder.empty() ? fs::path(".") : folder;
  const pid_t self = ::getpid();
  {
    std::error_code ec;
    const std::string key = fs::weakly_canonical(where, ec).string();
    const std::lock_guard lock(mutex);
    if (cleared_by != self) {
      cleared.clear();
      cleared_by = self;
    }
    if (!cleared.insert(ec ? where.string() : key).second) return;
  }
  remove_stale_temporaries(where);
}

void remove_stale_temporaries(const fs::path& folder) {
  const fs::path where = folder.empty() ? fs::path(".") : folder;
  const pid_t self = ::getpid();
  std::error_code error;
  for (fs::directory_iterator it(where, error), end; !error && it != end; it.increment(error)) {
    const std::optional<pid_t> writer = temp_writer(it->path().filename().string());
    std::error_code ignored;
    if (!writer || *writer == self || !process_gone(*writer) || !it->is_regular_file(ignored)) continue;
    ::unlink(it->path().c_str());
  }
}

Status write_file_atomically(const fs::path& path, std::string_view contents, std::optional<fs::path> temp_base,
                             std::optional<mode_t> mode, bool create_folders) {
  const fs::path parent = path.parent_path();
  if (!parent.empty() && create_folders) {
    std::error_code ec;
    fs::create_directories(parent, ec);  // a failure shows up when the temporary file is created
  }
  Result<fs::path> target = link_target(path);
  if (!target) return fail(std::move(target).error());
  fs::path base = temp_base ? *temp_base : fs::path(target->string() + ".tmp");
  if (*target != path) base = target->parent_path() / base.filename();  // beside the file the link leads to
  const mode_t bits = mode ? *mode : file_mode(*target).value_or(0666 & ~current_umask());

  const FileSizeSignalHold hold;
  PendingFile temp(base);
  if (Status opened = temp.open(); !opened) return opened;
  if (!write_all(temp.fd(), contents)) return fail(errno_text("write", errno));
  if (Status finished = temp.finish(bits); !finished) return finished;
  if (const int err = temp.replace(*target); err != 0) return fail(errno_text("rename", err));
  sync_folder(target->parent_path());
  return ok();
}

Result<std::optional<fs::path>> write_file_under_free_name(const std::function<fs::path(unsigned)>& name_at,
                                                           unsigned count, std::string_view contents) {
  const fs::path first = name_at(0);
  const mode_t bits = 0666 & ~current_umask();
  const FileSizeSignalHold hold;
  PendingFile temp(first.parent_path() / ("." + first.filename().string() + ".tmp"));
  if (Status opened = temp.open(); !opened) return fail(first.string() + ": " + opened.error());
  if (!write_all(temp.fd(), contents)) return fail(errno_text(first.string(), errno));
  if (Status finished = temp.finish(bits); !finished) return fail(first.string() + ": " + finished.error());
  // The whole file takes a free name in one step (a link or a rename that never replaces) or, where the file system
  // has neither, by an exclusive create under the name itself.
  bool create = false;
  for (unsigned n = 0; n < count; ++n) {
    const fs::path candidate = name_at(n);
    if (!create) {
      const int err = temp.link_new(candidate);
      if (err == 0) {
        sync_folder(candidate.parent_path());
        return std::optional<fs::path>(candidate);
      }
      if (err == EEXIST) continue;
      if (err != ENOTSUP) return fail(errno_text(candidate.string(), err));
      create = true;
    }
    UniqueFd fd(::open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, bits));
    if (!fd) {
      if (errno == EEXIST) continue;
      return fail(errno_text(candidate.string(), errno));
    }
    if (!write_all(fd.get(), contents) || ::fsync(fd.get()) != 0 || ::close(fd.release()) != 0) {
      const int err = errno;
      ::unlink(candidate.c_str());
      return fail(errno_text(candidate.string(), err));
    }
    return std::optional<fs::path>(candidate);
  }
  return std::optional<fs::path>();
}

namespace {

// Writes every part, in order, with as few calls as the system allows.
bool write_parts(int fd, std::span<const std::string_view> parts) {
  std::vector<iovec> vectors;
  vectors.reserve(parts.size());
  for (const std::string_view p : parts) {
    if (!p.empty()) vectors.push_back(iovec{const_cast<char*>(p.data()), p.size()});
  }
  std::span<iovec> left(vectors);
  while (!left.empty()) {
    const ssize_t n = ::writev(fd, left.data(), static_cast<int>(std::min<std::size_t>(left.size(), IOV_MAX)));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    auto done = static_cast<std::size_t>(n);
    while (!left.empty() && done >= left.front().iov_len) {
      done -= left.front().iov_len;
      left = left.subspan(1);
    }
    if (!left.empty()) {
      left.front().iov_base = static_cast<char*>(left.front().iov_base) + done;
      left.front().iov_len -= done;
    }
  }
  return true;
}

}  // namespace

OutputFile::OutputFile(fs::path path) : m_path(std::move(path)) {}

OutputFile::~OutputFile() = default;

Status OutputFile::open() {
  m_opened = true;
  struct stat target {};
  if (::stat(m_path.c_str(), &target) == 0 && !S_ISREG(target.st_mode) && !S_ISDIR(target.st_mode)) {
    // Opened through the name as given: links into /proc (/dev/stdout) name pipes and terminals no path can.
    m_fd = UniqueFd(::open(m_path.c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY));
    if (!m_fd) return fail(errno_text("open", errno));
    return ok();
  }
  // A regular file, a folder (whose replacement fails) or nothing.
  Result<fs::path> file = link_target(m_path);
  if (!file) return fail(std::move(file).error());
  m_target = std::move(*file);
  m_mode = file_mode(m_target);
  auto pending = std::make_unique<PendingFile>(m_target.string() + ".tmp");
  if (Status opened = pending->open(); !opened) return opened;
  m_pending = std::move(pending);
  return ok();
}

int OutputFile::fd() const { return m_pending ? m_pending->fd() : m_fd.get(); }

Status OutputFile::write(std::span<const std::string_view> parts) {
  if (!m_opened) {
    if (Status opened = open(); !opened) return opened;
  }
  if (fd() < 0) return fail("the file could not be opened");
  const FileSizeSignalHold hold;
  if (!write_parts(fd(), parts)) return fail(errno_text("write", errno));
  if (m_pending) {
    // Starts writing these bytes to the disk now, so the flush at the end waits for little.
    const off_t end = ::lseek(fd(), 0, SEEK_CUR);
    if (end > m_written) {
      (void)::sync_file_range(fd(), m_written, end - m_written, SYNC_FILE_RANGE_WRITE);  // only a hint
      m_written = end;
    }
  }
  return ok();
}

Status OutputFile::commit() {
  if (!m_opened) {
    if (Status opened = open(); !opened) return opened;
  }
  if (fd() < 0) return fail("the file could not be opened");
  if (!m_pending) return ok();
  if (Status finished = m_pending->finish(m_mode.value_or(0666 & ~current_umask())); !finished) return finished;
  if (const int err = m_pending->replace(m_target); err != 0) return fail(errno_text("rename", err));
  m_pending.reset();
  sync_folder(m_target.parent_path());
  return ok();
}

Status write_output_file(const fs::path& path, std::string_view contents) {
  OutputFile file(path);
  const std::string_view parts[] = {contents};
  if (Status written = file.write(parts); !written) return written;
  return file.commit();
}

}  // namespace varnel::kit
