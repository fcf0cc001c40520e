#pragma once

// The prefilter's first look at a block of a value: which bytes are anchors worth a closer
// look, one bit a byte. Each anchor is marked together with the neighbour that its check needs
// first: the byte before ":" ends "javascript", the one before "=" ends a handler name or is
// white space, the one after "<" begins "script" or "iframe", "/" before "*", "x" after "\",
// "_" after "$". Only "(" is marked alone. Every mark function reads one byte before p and one
// after the block.
//
// markAnchors is the definition, written as comparisons on a vector of any width; marks16 runs
// it on 16 bytes (SSE2). marks32 gives the same marks for 32 bytes by table look-ups (AVX2),
// at about a third of the instructions: the look is made at every byte of every value, and on
// code or a pasted image it is most of what the scan costs. The tests hold marks32 to
// markAnchors on every three bytes that can stand next to each other.

#include <cstdint>
#include <cstring>
#include <initializer_list>

#if defined(__SSE2__)
#include <immintrin.h>
#endif

namespace sqlsift::anchor_marks {

// V is a vector of bytes, filled with the marks (0xFF) of the block at p. (Not returned: a
// vector wider than the default target's would have no fixed way of being passed.)
template <class V>
__attribute__((always_inline)) inline void markAnchors(const char* p, V& marks) {
  V v, before, after;
  std::memcpy(&v, p, sizeof v);
  std::memcpy(&before, p - 1, sizeof v);
  std::memcpy(&after, p + 1, sizeof v);
  const V lowerBefore = before | 0x20;
  const V lowerAfter = after | 0x20;
  const V handlerEnd = (lowerBefore == 'r') | (lowerBefore == 'd') | (lowerBefore == 'k') |
                       (before == 0xAA) | (before <= 0x20);
  const V tagStart = (lowerAfter == 's') | (lowerAfter == 'i') | (after == 0xC5);
  marks = V((v == '(') | ((v == ':') & (lowerBefore == 't')) | ((v == '=') & handlerEnd) |
            ((v == '<') & tagStart) | ((v == '*') & (before == '/')) |
            ((v == '\\') & (after == 'x')) | ((v == '$') & (after == '_')));
}

#if defined(__SSE2__)
// The marks of the 16 bytes at p.
__attribute__((always_inline)) inline uint32_t marks16(const char* p) {
  using V = unsigned char __attribute__((vector_size(16)));
  V marks;
  markAnchors(p, marks);
  return static_cast<uint32_t>(_mm_movemask_epi8(__m128i(marks)));
}
#endif

#if defined(__x86_64__)
namespace lookup {

// Each byte class below is one bit, and a set of bytes whose high half-bytes and low half-bytes
// can be chosen apart (t and T: high 5 or 7, low 4). A byte is in the class when its bit is set
// both in the table of its low half and in that of its high half.
//
// What the anchor at v needs of the byte before it (one bit each; "=" takes any of five) and of
// the byte after it; kAlone for "(", which needs nothing.
enum : uint8_t {
  kAlone = 1,
  kBeforeT = 2,        // ":" after t, T
  kBeforeR = 4,        // "=" after r, R
  kBeforeDK = 8,       // "=" after d, D, k, K
  kBeforeAA = 16,      // "=" after 0xAA, the last byte of U+212A
  kBeforeCtl = 32,     // "=" after 0x00 to 0x1F
  kBeforeSp = 64,      // "=" after " "
  kBeforeSlash = 128,  // "*" after "/"
  kBeforeHandler = kBeforeR | kBeforeDK | kBeforeAA | kBeforeCtl | kBeforeSp,
};
enum : uint8_t {
  kAfterS = 1,            // "<" before s, S
  kAfterI = 2,            // "<" before i, I
  kAfterC5 = 4,           // "<" before 0xC5, the first byte of U+017F
  kAfterX = 8,            // "\" before x
  kAfterUnderscore = 16,  // "$" before "_"
  kAfterTag = kAfterS | kAfterI | kAfterC5,
};

struct Tables {
  uint8_t low[16]{};
  uint8_t high[16]{};
  // The bytes high * 16 + low for every high in highs and low in lows are in class bit.
  constexpr void add(uint8_t bit, std::initializer_list<int> highs,
                     std::initializer_list<int> lows) {
    for (int h : highs) high[h] |= bit;
    for (int l : lows) low[l] |= bit;
  }
};

// What the anchor at a byte needs: "(" 0x28, ":" 0x3A, "=" 0x3D, "*" 0x2A before; "<" 0x3C,
// "\" 0x5C, "$" 0x24 after.
inline constexpr Tables kNeedsBefore = [] {
  Tables t;
  t.add(kAlone, {2}, {8});
  t.add(kBeforeT, {3}, {0xA});
  t.add(kBeforeHandler, {3}, {0xD});
  t.add(kBeforeSlash, {2}, {0xA});
  return t;
}();
inline constexpr Tables kNeedsAfter = [] {
  Tables t;
  t.add(kAfterTag, {3}, {0xC});
  t.add(kAfterX, {5}, {0xC});
  t.add(kAfterUnderscore, {2}, {4});
  return t;
}();
// What a byte gives the anchor after it; every byte gives kAlone.
inline constexpr Tables kGivesBefore = [] {
  Tables t;
  t.add(kAlone, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15},
        {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15});
  t.add(kBeforeT, {5, 7}, {4});
  t.add(kBeforeR, {5, 7}, {2});
  t.add(kBeforeDK, {4, 6}, {4, 0xB});
  t.add(kBeforeAA, {0xA}, {0xA});
  t.add(kBeforeCtl, {0, 1}, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15});
  t.add(kBeforeSp, {2}, {0});
  t.add(kBeforeSlash, {2}, {0xF});
  return t;
}();
// What a byte gives the anchor before it.
inline constexpr Tables kGivesAfter = [] {
  Tables t;
  t.add(kAfterS, {5, 7}, {3});
  t.add(kAfterI, {4, 6}, {9});
  t.add(kAfterC5, {0xC}, {5});
  t.add(kAfterX, {7}, {8});
  t.add(kAfterUnderscore, {5}, {0xF});
  return t;
}();

}  // namespace lookup

