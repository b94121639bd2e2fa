/*
 * Derives numbered alternatives to a remote path, working on the text alone.
 */
#include "kit/remote_name.h"

namespace varnel::kit {

// The last dot in "a.b/Shot" precedes the name, so n = 2 gives "a.b/Shot-2".
std::string remote_path_with_suffix(const std::string& path, unsigned n) {
  const std::size_t slash = path.rfind('/');
  const std::size_t name_start = slash == std::string::npos ? 0 : slash + 1;
  std::size_t dot = path.rfind('.');
  if (dot == std::string::npos || dot <= name_start) dot = path.size();
  return path.substr(0, dot) + "-" + std::to_string(n) + path.substr(dot);
}

}  // namespace varnel::kit
