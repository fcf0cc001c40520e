#include "detect/hand_matchers.h"

#if defined(__SSE2__)
#include <immintrin.h>
#endif

namespace sqlsift::hand_matchers {

namespace {

// long_base64: [A-Za-z0-9+/]{200,}={0,2}
// It matches exactly where a run of at least 200 characters of the alphabet begins: the
// repetition is greedy and the run's next byte is not in it.
constexpr size_t kMinBase64Run = 200;

// Whether the 16 bytes at p are all in the base64 alphabet.
__attribute__((always_inline)) inline bool base64Block(const char* p) {
#if defined(__SSE2__)
  const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
  // x is in [lo, lo + span] when x - lo, taken without sign, saturates to 0 after - span.
  auto in = [](__m128i x, char lo, char span) {
    return _mm_cmpeq_epi8(_mm_subs_epu8(_mm_sub_epi8(x, _mm_set1_epi8(lo)), _mm_set1_epi8(span)),
                          _mm_setzero_si128());
  };
  const __m128i letter = in(_mm_or_si128(v, _mm_set1_epi8(0x20)), 'a', 25);
  const __m128i m = _mm_or_si128(
      _mm_or_si128(letter, in(v, '0', 9)),
      _mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8('+')), _mm_cmpeq_epi8(v, _mm_set1_epi8('/'))));
  return _mm_movemask_epi8(m) == 0xFFFF;
#else
  for (int k = 0; k < 16; ++k) {
    if (!is(kBase64, p[k])) return false;
  }
  return true;
#endif
}

// The end of the run of base64 characters that goes on at i.
size_t base64RunEnd(std::string_view s, size_t i) {
  while (i + 16 <= s.size() && base64Block(s.data() + i)) i += 16;
  while (i < s.size() && is(kBase64, s[i])) ++i;
  return i;
}

// Where the first long_base64 match begins: the first run of at least kMinBase64Run characters
// of the alphabet, or npos. The first multiple p of kStride inside such a run lies at most
// kStride - 1 bytes after its start, so the 16 bytes from p are in the run too. Only those
// blocks are probed; a run is measured when its probe succeeds.
}  // namespace

size_t firstLongBase64(std::string_view s) {
  constexpr size_t kStride = kMinBase64Run - 16;
  const size_t n = s.size();
  size_t done = 0;  // everything before this is known to hold no long run
  for (size_t p = 0; p + 16 <= n; p += kStride) {
    if (p < done || !base64Block(s.data() + p)) continue;
    size_t begin = p;
    while (begin > done && is(kBase64, s[begin - 1])) --begin;
    const size_t end = base64RunEnd(s, p + 16);
    if (end - begin >= kMinBase64Run) return begin;
    done = end;
  }
  return std::string_view::npos;
}

// The successive matches of long_base64 from first, where firstLongBase64 found one. Each is a
// whole run of the alphabet and up to two "=" after it; the next search starts after those,
// outside any run. Appends at most kMaxMatchesPerEntry.
void longBase64(std::string_view s, size_t first, std::vector<Match>& out) {
  size_t pos = first;
  for (size_t n = 0; n < kMaxMatchesPerEntry && pos != std::string_view::npos; ++n) {
    size_t end = base64RunEnd(s, pos + kMinBase64Run);
    for (int k = 0; k < 2 && end < s.size() && s[end] == '='; ++k) ++end;
    out.push_back(Match{kLongBase64, pos, end});
    const size_t next = firstLongBase64(s.substr(end));
    pos = next == std::string_view::npos ? next : end + next;
  }
}

}  // namespace sqlsift::hand_matchers