// The class of each byte whose half-bytes are low and high. Vectors of 32 bytes are passed by
// reference only: by value they would have no fixed way of being passed outside AVX2 code.
__attribute__((always_inline, target("avx2"))) inline void classOf(const lookup::Tables& t,
                                                                   const __m256i& low,
                                                                   const __m256i& high,
                                                                   __m256i& out) {
  const __m256i lowTable =
      _mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(t.low)));
  const __m256i highTable =
      _mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(t.high)));
  out = _mm256_and_si256(_mm256_shuffle_epi8(lowTable, low), _mm256_shuffle_epi8(highTable, high));
}

// The half-bytes of the 32 bytes at q.
__attribute__((always_inline, target("avx2"))) inline void halves(const char* q, __m256i& low,
                                                                  __m256i& high) {
  const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(q));
  const __m256i nibble = _mm256_set1_epi8(0x0F);
  low = _mm256_and_si256(v, nibble);
  high = _mm256_and_si256(_mm256_srli_epi16(v, 4), nibble);
}

// The marks of the 32 bytes at p: the bytes whose needs, of the byte before or of the byte
// after, meet what that neighbour gives.
__attribute__((always_inline, target("avx2"))) inline uint32_t marks32(const char* p) {
  __m256i vLow, vHigh, bLow, bHigh, aLow, aHigh;
  halves(p, vLow, vHigh);
  halves(p - 1, bLow, bHigh);
  halves(p + 1, aLow, aHigh);
  __m256i needsBefore, givesBefore, needsAfter, givesAfter;
  classOf(lookup::kNeedsBefore, vLow, vHigh, needsBefore);
  classOf(lookup::kGivesBefore, bLow, bHigh, givesBefore);
  classOf(lookup::kNeedsAfter, vLow, vHigh, needsAfter);
  classOf(lookup::kGivesAfter, aLow, aHigh, givesAfter);
  const __m256i met = _mm256_or_si256(_mm256_and_si256(needsBefore, givesBefore),
                                      _mm256_and_si256(needsAfter, givesAfter));
  const __m256i unmet = _mm256_cmpeq_epi8(met, _mm256_setzero_si256());
  return ~static_cast<uint32_t>(_mm256_movemask_epi8(unmet));
}
#endif

}  // namespace sqlsift::anchor_marks
