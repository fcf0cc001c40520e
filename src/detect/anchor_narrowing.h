#pragma once

// A second look at the marks of "(" and "=" (anchor_marks.h), which on code are most of the
// marks, with the two bytes before each and the run of word characters that ends there: most of
// them cannot be where a match is, and are let go before the prefilter looks at them one by
// one. What the hand-written matchers need there (mayHoldMatch is the definition):
// - "(" after white space (a call with white space before its "("); after the last two bytes of
//   a named call's name, or of error_reporting; after a run of word characters that follows a
//   "$" (variable_function). No call ends in any other byte.
// - "=" after a byte that ends an event handler's name (r, d, k in either case, 0xAA, the last
//   byte of U+212A), or after white space with such a byte or more white space before it.
//
// Narrowing32 keeps at least those marks, by table look-ups as marks32 does; on code it lets go
// two of every three "(" and "=". The tests hold it to the definition on every three bytes that
// can stand next to each other.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "detect/anchor_marks.h"
#include "detect/expression_bytes.h"
#include "detect/hand_matchers.h"

namespace sqlsift::anchor_narrowing {

// The definition, for the byte at q (at least 2). afterDollarRun: the bytes before q end in a
// run of word characters that follows a "$".
inline bool mayHoldMatch(std::string_view t, size_t q, bool afterDollarRun) {
  using expression_bytes::is;
  using expression_bytes::kSpace;
  using expression_bytes::kWord;
  const char b1 = t[q - 1], b2 = t[q - 2];
  if (t[q] == '(') {
    if (is(kSpace, b1) || (is(kWord, b1) && afterDollarRun)) return true;
    const std::string_view last(t.data() + q - 2, 2);
    if (last == "ng") return true;  // error_reporting
    for (const hand_matchers::NamedCall& call : hand_matchers::kNamedCalls) {
      if (call.Name.ends_with(last)) return true;
    }
    return false;
  }
  if (t[q] == '=') {
    const auto handlerEnd = [](char b) {
      const char lower = static_cast<char>(b | 0x20);
      return lower == 'r' || lower == 'd' || lower == 'k' || b == '\xAA';
    };
    return handlerEnd(b1) || (is(kSpace, b1) && (handlerEnd(b2) || is(kSpace, b2)));
  }
  return true;
}

// Whether t[x] is in a run of word characters that follows a "$".
inline bool inRunAfterDollar(std::string_view t, size_t x) {
  if (!expression_bytes::is(expression_bytes::kWord, t[x])) return false;
  const size_t start = hand_matchers::wordRunStart(t, x + 1);
  return start > 0 && t[start - 1] == '$';
}

#if defined(__x86_64__)
namespace lookup {

using anchor_marks::lookup::Tables;

// Byte classes, as in anchor_marks.h: a byte is in one when its bit is set in the tables of
// both its half-bytes. Each pair class holds a named call's last byte in kLast and the byte
// before it in kBeforeLast; a class may hold a few bytes more, which only lets more through.
enum : uint8_t {
  kPairLOr3 = 1,  // "al" (eval), "13" (str_rot13)
  kPairTU = 2,    // "rt" (assert), "ru" (passthru)
  kPairCM = 4,    // "ec" (exec, shell_exec), "em" (system)
  kPairE = 8,     // "de" (base64_decode), "te" (gzinflate)
  kPairNG = 16,   // "on" (create_function), "ng" (error_reporting)
  kPairs = 31,
  kEndR = 32,   // r, R, 0xAA (and Z, z, 0xA2)
  kEndDK = 64,  // d, D, k, K
  kEnd = kEndR | kEndDK,
  kSpace = 128,  // \t \n \f \r " " (and NUL, ")", "*", ",", "-")
};
// The classes both bytes before an anchor are asked for: a handler name's end, white space.
constexpr Tables endsAndSpace() {
  Tables t;
  t.add(kEndR, {5, 7, 0xA}, {2, 0xA});
  t.add(kEndDK, {4, 6}, {4, 0xB});
  t.add(kSpace, {0, 2}, {0, 9, 0xA, 0xC, 0xD});
  return t;
}
inline constexpr Tables kLast = [] {
  Tables t = endsAndSpace();
  t.add(kPairLOr3, {3, 6}, {3, 0xC});
  t.add(kPairTU, {7}, {4, 5});
  t.add(kPairCM, {6}, {3, 0xD});
  t.add(kPairE, {6}, {5});
  t.add(kPairNG, {6}, {7, 0xE});
  return t;
}();
inline constexpr Tables kBeforeLast = [] {
  Tables t = endsAndSpace();
  t.add(kPairLOr3, {3, 6}, {1});
  t.add(kPairTU, {7}, {2});
  t.add(kPairCM, {6}, {5});
  t.add(kPairE, {6, 7}, {4});
  t.add(kPairNG, {6}, {0xE, 0xF});
  return t;
}();

}  // namespace lookup

// The marks to keep of blocks of 32 bytes given in order, each right after the one before:
// which run of word characters follows a "$" is carried from one block to the next. Every bit
// is set but those of "(" and "=" that cannot hold a match.
class Narrowing32 {
 public:
  // The first block is at t[first], first at least 2.
  Narrowing32(std::string_view t, size_t first)
      : runCarry_(inRunAfterDollar(t, first - 2)), dollarCarry_(t[first - 2] == '$') {}

