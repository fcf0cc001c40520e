// The strict UTF-8 rule: no overlong forms, no surrogates, nothing above U+10FFFF, a truncated
// sequence invalid byte by byte; and the fast check against it.

#include "text/utf8.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace sqlsift {
namespace {

// Marks each byte that begins no valid sequence with 'x', every other byte with '.'.
std::string invalidMask(std::string_view s) {
  std::string cleaned;
  replaceInvalidUtf8(s, '\x01', cleaned);
  EXPECT_EQ(cleaned.size(), s.size());
  std::string mask;
  for (size_t i = 0; i < s.size(); ++i) {
    const bool replaced = cleaned[i] != s[i];
    mask += replaced ? 'x' : '.';
  }
  return mask;
}

TEST(Utf8, StrictRuleByteByByte) {
  const std::string a20(20, 'a');
  struct Case {
    std::string in, mask;
  } cases[] = {
      {"plain", "....."},
      {"\xC2\xA0\xE2\x82\xAC\xF0\x9F\x98\x80", "........."},  // NBSP, euro, emoji
      {"\x80", "x"},                                          // lone continuation byte
      {"a\xBF"
       "b",
       ".x."},
      {"\xFF\xFE", "xx"},
      {"\xC0\xAF", "xx"},            // overlong '/'
      {"\xC1\xBF", "xx"},            // overlong
      {"\xE0\x80\xAF", "xxx"},       // overlong, three bytes
      {"\xE0\xA0\x80", "..."},       // U+0800, the first three-byte code point
      {"\xF0\x80\x80\xAF", "xxxx"},  // overlong, four bytes
      {"\xF0\x9F\x98", "xxx"},       // truncated four-byte sequence
      {"\xF0\x9F\x98"
       "a",
       "xxx."},
      {"\xE2\x84", "xx"},            // truncated KELVIN SIGN
      {"\xED\xA0\x80", "xxx"},       // a surrogate
      {"\xED\x9F\xBF", "..."},       // U+D7FF, just below the surrogates
      {"\xF4\x8F\xBF\xBF", "...."},  // U+10FFFF
      {"\xF4\x90\x80\x80", "xxxx"},  // above U+10FFFF
      {"\xF5\x80\x80\x80", "xxxx"},
      {"\xC2", "x"},  // truncated at the end of the text
      {"\xC2"
       "a",
       "x."},
      {"\xC5\xBF\xE2\x84\xAA", "....."},  // LONG S, KELVIN SIGN
      {a20 + "\x80" + a20, std::string(20, '.') + "x" + std::string(20, '.')},
      {a20.substr(0, 15) + "\xE2\x82\xAC" + a20, std::string(38, '.')},  // across a block edge
      {std::string("\0\x01\x7f", 3), "..."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.in));
    EXPECT_EQ(invalidMask(c.in), c.mask);
    EXPECT_EQ(isValidUtf8(c.in), c.mask.find('x') == std::string::npos);
  }
}

TEST(Utf8, CheckAgreesWithReplacementOnRandomBytes) {
  std::mt19937 rng(7);
  const std::string pieces[] = {
      "a",    "abcdefghijklmnopq", "\xC3\xA9", "\xE2\x82\xAC", "\xF0\x9F\x98\x80", "\x80", "\xFF",
      "\xE2", "\xF0\x9F"};
  for (int n = 0; n < 3000; ++n) {
    std::string s;
    const int parts = rng() % 12;
    for (int k = 0; k < parts; ++k) s += pieces[rng() % std::size(pieces)];
    std::string cleaned;
    replaceInvalidUtf8(s, '\x01', cleaned);
    EXPECT_EQ(isValidUtf8(s), cleaned == s) << testing::PrintToString(s);
    EXPECT_TRUE(isValidUtf8(cleaned)) << testing::PrintToString(s);
  }
}

// The fast check against the byte-by-byte rule, for every sequence of up to four bytes drawn
// from bytes on each side of every boundary of the rule, placed across the edges of the
// blocks the check works in and at the end of the text.
TEST(Utf8, FastCheckAgreesWithTheRuleOnShortSequences) {
  const unsigned char edges[] = {0x00, 0x41, 0x7F, 0x80, 0x8F, 0x90, 0x9F, 0xA0, 0xBF,
                                 0xC0, 0xC1, 0xC2, 0xDF, 0xE0, 0xE1, 0xEC, 0xED, 0xEE,
                                 0xEF, 0xF0, 0xF1, 0xF3, 0xF4, 0xF5, 0xFF};
  const size_t n = std::size(edges);
  std::string cleaned;
  size_t checked = 0;
  for (size_t len = 1; len <= 4; ++len) {
    size_t combos = 1;
    for (size_t k = 0; k < len; ++k) combos *= n;
    for (size_t c = 0; c < combos; ++c) {
      std::string seq;
      for (size_t k = 0, x = c; k < len; ++k, x /= n) seq += static_cast<char>(edges[x % n]);
      for (size_t offset : {0, 29, 30, 31, 60}) {
        for (bool atEnd : {false, true}) {
          const std::string s = std::string(offset, 'a') + seq + (atEnd ? "" : "bbbbbbbb");
          replaceInvalidUtf8(s, '\x01', cleaned);
          bool byRule = true;
          for (size_t i = 0; i < s.size(); ++i) byRule = byRule && cleaned[i] == s[i];
          ASSERT_EQ(isValidUtf8(s), byRule) << testing::PrintToString(s);
          ++checked;
        }
      }
    }
  }
  EXPECT_GT(checked, 3000000u);
}

}  // namespace
}  // namespace sqlsift
