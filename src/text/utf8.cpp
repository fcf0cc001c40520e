#include "text/utf8.h"

#include <cstdint>
#include <cstring>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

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

namespace {

bool isValidUtf8Scalar(std::string_view s) {
  size_t i = skipAscii(s, 0);
  while (i < s.size()) {
    const size_t len = utf8SequenceLength(s, i);
    if (len == 0) return false;
    i += len;
    if (i < s.size() && static_cast<unsigned char>(s[i]) < 0x80) i = skipAscii(s, i);
  }
  return true;
}

#if defined(__x86_64__)

// The lookup method of Keiser and Lemire ("Validating UTF-8 in less than one instruction per
// byte", 2021): three table lookups on the nibbles of each byte and of the byte before it
// flag every error of two consecutive bytes; the bytes that must be the third or fourth of a
// sequence are checked by shifting the lead bytes. 32 bytes a step, no branch on the data
// except a skip of all-ASCII blocks.
namespace lookup {

constexpr uint8_t kTooShort = 1 << 0;      // a lead byte followed by a lead or ASCII byte
constexpr uint8_t kTooLong = 1 << 1;       // ASCII followed by a continuation byte
constexpr uint8_t kOverlong3 = 1 << 2;     // E0 80..9F
constexpr uint8_t kTooLarge = 1 << 3;      // F4 90..BF, F5..FF 90..BF
constexpr uint8_t kSurrogate = 1 << 4;     // ED A0..BF
constexpr uint8_t kOverlong2 = 1 << 5;     // C0, C1 followed by a continuation byte
constexpr uint8_t kTooLarge1000 = 1 << 6;  // F5..FF 80..8F
constexpr uint8_t kOverlong4 = 1 << 6;     // F0 80..8F
constexpr uint8_t kTwoConts = 1 << 7;      // a continuation byte followed by another
constexpr uint8_t kCarry = kTooShort | kTooLong | kTwoConts;

__attribute__((target("avx2"))) inline __m256i table(const uint8_t (&t)[16]) {
  const __m128i half = _mm_loadu_si128(reinterpret_cast<const __m128i*>(t));
  return _mm256_broadcastsi128_si256(half);
}

// clang-format off
// Indexed by the high nibble of the first byte of a pair.
constexpr uint8_t kByte1High[16] = {
    kTooLong, kTooLong, kTooLong, kTooLong, kTooLong, kTooLong, kTooLong, kTooLong,  // 0_______
    kTwoConts, kTwoConts, kTwoConts, kTwoConts,                                      // 10______
    kTooShort | kOverlong2,                                                          // 1100____
    kTooShort,                                                                       // 1101____
    kTooShort | kOverlong3 | kSurrogate,                                             // 1110____
    kTooShort | kTooLarge | kTooLarge1000 | kOverlong4};                             // 1111____
// Indexed by the low nibble of the first byte of a pair.
constexpr uint8_t kByte1Low[16] = {
    kCarry | kOverlong3 | kOverlong2 | kOverlong4,                 // ____0000
    kCarry | kOverlong2,                                           // ____0001
    kCarry,                                                        // ____0010
    kCarry,                                                        // ____0011
    kCarry | kTooLarge,                                            // ____0100
    kCarry | kTooLarge | kTooLarge1000,                            // ____0101
    kCarry | kTooLarge | kTooLarge1000,                            // ____0110
    kCarry | kTooLarge | kTooLarge1000,                            // ____0111
    kCarry | kTooLarge | kTooLarge1000,                            // ____1000
    kCarry | kTooLarge | kTooLarge1000,                            // ____1001
    kCarry | kTooLarge | kTooLarge1000,                            // ____1010
    kCarry | kTooLarge | kTooLarge1000,                            // ____1011
    kCarry | kTooLarge | kTooLarge1000,                            // ____1100
    kCarry | kTooLarge | kTooLarge1000 | kSurrogate,               // ____1101
    kCarry | kTooLarge | kTooLarge1000,                            // ____1110
    kCarry | kTooLarge | kTooLarge1000};                           // ____1111
// Indexed by the high nibble of the second byte of a pair.
constexpr uint8_t kByte2High[16] = {
    kTooShort, kTooShort, kTooShort, kTooShort, kTooShort, kTooShort, kTooShort, kTooShort,  // 0___
    kTooLong | kOverlong2 | kTwoConts | kOverlong3 | kTooLarge1000 | kOverlong4,            // 1000
    kTooLong | kOverlong2 | kTwoConts | kOverlong3 | kTooLarge,                             // 1001
    kTooLong | kOverlong2 | kTwoConts | kSurrogate | kTooLarge,                             // 1010
    kTooLong | kOverlong2 | kTwoConts | kSurrogate | kTooLarge,                             // 1011
    kTooShort, kTooShort, kTooShort, kTooShort};                                            // 11__
// clang-format on

// The block shifted by n bytes towards the end, the last n bytes of prev shifted in.
template <int n>
__attribute__((target("avx2"))) inline __m256i shifted(__m256i in, __m256i prev) {
  return _mm256_alignr_epi8(in, _mm256_permute2x128_si256(prev, in, 0x21), 16 - n);
}

__attribute__((target("avx2"))) inline __m256i highNibbles(__m256i v) {
  return _mm256_and_si256(_mm256_srli_epi16(v, 4), _mm256_set1_epi8(0x0F));
}

__attribute__((target("avx2"))) bool valid(std::string_view s) {
  const __m256i byte1High = table(kByte1High), byte1Low = table(kByte1Low),
                byte2High = table(kByte2High);
  const __m256i lowNibble = _mm256_set1_epi8(0x0F);
  // A lead byte in the last three places of a block needs bytes of the next one.
  const __m256i incompleteAbove =
      _mm256_setr_epi8(-1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1,
                       -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, static_cast<char>(0xF0 - 1),
                       static_cast<char>(0xE0 - 1), static_cast<char>(0xC0 - 1));
  __m256i error = _mm256_setzero_si256(), prev = _mm256_setzero_si256(),
          prevIncomplete = _mm256_setzero_si256();
  auto step = [&](__m256i in) __attribute__((target("avx2"))) {
    if (_mm256_movemask_epi8(in) == 0) {
      error = _mm256_or_si256(error, prevIncomplete);
      prevIncomplete = _mm256_setzero_si256();
    } else {
      const __m256i prev1 = shifted<1>(in, prev);
      const __m256i special = _mm256_and_si256(
          _mm256_and_si256(_mm256_shuffle_epi8(byte1High, highNibbles(prev1)),
                           _mm256_shuffle_epi8(byte1Low, _mm256_and_si256(prev1, lowNibble))),
          _mm256_shuffle_epi8(byte2High, highNibbles(in)));
      // Bytes two after E0..FF and three after F0..FF must be continuation bytes; there, and
      // only there, two continuation bytes in a row are right.
      const __m256i third = _mm256_subs_epu8(shifted<2>(in, prev), _mm256_set1_epi8(0xE0 - 0x80));
      const __m256i fourth =
          _mm256_subs_epu8(shifted<3>(in, prev), _mm256_set1_epi8(static_cast<char>(0xF0 - 0x80)));
      const __m256i must23 = _mm256_and_si256(_mm256_or_si256(third, fourth),
                                              _mm256_set1_epi8(static_cast<char>(0x80)));
      error = _mm256_or_si256(error, _mm256_xor_si256(must23, special));
      prevIncomplete = _mm256_subs_epu8(in, incompleteAbove);
    }
    prev = in;
  };
  size_t i = 0;
  for (; i + 32 <= s.size(); i += 32) {
    step(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(s.data() + i)));
  }
  if (i < s.size()) {
    alignas(32) char tail[32] = {};  // padded with NUL, which ends any sequence cut short
    std::memcpy(tail, s.data() + i, s.size() - i);
    step(_mm256_load_si256(reinterpret_cast<const __m256i*>(tail)));
  }
  error = _mm256_or_si256(error, prevIncomplete);
  return _mm256_testz_si256(error, error);
}

}  // namespace lookup

#endif

}  // namespace

Rune decodeRune(std::string_view s) {
  const size_t len = utf8SequenceLength(s, 0);
  if (len == 0) return {};
  const unsigned char lead = static_cast<unsigned char>(s[0]);
  if (len == 1) return {lead, 1};
  // The lead byte keeps 5, 4 or 3 payload bits for sequences of 2, 3 or 4 bytes.
  char32_t value = lead & (0x7F >> len);
  for (size_t k = 1; k < len; ++k) value = (value << 6) | (static_cast<unsigned char>(s[k]) & 0x3F);
  return {value, len};
}

bool isValidUtf8(std::string_view s) {
#if defined(__x86_64__)
  static const bool avx2 = __builtin_cpu_supports("avx2");
  if (avx2) return lookup::valid(s);
#endif
  return isValidUtf8Scalar(s);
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
