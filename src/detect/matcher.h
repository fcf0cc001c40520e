#pragma once

// Text in, matches out: the matcher knows nothing of the database.

#include <array>
#include <bitset>
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "detect/catalogue.h"

namespace sqlsift {

inline constexpr size_t kMaxMatchesPerEntry = 10;

// Which catalogue entries a scan uses, by catalogue index.
using Selection = std::bitset<kCatalogueSize>;

// One match: the entry's catalogue index and the byte range [begin, end) of the text.
struct Match {
  size_t pattern;
  size_t begin;
  size_t end;
};

// How many of the places where an entry's matches can begin are kept one by one: as many as a
// value of 64 KB of code holds.
inline constexpr size_t kKeptCandidates = 256;

// A value made ready for matching: the entries that can match in it, where their matches can
// begin, and the text the expressions run on. Views into the value, which must outlive it.
struct PreparedValue {
  std::string_view text;     // the value
  std::string_view subject;  // what the expressions search: the value, or cleaned
  size_t offset = 0;         // where subject begins in the value
  Selection found;           // the entries that can match
  // Where each found entry's matches can begin: the first places, in order (candidateCount of
  // them, at least one; moreCandidates: there were others after them), and none after last.
  std::array<std::array<size_t, kKeptCandidates>, kCatalogueSize> candidates;
  // For the hand-written entries, whose places are their matches: where the match that begins
  // at each of those places ends.
  std::array<std::array<size_t, kKeptCandidates>, kCatalogueSize> ends;
  std::array<size_t, kCatalogueSize> candidateCount{};
  Selection moreCandidates;
  std::array<size_t, kCatalogueSize> last{};

  // No match of a found entry begins before this.
  size_t first(size_t entry) const { return candidates[entry][0]; }
  std::string cleaned;  // a copy of the value's tail with invalid bytes replaced, when needed
};

// Runs the prefilter and, where needed, the UTF-8 check and the cleaned copy, once per value
// (prefilter.cpp).
void prepareValue(std::string_view text, Selection selection, PreparedValue& prepared);

// Appends the first kMaxMatchesPerEntry successive matches of one entry that prepareValue found,
// in order of position. Reads only prepared, so several threads may match the entries of one
// value at once.
void findEntry(const PreparedValue& prepared, size_t entry, std::vector<Match>& out);

// Finds the matches of the selected entries in one value. Keeps scratch buffers between calls,
// so one Matcher serves a whole scan; not for use from two threads at once.
class Matcher {
 public:
  explicit Matcher(Selection selection);

  // Replaces the contents of out with the first kMaxMatchesPerEntry successive matches of each
  // selected entry, entries in catalogue order, each entry's matches in order of position.
  void find(std::string_view text, std::vector<Match>& out);

 private:
  Selection selection_;
  PreparedValue prepared_;
};

}  // namespace sqlsift
