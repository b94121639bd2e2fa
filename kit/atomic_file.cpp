#include "kit/atomic_file.h"

#include "kit/posix_io.h"

#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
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

class TempFile {
 public:
  explicit TempFile(std::string path) : m_path(std::move(path)) {}
  ~TempFile() {
    if (m_fd >= 0) ::close(m_fd);
    if (!m_kept) ::unlink(m_path.c_str());
  }
  TempFile(const TempFile&) = delete;
  TempFile& operator=(const TempFile&) = delete;

  bool open() {
    m_fd = ::mkostemp(m_path.data(), O_CLOEXEC);
    if (m_fd < 0) m_kept = true;  // nothing was created
    return m_fd >= 0;
  }
  int fd() const { return m_fd; }
  const std::string& path() const { return m_path; }
  int close() {
    const int rc = ::close(m_fd);
    m_fd = -1;
    return rc;
  }
  void keep() { m_kept = true; }

 private:
  std::string m_path;
  int m_fd = -1;
  bool m_kept = false;
};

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

// The mkstemp template for a temporary named after `base`: its file name cut (at a character boundary) so that it
// and the six random characters fit in NAME_MAX.
std::string temp_template(const fs::path& base) {
  constexpr std::size_t kSuffix = 7;  // "." and "XXXXXX"
  std::string name = base.filename().string();
  if (name.size() + kSuffix > NAME_MAX) {
    std::size_t cut = NAME_MAX - kSuffix;
    while (cut > 0 && (static_cast<unsigned char>(name[cut]) & 0xC0) == 0x80) --cut;  // not inside a UTF-8 sequence
    name.resize(cut);
  }
  return (base.parent_path() / name).string() + ".XXXXXX";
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
// replaces the file they lead to, and a dangling link makes its target.
Result<fs::path> link_target(const fs::path& path) {
  fs::path file = path;
  for (int hops = 0; hops < 40; ++hops) {
    struct stat link {};
    if (::lstat(file.c_str(), &link) != 0 || !S_ISLNK(link.st_mode)) break;
    std::error_code ec;
    const fs::path to = fs::read_symlink(file, ec);
    if (ec) return fail(errno_text("readlink", ec.value()));
    file = to.is_absolute() ? to : file.parent_path() / to;
  }
  return file;
}

}  // namespace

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
  TempFile temp(temp_template(base));
  if (!temp.open()) return fail(errno_text("create temporary file", errno));
  if (!write_all(temp.fd(), contents)) return fail(errno_text("write", errno));
  if (::fchmod(temp.fd(), bits) != 0) return fail(errno_text("chmod", errno));
  if (::fsync(temp.fd()) != 0) return fail(errno_text("fsync", errno));
  if (temp.close() != 0) return fail(errno_text("close", errno));
  if (::rename(temp.path().c_str(), target->c_str()) != 0) return fail(errno_text("rename", errno));
  temp.keep();
  sync_folder(target->parent_path());
  return ok();
}

Result<std::optional<fs::path>> write_file_under_free_name(const std::function<fs::path(unsigned)>& name_at,
                                                           unsigned count, std::string_view contents) {
  const fs::path first = name_at(0);
  const mode_t bits = 0666 & ~current_umask();
  const FileSizeSignalHold hold;
  TempFile temp(temp_template(first.parent_path() / ("." + first.filename().string() + ".tmp")));
  if (!temp.open()) return fail(errno_text(first.string(), errno));
  if (!write_all(temp.fd(), contents) || ::fchmod(temp.fd(), bits) != 0 || ::fsync(temp.fd()) != 0 ||
      temp.close() != 0) {
    return fail(errno_text(first.string(), errno));
  }
  // The whole file takes a free name in one step: a rename that refuses to replace, else a second link (and the
  // temporary name dropped), else, where the file system has neither, an exclusive create under the name itself.
  enum class Way { Rename, Link, Create } way = Way::Rename;
  for (unsigned n = 0; n < count; ++n) {
    const fs::path candidate = name_at(n);
    if (way == Way::Rename) {
      if (::renameat2(AT_FDCWD, temp.path().c_str(), AT_FDCWD, candidate.c_str(), RENAME_NOREPLACE) == 0) {
        temp.keep();
        sync_folder(candidate.parent_path());
        return std::optional<fs::path>(candidate);
      }
      if (errno == EEXIST) continue;
      if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP) return fail(errno_text(candidate.string(), errno));
      way = Way::Link;
    }
    if (way == Way::Link) {
      if (::link(temp.path().c_str(), candidate.c_str()) == 0) {
        sync_folder(candidate.parent_path());
        return std::optional<fs::path>(candidate);  // the temporary name goes with `temp`
      }
      if (errno == EEXIST) continue;
      if (errno != EPERM && errno != ENOTSUP && errno != ENOSYS) return fail(errno_text(candidate.string(), errno));
      way = Way::Create;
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

OutputFile::~OutputFile() {
  if (!m_temp.empty()) {
    m_fd.reset();
    ::unlink(m_temp.c_str());
  }
}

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
  std::string temp = temp_template(m_target.string() + ".tmp");
  m_fd = UniqueFd(::mkostemp(temp.data(), O_CLOEXEC));
  if (!m_fd) return fail(errno_text("create temporary file", errno));
  m_temp = std::move(temp);
  return ok();
}

Status OutputFile::write(std::span<const std::string_view> parts) {
  if (!m_opened) {
    if (Status opened = open(); !opened) return opened;
  }
  if (!m_fd) return fail("the file could not be opened");
  const FileSizeSignalHold hold;
  if (!write_parts(m_fd.get(), parts)) return fail(errno_text("write", errno));
  if (!m_temp.empty()) {
    // Starts writing these bytes to the disk now, so the flush at the end waits for little.
    const off_t end = ::lseek(m_fd.get(), 0, SEEK_CUR);
    if (end > m_written) {
      (void)::sync_file_range(m_fd.get(), m_written, end - m_written, SYNC_FILE_RANGE_WRITE);  // only a hint
      m_written = end;
    }
  }
  return ok();
}

Status OutputFile::commit() {
  if (!m_opened) {
    if (Status opened = open(); !opened) return opened;
  }
  if (!m_fd) return fail("the file could not be opened");
  if (m_temp.empty()) return ok();
  if (::fchmod(m_fd.get(), m_mode.value_or(0666 & ~current_umask())) != 0) return fail(errno_text("chmod", errno));
  if (::fsync(m_fd.get()) != 0) return fail(errno_text("fsync", errno));
  if (::close(m_fd.release()) != 0) return fail(errno_text("close", errno));
  if (::rename(m_temp.c_str(), m_target.c_str()) != 0) return fail(errno_text("rename", errno));
  m_temp.clear();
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
