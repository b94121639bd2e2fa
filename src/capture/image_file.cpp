#include "src/capture/image_file.h"

#include <system_error>

#include "kit/atomic_file.h"

namespace varnel {
namespace {

// Names tried after the path itself before giving up: far more than one user saves in one second.
constexpr unsigned kMaxNumberedNames = 9999;

}  // namespace

Result<std::filesystem::path> write_new_file(const std::filesystem::path& path, std::string_view bytes) {
  std::error_code ignored;
  if (path.has_parent_path()) std::filesystem::create_directories(path.parent_path(), ignored);
  // Written whole under a temporary name first: a crash or kill during the write leaves no cut image under the
  // name, and the name is taken only if no file has it.
  auto written = kit::write_file_under_free_name([&path](unsigned n) { return numbered_path(path, n); },
                                                 kMaxNumberedNames + 1, bytes);
  if (!written) return fail(std::move(written).error());
  if (!*written) {
    return fail(path.string() + ": every numbered name up to -" + std::to_string(kMaxNumberedNames) + " is taken");
  }
  return std::move(**written);
}

Status write_replacing_file(const std::filesystem::path& path, std::string_view bytes) {
  return kit::write_file_atomically(path, bytes);
}

}  // namespace varnel
