#pragma once
// Names of files on the sync server.

#include <string>

namespace varnel::kit {

// The next name tried when the wanted one is taken: "a/Shot.png" with n = 2 gives "a/Shot-2.png"; a name without
// an extension (or a dot file) gets the suffix at its end. Thread-safe.
std::string remote_path_with_suffix(const std::string& path, unsigned n);

}  // namespace varnel::kit
