#include "detect/base64_run.h"

#include "detect/expression_bytes.h"

#if defined(__SSE2__)
#include <immintrin.h>
#endif

namespace sqlsift::base64_run {

namespace {

using expression_bytes::is;
using expression_bytes::kBase64;

#if defined(__SSE2__)
// The bytes of v that are in the alphabet, 0xFF each. x is in [lo, lo + span] when x - lo,
// taken without sign, saturates to 0 after subtracting span; letters are folded to lower case
// first (| 0x20 maps no byte outside the letters into a..z).
__attribute__((always_inline)) inline __m128i inAlphabet16(__m128i v) {
  auto in = [](__m128i x, char lo, char span) {
    return _mm_cmpeq_epi8(_mm_subs_epu8(_mm_sub_epi8(x, _mm_set1_epi8(lo)), _mm_set1_epi8(span)),
                          _mm_setzero_si128());
  };
  const __m128i letter = in(_mm_or_si128(v, _mm_set1_epi8(0x20)), 'a', 25);
  return _mm_or_si128(
      _mm_or_si128(letter, in(v, '0', 9)),
      _mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8('+')), _mm_cmpeq_epi8(v, _mm_set1_epi8('/'))));
}

// One bit a byte of the 16 at p, set for those in the alphabet.
__attribute__((always_inline)) inline unsigned mask16(const char* p) {
  const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
  return static_cast<unsigned>(_mm_movemask_epi8(inAlphabet16(v)));
}
#endif

#if defined(__x86_64__)
// The same test on the 32 bytes at p, in one function: a 32-byte vector is neither passed nor
// returned, as it would have no fixed way of being passed outside AVX2 code.
__attribute__((always_inline, target("avx2"))) inline uint32_t mask32(const char* p) {
  const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
  const __m256i zero = _mm256_setzero_si256();
  const __m256i lower = _mm256_or_si256(v, _mm256_set1_epi8(0x20));
  const __m256i letter = _mm256_cmpeq_epi8(
      _mm256_subs_epu8(_mm256_sub_epi8(lower, _mm256_set1_epi8('a')), _mm256_set1_epi8(25)), zero);
  const __m256i digit = _mm256_cmpeq_epi8(
      _mm256_subs_epu8(_mm256_sub_epi8(v, _mm256_set1_epi8('0')), _mm256_set1_epi8(9)), zero);
  const __m256i sign = _mm256_or_si256(_mm256_cmpeq_epi8(v, _mm256_set1_epi8('+')),
                                       _mm256_cmpeq_epi8(v, _mm256_set1_epi8('/')));
  const __m256i in = _mm256_or_si256(_mm256_or_si256(letter, digit), sign);
  return static_cast<uint32_t>(_mm256_movemask_epi8(in));
}
#endif

}  // namespace

bool block16(const char* p) {
#if defined(__SSE2__)
  return mask16(p) == 0xFFFF;
#else
  for (int k = 0; k < 16; ++k) {
    if (!is(kBase64, p[k])) return false;
  }
  return true;
#endif
}

size_t runEndScalar(std::string_view s, size_t i) {
  while (i < s.size() && is(kBase64, s[i])) ++i;
  return i;
}

#if defined(__SSE2__)
size_t runEndSse2(std::string_view s, size_t i) {
  for (; i + 16 <= s.size(); i += 16) {
    const unsigned out = ~mask16(s.data() + i) & 0xFFFF;
    if (out != 0) return i + static_cast<size_t>(__builtin_ctz(out));
  }
  return runEndScalar(s, i);
}
#endif

#if defined(__x86_64__)
// 64 bytes a round, the two halves tested together, so that a long run costs about one
// instruction per 8 bytes; the round where the run ends finds its byte from the two masks.
__attribute__((target("avx2"))) size_t runEndAvx2(std::string_view s, size_t i) {
  for (; i + 64 <= s.size(); i += 64) {
    const uint64_t in = mask32(s.data() + i) | uint64_t{mask32(s.data() + i + 32)} << 32;
    if (~in != 0) return i + static_cast<size_t>(__builtin_ctzll(~in));
  }
  return runEndSse2(s, i);
}
#endif

bool hasAvx2() {
#if defined(__x86_64__)
  static const bool avx2 = __builtin_cpu_supports("avx2");
  return avx2;
#else
  return false;
#endif
}

size_t runEnd(std::string_view s, size_t i) {
#if defined(__x86_64__)
  if (hasAvx2()) return runEndAvx2(s, i);
#endif
#if defined(__SSE2__)
  return runEndSse2(s, i);
#else
  return runEndScalar(s, i);
#endif
}

}  // namespace sqlsift::base64_run
