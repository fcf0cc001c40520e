#include "options/utf8.h"

namespace sqlsift {

Rune decodeRune(std::string_view s) {
  auto b = [&](size_t i) { return static_cast<unsigned char>(s[i]); };
  auto cont = [&](size_t i) { return i < s.size() && (b(i) & 0xC0) == 0x80; };
  if (s.empty()) return {};
  unsigned char c = b(0);
  if (c < 0x80) return {c, 1};
  if (c >= 0xC2 && c <= 0xDF) {
    if (!cont(1)) return {};
    return {static_cast<char32_t>((c & 0x1F) << 6 | (b(1) & 0x3F)), 2};
  }
  if (c >= 0xE0 && c <= 0xEF) {
    // After E0 a second byte below A0 would be overlong; after ED one from A0 up a surrogate.
    unsigned char lo = c == 0xE0 ? 0xA0 : 0x80, hi = c == 0xED ? 0x9F : 0xBF;
    if (s.size() < 3 || b(1) < lo || b(1) > hi || !cont(2)) return {};
    return {static_cast<char32_t>((c & 0x0F) << 12 | (b(1) & 0x3F) << 6 | (b(2) & 0x3F)), 3};
  }
  if (c >= 0xF0 && c <= 0xF4) {
    // After F0 a second byte below 90 would be overlong; after F4 one from 90 up passes U+10FFFF.
    unsigned char lo = c == 0xF0 ? 0x90 : 0x80, hi = c == 0xF4 ? 0x8F : 0xBF;
    if (s.size() < 4 || b(1) < lo || b(1) > hi || !cont(2) || !cont(3)) return {};
    return {static_cast<char32_t>((c & 0x07) << 18 | (b(1) & 0x3F) << 12 | (b(2) & 0x3F) << 6 |
                                  (b(3) & 0x3F)),
            4};
  }
  return {};
}

}  // namespace sqlsift
