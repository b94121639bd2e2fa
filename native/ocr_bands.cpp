#include "native/ocr_bands.h"

#include "native/ocr_text.h"

#include <algorithm>
#include <optional>

namespace varnel::native {
namespace {

// The middle of the run of blank rows holding `row`.
int middle_of_run(const std::vector<bool>& blank, int row) {
  int first = row;
  int last = row;
  const int rows = static_cast<int>(blank.size());
  while (first > 0 && blank[static_cast<std::size_t>(first - 1)]) --first;
  while (last + 1 < rows && blank[static_cast<std::size_t>(last + 1)]) ++last;
  return (first + last + 1) / 2;
}

// The cut nearest `target` within `reach` rows (the upper one on a tie): the middle of a run of blank rows that
// leaves at least min_height rows after `previous` and before `end`.
std::optional<int> nearest_cut(const std::vector<bool>& blank, int target, int reach, int previous, int end,
                               int min_height) {
  const int rows = static_cast<int>(blank.size());
  for (int d = 0; d <= reach; ++d) {
    for (const int row : {target - d, target + d}) {
      if (row < 0 || row >= rows || !blank[static_cast<std::size_t>(row)]) continue;
      const int cut = middle_of_run(blank, row);
      if (cut - previous >= min_height && end - cut >= min_height) return cut;
    }
  }
  return std::nullopt;
}

}  // namespace

std::vector<Band> split_into_bands(const std::vector<bool>& blank, int wanted, int min_height) {
  const int rows = static_cast<int>(blank.size());
  if (rows == 0) return {};
  min_height = std::max(min_height, 1);
  // The rows with ink: the bands share them out, not the blank margin around them.
  std::vector<int> inked;
  for (int y = 0; y < rows; ++y) {
    if (!blank[static_cast<std::size_t>(y)]) inked.push_back(y);
  }
  if (inked.empty()) return {{0, rows}};
  const int first = inked.front();
  const int end = inked.back() + 1;
  wanted = std::clamp(wanted, 1, std::max(1, (end - first) / min_height));
  std::vector<int> cuts{first};
  for (int k = 1; k < wanted; ++k) {
    const auto nth = static_cast<std::size_t>(static_cast<std::int64_t>(inked.size()) * k / wanted);
    const auto cut = nearest_cut(blank, inked[nth], (end - first) / (2 * wanted), cuts.back(), end, min_height);
    if (cut) cuts.push_back(*cut);
  }
  cuts.front() = 0;
  std::vector<Band> bands;
  for (std::size_t i = 0; i < cuts.size(); ++i) {
    bands.push_back({cuts[i], i + 1 < cuts.size() ? cuts[i + 1] : rows});
  }
  return bands;
}

std::string join_band_lines(std::span<const std::vector<std::string>> bands) {
  std::vector<std::string> lines;
  for (const auto& band : bands) lines.insert(lines.end(), band.begin(), band.end());
  return join_lines(lines);
}

}  // namespace varnel::native
