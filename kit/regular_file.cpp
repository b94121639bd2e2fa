#include "kit/regular_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "kit/posix_io.h"

namespace varnel::kit {

namespace {

Unexpected<FileReadFailure> refuse(FileReadError kind, std::string why) {
  return Unexpected<FileReadFailure>(FileReadFailure{kind, std::move(why)});
}

// Counts the nesting on the way through and stops the parse as soon as it goes too deep; everything else goes to
// the wrapped handler (nlohmann's own DOM builder, or nothing).
template <class Inner>
class DepthLimit : public nlohmann::json_sax<nlohmann::json> {
 public:
  DepthLimit(Inner* inner, std::size_t max_depth) : m_inner(inner), m_max(max_depth) {}
  bool too_deep() const { return m_too_deep; }

  bool null() override { return !m_inner || m_inner->null(); }
  bool boolean(bool v) override { return !m_inner || m_inner->boolean(v); }
  bool number_integer(number_integer_t v) override { return !m_inner || m_inner->number_integer(v); }
  bool number_unsigned(number_unsigned_t v) override { return !m_inner || m_inner->number_unsigned(v); }
  bool number_float(number_float_t v, const string_t& s) override { return !m_inner || m_inner->number_float(v, s); }
  bool string(string_t& v) override { return !m_inner || m_inner->string(v); }
  bool binary(binary_t& v) override { return !m_inner || m_inner->binary(v); }
  bool start_object(std::size_t n) override { return enter() && (!m_inner || m_inner->start_object(n)); }
  bool key(string_t& v) override { return !m_inner || m_inner->key(v); }
  bool end_object() override {
    --m_depth;
    return !m_inner || m_inner->end_object();
  }
  bool start_array(std::size_t n) override { return enter() && (!m_inner || m_inner->start_array(n)); }
  bool end_array() override {
    --m_depth;
    return !m_inner || m_inner->end_array();
  }
  bool parse_error(std::size_t at, const std::string& token, const nlohmann::detail::exception& e) override {
    m_parse_error = true;
    return !m_inner || m_inner->parse_error(at, token, e);
  }
  bool parse_failed() const { return m_parse_error; }

 private:
  bool enter() {
    if (++m_depth <= m_max) return true;
    m_too_deep = true;
    return false;
  }
  Inner* m_inner;
  std::size_t m_max;
  std::size_t m_depth = 0;
  bool m_too_deep = false;
  bool m_parse_error = false;
};

using DomBuilder = nlohmann::detail::json_sax_dom_parser<nlohmann::json>;

struct OpenedFile {
  UniqueFd fd;
  std::uint64_t size = 0;
};

// Opens `path` for reading when it is a regular file (links followed) of at most `max_bytes`.
Result<OpenedFile, FileReadFailure> open_regular_file(const std::filesystem::path& path, std::size_t max_bytes) {
  // O_NONBLOCK: opening a FIFO for reading would otherwise wait for a writer. A regular file ignores the flag.
  UniqueFd fd;
  do {
    fd = UniqueFd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
  } while (!fd && errno == EINTR);
  if (!fd) {
    const int err = errno;
    return refuse(err == ENOENT || err == ENOTDIR ? FileReadError::Missing : FileReadError::Unreadable,
                  std::strerror(err));
  }
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return refuse(FileReadError::Unreadable, std::strerror(errno));
  if (!S_ISREG(st.st_mode)) return refuse(FileReadError::NotRegular, "not a regular file");
  if (static_cast<std::uintmax_t>(st.st_size) > max_bytes) {
    return refuse(FileReadError::TooLarge, "larger than " + std::to_string(max_bytes) + " bytes");
  }
  return OpenedFile{std::move(fd), static_cast<std::uint64_t>(st.st_size)};
}

}  // namespace

Result<std::uint64_t, FileReadFailure> regular_file_size(const std::filesystem::path& path, std::size_t max_bytes) {
  Result<OpenedFile, FileReadFailure> opened = open_regular_file(path, max_bytes);
  if (!opened) return Unexpected(std::move(opened).error());
  return opened->size;
}

Result<std::string, FileReadFailure> read_regular_file(const std::filesystem::path& path, std::size_t max_bytes) {
  Result<OpenedFile, FileReadFailure> opened = open_regular_file(path, max_bytes);
  if (!opened) return Unexpected(std::move(opened).error());
  const UniqueFd fd = std::move(opened->fd);
  std::string out;
  out.resize(static_cast<std::size_t>(opened->size));
  std::size_t have = 0;
  // The file may grow while it is read: one byte beyond the cap tells, and nothing more is read.
  for (;;) {
    if (have == out.size()) {
      if (out.size() > max_bytes) break;
      out.resize(std::min(max_bytes + 1, std::max<std::size_t>(out.size() * 2, 4096)));
    }
    const ssize_t n = ::read(fd.get(), out.data() + have, out.size() - have);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return refuse(FileReadError::Unreadable, std::strerror(errno));
    if (n == 0) break;
    have += static_cast<std::size_t>(n);
  }
  if (have > max_bytes) {
    return refuse(FileReadError::TooLarge, "larger than " + std::to_string(max_bytes) + " bytes");
  }
  out.resize(have);
  return out;
}

bool has_nul_byte(std::string_view text) { return text.find('\0') != std::string_view::npos; }

Result<nlohmann::json> parse_json_within_depth(std::string_view text, std::size_t max_depth) {
  // The JSON reader takes a NUL byte for the end of the input, so whatever follows one would pass unseen; no valid
  // JSON text holds one (inside a string it must be escaped).
  if (has_nul_byte(text)) return fail("not one JSON value");
  nlohmann::json value;
  DomBuilder builder(value, false);
  DepthLimit<DomBuilder> sax(&builder, max_depth);
  const bool parsed = nlohmann::json::sax_parse(text, &sax);
  if (sax.too_deep()) return fail("nested deeper than " + std::to_string(max_depth) + " levels");
  if (!parsed || sax.parse_failed() || value.is_discarded()) return fail("not one JSON value");
  return value;
}

bool json_depth_within(std::string_view text, std::size_t max_depth) {
  DepthLimit<nlohmann::json_sax<nlohmann::json>> sax(nullptr, max_depth);
  (void)nlohmann::json::sax_parse(text, &sax);
  return !sax.too_deep();
}

}  // namespace varnel::kit
