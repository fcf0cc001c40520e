#pragma once

// Text in, matches out: the matcher knows nothing of the database.

#include <array>
#include <bitset>
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace sqlsift {

inline constexpr size_t kCatalogueSize = 17;
inline constexpr size_t kMaxMatchesPerEntry = 10;

// Which catalogue entries a scan uses, by catalogue index.
using Selection = std::bitset<kCatalogueSize>;

// One match: the entry's catalogue index and the byte range [begin, end) of the text.
struct Match {
  size_t pattern;
  size_t begin;
  size_t end;
};

// Finds the matches of the selected entries in one value. Keeps scratch buffers between calls,
// so one Matcher serves a whole scan; not for use from two threads at once.
class Matcher {
 public:
  // Builds the catalogue if that has not been done yet.
  explicit Matcher(Selection selection);

  // Replaces the contents of out with the first kMaxMatchesPerEntry successive matches of each
  // selected entry, entries in catalogue order, each entry's matches in order of position.
  void find(std::string_view text, std::vector<Match>& out);

 private:
  Selection selection_;
  std::string cleaned_;  // a copy of the value's tail with invalid bytes replaced
  // Where each entry's matches can begin: none before first_, none after last_.
  std::array<size_t, kCatalogueSize> first_{};
  std::array<size_t, kCatalogueSize> last_{};
};

}  // namespace sqlsift
