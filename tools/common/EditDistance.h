// The edit distance the tools use to suggest the closest known name for a mistyped one.
#pragma once

#include <algorithm>
#include <cstddef>
#include <string_view>
#include <vector>

namespace CliTools {

// Insertions, deletions and substitutions turning a into b; with ignoreCase, ASCII
// letters that differ only in case are equal.
inline std::size_t editDistance(std::string_view a, std::string_view b, bool ignoreCase = false) {
  auto fold = [ignoreCase](char c) {
    return ignoreCase && c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
  };
  std::vector<std::size_t> row(b.size() + 1);
  for (std::size_t j = 0; j <= b.size(); ++j) row[j] = j;
  for (std::size_t i = 1; i <= a.size(); ++i) {
    std::size_t diag = row[0];
    row[0] = i;
    for (std::size_t j = 1; j <= b.size(); ++j) {
      std::size_t const up = row[j];
      row[j] = std::min({row[j] + 1, row[j - 1] + 1, diag + (fold(a[i - 1]) != fold(b[j - 1]))});
      diag = up;
    }
  }
  return row[b.size()];
}

}  // namespace CliTools