  __attribute__((always_inline, target("avx2"))) uint32_t keep(const char* p) {
    using V = unsigned char __attribute__((vector_size(32)));
    using S = signed char __attribute__((vector_size(32)));
    __m256i low1, high1, low2, high2, last, beforeLast;
    anchor_marks::halves(p - 1, low1, high1);
    anchor_marks::halves(p - 2, low2, high2);
    anchor_marks::classOf(lookup::kLast, low1, high1, last);
    anchor_marks::classOf(lookup::kBeforeLast, low2, high2, beforeLast);
    const V c1 = V(last), c2 = V(beforeLast);
    S v, b1;
    std::memcpy(&v, p, sizeof v);
    std::memcpy(&b1, p - 1, sizeof b1);

    // The "(" and "=" that cannot hold a match (one byte, 0xFF, each): a "(" whose byte before
    // is not white space and makes no pair with the byte before it; an "=" whose byte before
    // ends no handler's name, and is not white space with such a byte or white space before it.
    constexpr unsigned char kPairs = lookup::kPairs, kEnd = lookup::kEnd, kSpace = lookup::kSpace;
    const V parenNoMatch = V((c1 & ((c2 & kPairs) | kSpace)) == 0);
    const V endOrSpace2 = V((c2 & (kEnd | kSpace)) != 0);
    const V equalsNoMatch = V((c1 & (kEnd | (endOrSpace2 & kSpace))) == 0);
    const uint32_t noMatch = bits((V(v == '(') & parenNoMatch) | (V(v == '=') & equalsNoMatch));

    // Bit k stands for the byte p[k - 1]. The word characters and some more ("0" to 0x7F, of
    // which "$" and "(" are not; a longer run only lets more through), and the runs of them
    // that start right after a "$", whole: adding a run's first bit carries through the run
    // and clears it. A "(" after such a run may be a variable's call (an "=" there is kept too,
    // which only lets more through).
    const uint32_t word = bits(b1 > '0' - 1);
    const uint32_t dollar = bits(b1 == '$');
    const uint32_t starts = word & ((dollar << 1) | dollarCarry_ | runCarry_);
    const uint32_t dollarRuns = word & ~static_cast<uint32_t>(uint64_t{word} + starts);
    runCarry_ = dollarRuns >> 31;
    dollarCarry_ = dollar >> 31;
    return ~(noMatch & ~dollarRuns);
  }

 private:
  template <class V>
  __attribute__((always_inline, target("avx2"))) static uint32_t bits(V x) {
    return static_cast<uint32_t>(_mm256_movemask_epi8(__m256i(x)));
  }

  uint32_t runCarry_ = 0;     // bit 0: the block's p[-2] is in a run that follows a "$"
  uint32_t dollarCarry_ = 0;  // bit 0: the block's p[-2] is "$"
};
#endif

}  // namespace sqlsift::anchor_narrowing
