#include "desktop/update_install.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string_view>

namespace desktop {

namespace {

constexpr std::size_t kBlock = 512;

// An octal header field (NUL- or space-terminated).
bool octal_field(const std::uint8_t* field, std::size_t width, std::uint64_t& out) {
  out = 0;
  std::size_t i = 0;
  while (i < width && field[i] == ' ') ++i;
  bool any = false;
  for (; i < width && field[i] >= '0' && field[i] <= '7'; ++i) {
    if (out > (UINT64_MAX >> 3)) return false;
    out = (out << 3) | static_cast<std::uint64_t>(field[i] - '0');
    any = true;
  }
  for (; i < width; ++i) {
    if (field[i] != 0 && field[i] != ' ') return false;
  }
  return any;
}

std::string text_field(const std::uint8_t* field, std::size_t width) {
  const auto* end = std::find(field, field + width, std::uint8_t{0});
  return std::string(field, end);
}

bool checksum_ok(const std::uint8_t* header) {
  std::uint64_t stored = 0;
  if (!octal_field(header + 148, 8, stored)) return false;
  std::uint64_t sum = 0;
  for (std::size_t i = 0; i < kBlock; ++i) sum += (i >= 148 && i < 156) ? ' ' : header[i];
  return sum == stored;
}

// Owns a file descriptor.
class Fd {
 public:
  explicit Fd(int fd) : m_fd(fd) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() {
    if (m_fd >= 0) ::close(m_fd);
  }
  int get() const { return m_fd; }
  int release_and_close() {
    const int rc = ::close(m_fd);
    m_fd = -1;
    return rc;
  }

 private:
  int m_fd;
};

std::string os_error(const std::string& what, const std::string& path) {
  return what + " " + path + ": " + std::strerror(errno);
}

varnel::Status write_temp(const std::string& path, const std::vector<std::uint8_t>& data) {
  Fd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0755));
  if (fd.get() < 0) return varnel::fail(os_error("cannot create", path));
  std::size_t done = 0;
  while (done < data.size()) {
    const ssize_t n = ::write(fd.get(), data.data() + done, data.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return varnel::fail(os_error("cannot write", path));
    done += static_cast<std::size_t>(n);
  }
  // The mode survives a restrictive umask: the installed programs must stay executable.
  if (::fchmod(fd.get(), 0755) != 0) return varnel::fail(os_error("cannot set the mode of", path));
  if (::fsync(fd.get()) != 0) return varnel::fail(os_error("cannot flush", path));
  if (fd.release_and_close() != 0) return varnel::fail(os_error("cannot close", path));
  return varnel::ok();
}

}  // namespace

varnel::Result<std::vector<PackageFile>> read_update_package(std::span<const std::uint8_t> archive,
                                                             const std::vector<std::string>& expected) {
  std::vector<PackageFile> found(expected.size());
  std::vector<bool> seen(expected.size(), false);
  std::size_t at = 0;
  while (true) {
    if (at + kBlock > archive.size()) return varnel::fail("package: truncated archive");
    const std::uint8_t* header = archive.data() + at;
    if (std::all_of(header, header + kBlock, [](std::uint8_t b) { return b == 0; })) break;  // end marker
    if (std::memcmp(header + 257, "ustar", 5) != 0 || !checksum_ok(header)) {
      return varnel::fail("package: not a ustar archive");
    }
    const std::string name = text_field(header, 100);
    const std::string prefix = text_field(header + 345, 155);
    std::uint64_t size = 0;
    if (!octal_field(header + 124, 12, size)) return varnel::fail("package: bad entry size");
    const char type = static_cast<char>(header[156]);
    if ((type != '0' && type != '\0') || !prefix.empty() || name.find('/') != std::string::npos) {
      return varnel::fail("package: unexpected entry \"" + name + "\"");
    }
    const auto index = static_cast<std::size_t>(std::find(expected.begin(), expected.end(), name) - expected.begin());
    if (index == expected.size()) return varnel::fail("package: unexpected entry \"" + name + "\"");
    if (seen[index]) return varnel::fail("package: \"" + name + "\" appears twice");
    at += kBlock;
    if (size > archive.size() - at) return varnel::fail("package: truncated archive");
    found[index].name = name;
    found[index].data.assign(archive.begin() + static_cast<std::ptrdiff_t>(at),
                             archive.begin() + static_cast<std::ptrdiff_t>(at + size));
    seen[index] = true;
    at += (size + kBlock - 1) / kBlock * kBlock;
  }
  for (std::size_t i = 0; i < expected.size(); ++i) {
    if (!seen[i]) return varnel::fail("package: \"" + expected[i] + "\" is missing");
  }
  return found;
}

varnel::Status install_programs(const std::string& folder, const std::vector<PackageFile>& files) {
  std::vector<std::string> temps;
  const auto remove_temps = [&temps] {
    for (const auto& t : temps) ::unlink(t.c_str());
  };
  for (const auto& file : files) {
    std::string temp = folder + "/." + file.name + ".update-" + std::to_string(::getpid());
    ::unlink(temp.c_str());  // a leftover of an earlier attempt of this process id
    auto written = write_temp(temp, file.data);
    if (!written) {
      ::unlink(temp.c_str());
      remove_temps();
      return written;
    }
    temps.push_back(std::move(temp));
  }
  for (std::size_t i = 0; i < files.size(); ++i) {
    const std::string target = folder + "/" + files[i].name;
    if (::rename(temps[i].c_str(), target.c_str()) != 0) {
      const std::string error = os_error("cannot replace", target);
      remove_temps();
      return varnel::fail(error);
    }
  }
  Fd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir.get() < 0 || ::fsync(dir.get()) != 0) return varnel::fail(os_error("cannot flush", folder));
  return varnel::ok();
}

}  // namespace desktop
