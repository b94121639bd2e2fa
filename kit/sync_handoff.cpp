/*
 * Writes captures as self-describing files in a shared folder and reads them back. write_handoff
 * builds the text with handoff_file_text and stores it under a name made of time, process and
 * counter; list_handoffs finds such names again through is_handoff_name, and parse_handoff takes
 * the content apart. Text layout and name format are each written in one function and checked in
 * another, so both sides must change together.
 */
#include "kit/sync_handoff.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <limits>

#include <nlohmann/json.hpp>

#include "kit/atomic_file.h"
#include "kit/regular_file.h"
#include "kit/sync_outbox.h"

namespace varnel::kit {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kSuffix = ".handoff";
constexpr std::size_t kMaxRemotePath = 4096;

// Walks the path segment by segment. "a//b", "a/" and "a/../b" are all refused, the first two
// because of an empty segment.
bool valid_remote_path(std::string_view path) {
  if (path.empty() || path.size() > kMaxRemotePath || path.front() == '/') return false;
  if (path.find('\0') != std::string_view::npos || path.find('\\') != std::string_view::npos) return false;
  std::size_t start = 0;
  for (;;) {
    const std::size_t end = path.find('/', start);
    const std::string_view segment = path.substr(start, end == std::string_view::npos ? path.npos : end - start);
    if (segment.empty() || segment == "." || segment == "..") return false;
    if (end == std::string_view::npos) return true;
    start = end + 1;
  }
}

bool all_digits(std::string_view text) {
  // all_of answers true for an empty range, hence the separate test.
  return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

}  // namespace

fs::path handoff_dir(const fs::path& data_dir) { return data_dir / "outbox" / "handoff"; }

std::string handoff_file_text(std::string_view remote_path, std::string_view bytes) {
  nlohmann::ordered_json header;
  header["remotePath"] = std::string(remote_path);
  header["bytes"] = static_cast<std::uint64_t>(bytes.size());
  std::string text(kHandoffMagic);
  // Indent -1 keeps the JSON on one line and dump escapes a newline inside the path, so the first
  // '\n' after the magic ends the header. The strict handler throws on invalid UTF-8 rather than
  // write a changed path.
  text += header.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::strict);
  text += '\n';
  text += bytes;
  return text;
}

Result<Handoff> parse_handoff(std::string_view text) {
  if (text.substr(0, kHandoffMagic.size()) != kHandoffMagic) return fail("not a hand-off file of this version");
  text.remove_prefix(kHandoffMagic.size());
  // Only the first 16 KiB are searched, so a large payload is not scanned when the header line
  // never ends.
  const std::size_t line_end = text.substr(0, kMaxHandoffHeader).find('\n');
  if (line_end == std::string_view::npos) return fail("header line missing or too long");
  Result<nlohmann::json> header = parse_json_within_depth(text.substr(0, line_end), 2);
  if (!header) return fail("header: " + header.error());
  if (!header->is_object()) return fail("header is not an object");
  const auto path = header->find("remotePath");
  const auto size = header->find("bytes");
  if (path == header->end() || !path->is_string()) return fail("header has no remotePath");
  // Negative and fractional numbers fail this test, so the conversion to uint64 below is exact.
  if (size == header->end() || !size->is_number_unsigned()) return fail("header has no byte count");
  Handoff handoff;
  handoff.remote_path = path->get<std::string>();
  if (!valid_remote_path(handoff.remote_path)) return fail("remote path not acceptable");
  const std::string_view payload = text.substr(line_end + 1);
  // Catches a file cut short or added to: a header saying 10 before 7 bytes of content is refused.
  if (size->get<std::uint64_t>() != payload.size()) return fail("byte count does not match the content");
  handoff.bytes = std::string(payload);
  return handoff;
}

// The first dash must stand at index 20, which fixes the width of the time part. A third dash
// falls into the counter part and fails all_digits there.
bool is_handoff_name(std::string_view name) {
  if (name.size() <= kSuffix.size() || !name.ends_with(kSuffix)) return false;
  name.remove_suffix(kSuffix.size());
  const std::size_t first = name.find('-');
  const std::size_t second = name.find('-', first == name.npos ? name.npos : first + 1);
  if (first != 20 || second == name.npos) return false;
  return all_digits(name.substr(0, first)) && all_digits(name.substr(first + 1, second - first - 1)) &&
         all_digits(name.substr(second + 1));
}

Result<fs::path> write_handoff(const fs::path& dir, std::string_view remote_path, std::string_view bytes) {
  static std::atomic<std::uint64_t> counter{0};
  make_private_dirs(dir);
  const auto nanos =
      std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  // Separates two writes of one process within the same clock reading; the pid does so between
  // processes.
  const std::uint64_t first = counter.fetch_add(1);
  char stamp[32];
  // Zero padding to 20 digits makes the order of names as text match the order of their times.
  std::snprintf(stamp, sizeof stamp, "%020lld", static_cast<long long>(nanos));
  const std::string prefix = std::string(stamp) + "-" + std::to_string(::getpid()) + "-";
  auto name_at = [&](unsigned n) { return dir / (prefix + std::to_string(first + n) + std::string(kSuffix)); };
  Result<std::optional<fs::path>> written =
      write_file_under_free_name(name_at, 100, handoff_file_text(remote_path, bytes));
  if (!written) return fail(written.error());
  // The outer result reports a failed write, the empty optional that no offered name was free.
  if (!*written) return fail("no free hand-off name in " + dir.string());
  return **written;
}

std::vector<fs::path> list_handoffs(const fs::path& dir) {
  std::vector<fs::path> found;
  std::error_code error;
  // The error_code overloads keep a missing folder from throwing: the list is then empty.
  for (fs::directory_iterator it(dir, error), end; !error && it != end; it.increment(error)) {
    if (is_handoff_name(it->path().filename().string())) found.push_back(it->path());
  }
  std::sort(found.begin(), found.end());
  return found;
}

}  // namespace varnel::kit
