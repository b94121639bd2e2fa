#include "kit/atomic_file.h"

#include "kit/posix_io.h"

#include <fcntl.h>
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

}  // namespace

Status write_file_atomically(const fs::path& path, std::string_view contents, std::optional<fs::path> temp_base,
                             std::optional<mode_t> mode, bool create_folders) {
  const fs::path parent = path.parent_path();
  if (!parent.empty() && create_folders) {
    std::error_code ec;
    fs::create_directories(parent, ec);  // a failure shows up when the temporary file is created
  }
  fs::path base = temp_base ? *temp_base : fs::path(path.string() + ".tmp");
  TempFile temp(base.string() + ".XXXXXX");
  if (!temp.open()) return fail(errno_text("create temporary file", errno));

  if (!write_all(temp.fd(), contents)) return fail(errno_text("write", errno));
  if (::fchmod(temp.fd(), mode ? *mode : (0666 & ~current_umask())) != 0) return fail(errno_text("chmod", errno));
  if (::fsync(temp.fd()) != 0) return fail(errno_text("fsync", errno));
  if (temp.close() != 0) return fail(errno_text("close", errno));
  if (::rename(temp.path().c_str(), path.c_str()) != 0) return fail(errno_text("rename", errno));
  temp.keep();

  // Make the rename itself durable; a failure here does not undo the replacement.
  const int dir = ::open(parent.empty() ? "." : parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir >= 0) {
    ::fsync(dir);
    ::close(dir);
  }
  return ok();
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
  std::string temp = m_target.string() + ".tmp.XXXXXX";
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
  if (::fchmod(m_fd.get(), 0666 & ~current_umask()) != 0) return fail(errno_text("chmod", errno));
  if (::fsync(m_fd.get()) != 0) return fail(errno_text("fsync", errno));
  if (::close(m_fd.release()) != 0) return fail(errno_text("close", errno));
  if (::rename(m_temp.c_str(), m_target.c_str()) != 0) return fail(errno_text("rename", errno));
  m_temp.clear();
  const fs::path parent = m_target.parent_path();
  const int dir = ::open(parent.empty() ? "." : parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir >= 0) {
    ::fsync(dir);
    ::close(dir);
  }
  return ok();
}

Status write_output_file(const fs::path& path, std::string_view contents) {
  OutputFile file(path);
  const std::string_view parts[] = {contents};
  if (Status written = file.write(parts); !written) return written;
  return file.commit();
}

}  // namespace varnel::kit
