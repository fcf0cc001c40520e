#include "detect/utf8.h"

#include <cstdint>
#include <cstring>

namespace sqlsift {

namespace {

constexpr uint64_t kHighBits = 0x8080808080808080ull;

bool inRange(unsigned char c, unsigned char lo, unsigned char hi) { return c >= lo && c <= hi; }

// Where the first non-ASCII byte at or after i is, or s.size(). Eight bytes at a time.
size_t skipAscii(std::string_view s, size_t i) {
  const char* p = s.data();
  const size_t n = s.size();
  while (i + 16 <= n) {
    uint64_t a, b;
    std::memcpy(&a, p + i, 8);
    std::memcpy(&b, p + i + 8, 8);
    if ((a | b) & kHighBits) break;
    i += 16;
  }
  while (i < n && static_cast<unsigned char>(p[i]) < 0x80) ++i;
  return i;
}

}  // namespace

size_t utf8SequenceLength(std::string_view s, size_t i) {
  const auto at = [&](size_t k) -> unsigned char {
    return i + k < s.size() ? static_cast<unsigned char>(s[i + k]) : 0;
  };
  const unsigned char c = at(0);
  if (c < 0x80) return 1;
  // The second byte's range depends on the lead byte; that is what excludes overlong forms,
  // surrogates and code points above U+10FFFF.
  unsigned char lo = 0x80, hi = 0xBF;
  size_t len;
  if (inRange(c, 0xC2, 0xDF)) {
    len = 2;
  } else if (c == 0xE0) {
    len = 3, lo = 0xA0;
  } else if (c == 0xED) {
    len = 3, hi = 0x9F;
  } else if (inRange(c, 0xE1, 0xEF)) {
    len = 3;
  } else if (c == 0xF0) {
    len = 4, lo = 0x90;
  } else if (c == 0xF4) {
    len = 4, hi = 0x8F;
  } else if (inRange(c, 0xF1, 0xF3)) {
    len = 4;
  } else {
    return 0;  // a continuation byte, C0, C1 or F5 to FF
  }
  if (!inRange(at(1), lo, hi)) return 0;
  for (size_t k = 2; k < len; ++k) {
    if (!inRange(at(k), 0x80, 0xBF)) return 0;
  }
  return len;
}

bool isValidUtf8(std::string_view s) {
  size_t i = skipAscii(s, 0);
  while (i < s.size()) {
    const size_t len = utf8SequenceLength(s, i);
    if (len == 0) return false;
    i += len;
    if (i < s.size() && static_cast<unsigned char>(s[i]) < 0x80) i = skipAscii(s, i);
  }
  return true;
}

void replaceInvalidUtf8(std::string_view s, char replacement, std::string& out) {
  out.assign(s.data(), s.size());
  size_t i = skipAscii(s, 0);
  while (i < s.size()) {
    const size_t len = utf8SequenceLength(s, i);
    if (len == 0) {
      out[i] = replacement;
      ++i;
    } else {
      i += len;
    }
    if (i < s.size() && static_cast<unsigned char>(s[i]) < 0x80) i = skipAscii(s, i);
  }
}

}  // namespace sqlsift
