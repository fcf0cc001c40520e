#pragma once

// The catalogue expressions' character classes and (?i)'s folds, asked byte by byte of a text:
// what the hand-written matchers and the prefilter test instead of running an expression.

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

namespace sqlsift::expression_bytes {

// Byte classes of the expressions: ASCII only, as RE2 has them. kAnchor: the bytes the prefilter
// starts its looks from.
enum : uint8_t { kWord = 1, kSpace = 2, kBase64 = 4, kHex = 8, kDigit = 16, kAnchor = 32 };

inline constexpr std::array<uint8_t, 256> kClass = [] {
  std::array<uint8_t, 256> c{};
  for (int b = 'a'; b <= 'z'; ++b) c[b] |= kWord | kBase64;
  for (int b = 'A'; b <= 'Z'; ++b) c[b] |= kWord | kBase64;
  for (int b = '0'; b <= '9'; ++b) c[b] |= kWord | kBase64 | kHex | kDigit;
  for (int b : {'a', 'b', 'c', 'd', 'e', 'f', 'A', 'B', 'C', 'D', 'E', 'F'}) c[b] |= kHex;
  c['_'] |= kWord;
  c['+'] |= kBase64;
  c['/'] |= kBase64;
  for (int b : {'\t', '\n', '\f', '\r', ' '}) c[b] |= kSpace;
  for (int b : {'(', '<', ':', '=', '*', '\\', '$'}) c[b] |= kAnchor;
  return c;
}();

inline bool is(uint8_t cls, char c) { return kClass[static_cast<unsigned char>(c)] & cls; }

inline bool exactAt(std::string_view t, size_t i, std::string_view s) {
  return i + s.size() <= t.size() && std::memcmp(t.data() + i, s.data(), s.size()) == 0;
}

// \b before position i, next to a word character at i.
inline bool boundaryBefore(std::string_view t, size_t i) { return i == 0 || !is(kWord, t[i - 1]); }

// Past the white space (\s*) that begins at i.
inline size_t skipSpace(std::string_view t, size_t i) {
  while (i < t.size() && is(kSpace, t[i])) ++i;
  return i;
}

// Back over the white space that ends at j.
inline size_t skipSpaceBack(std::string_view t, size_t j) {
  while (j > 0 && is(kSpace, t[j - 1])) --j;
  return j;
}

// Whether byte b equals c, a lower-case ASCII letter or another ASCII byte, as (?i) compares
// them within ASCII: a letter in either case, any other byte exactly.
inline bool foldedEqual(char b, char c) {
  return c >= 'a' && c <= 'z'
             ? (static_cast<unsigned char>(b) | 0x20) == static_cast<unsigned char>(c)
             : b == c;
}

// The bytes of word (lower-case ASCII letters, and bytes compared exactly) as (?i) compares
// them: a letter in either case, and U+017F for s and U+212A for k. Returns where the word ends
// when it begins at i, or npos.
inline size_t foldedFrom(std::string_view t, size_t i, std::string_view word) {
  for (char c : word) {
    if (i < t.size() && foldedEqual(t[i], c)) {
      i += 1;
    } else if (c == 's' && exactAt(t, i, "\xC5\xBF")) {
      i += 2;
    } else if (c == 'k' && exactAt(t, i, "\xE2\x84\xAA")) {
      i += 3;
    } else {
      return std::string_view::npos;
    }
  }
  return i;
}

// The same for a word that ends at j: returns where it begins, or npos.
inline size_t foldedBefore(std::string_view t, size_t j, std::string_view word) {
  for (size_t k = word.size(); k-- > 0;) {
    const char c = word[k];
    if (j >= 1 && foldedEqual(t[j - 1], c)) {
      j -= 1;
    } else if (c == 's' && j >= 2 && exactAt(t, j - 2, "\xC5\xBF")) {
      j -= 2;
    } else if (c == 'k' && j >= 3 && exactAt(t, j - 3, "\xE2\x84\xAA")) {
      j -= 3;
    } else {
      return std::string_view::npos;
    }
  }
  return j;
}

}  // namespace sqlsift::expression_bytes
