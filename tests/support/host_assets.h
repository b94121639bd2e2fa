#pragma once

// Page files for the end-to-end test programs.

#include <cstdlib>
#include <iostream>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "desktop/assets.h"

namespace varnel::test_support {

// The page files of the folder `dir`, with the packaged pages beneath them when `with_packaged` (the folder's
// file wins where both have a path). A folder that cannot be read ends the program with code 2 and the reason,
// after `program`, on standard error.
inline std::shared_ptr<const desktop::AssetTable> folder_assets(std::string_view program, const std::string& dir,
                                                                bool with_packaged) {
  auto folder = desktop::AssetTable::from_directory(dir);
  if (!folder) {
    std::cerr << program << ": " << folder.error() << "\n";
    std::exit(2);
  }
  if (!with_packaged) return std::make_shared<const desktop::AssetTable>(std::move(*folder));
  auto files = folder->files();
  auto hashes = folder->script_hashes();
  const auto& packaged = desktop::packaged_assets();
  for (const auto& [key, entry] : packaged.files()) files.emplace(key, entry);
  hashes.insert(hashes.end(), packaged.script_hashes().begin(), packaged.script_hashes().end());
  return std::make_shared<const desktop::AssetTable>(std::move(files), std::move(hashes));
}

}  // namespace varnel::test_support
