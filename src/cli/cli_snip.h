#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>

#include "src/base/page_records.h"
#include "src/cli/cli.h"
#include "src/capture/display_geometry.h"

// The arithmetic of `varnel snip`: which display a rectangle is cut from, the region, and the file it goes to.
// Pure functions over plain records; no X server.
namespace varnel::cli {

// The display a --rect region is cut from: the first (in display order) whose rectangle holds the region's
// top-left corner (left/top inclusive, right/bottom exclusive), else the one it overlaps most (the first on equal
// areas), else the first display. Without a rect the first display. None without displays.
std::optional<std::size_t> choose_snip_display(std::span<const DisplayInfo> displays,
                                               const std::optional<CliRect>& rect);

// The region to cut in global pixels: the rect (or the whole display) intersected with the display; none when
// nothing of it lies on the display.
std::optional<Rect> snip_region(const DisplayInfo& display, const std::optional<CliRect>& rect);

// The file a snip writes: --out when not empty; "screenshot.png" without --out and without --clipboard; none
// when --clipboard is given and --out is missing or empty. Error: --out empty without --clipboard.
struct SnipTarget {
  bool refused = false;  // "--out" given empty and no clipboard
  std::optional<std::string> file;
};
SnipTarget snip_target(const SnipCli& snip);

// The path the report names: `file` when it is absolute, else `cwd` joined with it (`file` as given without cwd).
std::string saved_path(const std::string& file, const std::optional<std::filesystem::path>& cwd);

// Only "jpg" and "jpeg" (exactly) select JPEG.
bool wants_jpeg(const std::string& format);

}  // namespace varnel::cli
