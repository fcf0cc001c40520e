#include "text/case_fold.h"

#include <unicode/uchar.h>

#include <cstdint>

#include "text/utf8.h"

namespace sqlsift {
namespace {

// A byte that begins no valid UTF-8 sequence stands for itself as a value above every code
// point, so it equals only the same byte and never a character.
constexpr uint32_t kInvalidByteBase = 0x110000;

// The case-folded character at s[i], advancing i past it.
uint32_t nextFolded(std::string_view s, size_t& i) {
  unsigned char c = static_cast<unsigned char>(s[i]);
  if (c < 0x80) {
    ++i;
    return c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c;
  }
  Rune r = decodeRune(s.substr(i));
  if (r.Length == 0) {
    ++i;
    return kInvalidByteBase + c;
  }
  i += r.Length;
  return static_cast<uint32_t>(u_foldCase(static_cast<UChar32>(r.Value), U_FOLD_CASE_DEFAULT));
}

}  // namespace

// Folding can change a character's length in bytes (U+212A folds to "k"), so lengths say
// nothing up front.
bool foldEquals(std::string_view a, std::string_view b) {
  size_t i = 0, j = 0;
  while (i < a.size() && j < b.size()) {
    unsigned char x = static_cast<unsigned char>(a[i]);
    unsigned char y = static_cast<unsigned char>(b[j]);
    if (x < 0x80 && y < 0x80) {
      if (x != y) {
        if (x >= 'A' && x <= 'Z') x += 'a' - 'A';
        if (y >= 'A' && y <= 'Z') y += 'a' - 'A';
        if (x != y) return false;
      }
      ++i;
      ++j;
      continue;
    }
    if (nextFolded(a, i) != nextFolded(b, j)) return false;
  }
  return i == a.size() && j == b.size();
}

bool containsFolded(const std::vector<std::string>& list, std::string_view item) {
  for (const std::string& element : list) {
    if (foldEquals(element, item)) return true;
  }
  return false;
}

}  // namespace sqlsift
