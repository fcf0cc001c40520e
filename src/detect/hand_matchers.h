#pragma once

// The catalogue entries whose matches are decided by hand (catalogue.h marks them
// DecidedBy::kHandWritten and holds the expression each one stands for): a function named after
// each entry (event_handler: eventHandler), and for the seven calls of a function by name their
// rows in kNamedCalls, which namedCall serves. Each is the whole of its expression: the tests and
// fuzz_matcher check it against RE2 running that expression.
//
// The prefilter calls them from the byte that every match of the entry holds at a known place:
// "(" for the calls (with nameEnd, where the name before it ends once white space is skipped
// back, at least 1), "=" for the handlers, "\" for \x. Inline, because they run at every such
// byte of a value.

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "detect/catalogue.h"
#include "detect/expression_bytes.h"
#include "detect/matcher.h"

#if defined(__SSE2__)
#include <immintrin.h>
#endif

namespace sqlsift::hand_matchers {

using namespace expression_bytes;

// The entries this file decides: those the catalogue marks kHandWritten.
inline constexpr Selection kHandWritten{
    1ull << kEvalFunction | 1ull << kAssertFunction | 1ull << kCreateFunction |
    1ull << kExecFunction | 1ull << kBase64Decode | 1ull << kGzinflate | 1ull << kStrRot13 |
    1ull << kLongBase64 | 1ull << kEventHandler | 1ull << kErrorReportingSuppress |
    1ull << kVariableFunction | 1ull << kHexEncode};
static_assert(
    [] {
      for (const CatalogueEntry& e : kCatalogue) {
        if ((e.Decider == DecidedBy::kHandWritten) != kHandWritten[e.Index]) return false;
      }
      return true;
    }(),
    "an entry the catalogue marks kHandWritten has no function here, or one here is not so marked");

// The match [Begin, End) of the value, or none (Begin npos).
struct HandMatch {
  size_t Begin = std::string_view::npos;
  size_t End = 0;
  explicit operator bool() const { return Begin != std::string_view::npos; }
};

// The calls of a function by name, \bNAME\s*\(: eval_function, assert_function,
// create_function, exec_function (four names), base64_decode, gzinflate and str_rot13.
struct NamedCall {
  EntryIndex Entry;
  std::string_view Name;
};

inline constexpr NamedCall kNamedCalls[] = {
    {kEvalFunction, "eval"},
    {kAssertFunction, "assert"},
    {kCreateFunction, "create_function"},
    {kExecFunction, "exec"},
    {kExecFunction, "system"},
    {kExecFunction, "passthru"},
    {kExecFunction, "shell_exec"},
    {kBase64Decode, "base64_decode"},
    {kGzinflate, "gzinflate"},
    {kStrRot13, "str_rot13"},
};

// For each byte, the calls whose name ends in it (bit k: kNamedCalls[k]), so that the names are
// tried only where the byte before the white space and "(" is their last letter.
inline constexpr std::array<uint16_t, 256> kCallsEndingIn = [] {
  std::array<uint16_t, 256> calls{};
  for (size_t k = 0; k < std::size(kNamedCalls); ++k) {
    calls[static_cast<unsigned char>(kNamedCalls[k].Name.back())] |= uint16_t(1u << k);
  }
  return calls;
}();

// The named call `call` with its name ending at nameEnd and the "(" at paren. Of the four names
// of exec_function, "exec" and "shell_exec" end alike but never both match: "_" is a word
// character.
inline HandMatch namedCall(std::string_view t, size_t nameEnd, size_t paren,
                           const NamedCall& call) {
  const std::string_view name = call.Name;
  if (nameEnd < name.size()) return {};
  const size_t begin = nameEnd - name.size();
  if (!exactAt(t, begin, name) || !boundaryBefore(t, begin)) return {};
  return {begin, paren + 1};
}

// error_reporting_suppress: error_reporting\s*\(\s*0\s*\)  (no \b before it)
inline HandMatch errorReportingSuppress(std::string_view t, size_t nameEnd, size_t paren) {
  const std::string_view name = "error_reporting";
  if (t[nameEnd - 1] != 'g') return {};  // the quick test: most "(" are not after a "g"
  if (nameEnd < name.size() || !exactAt(t, nameEnd - name.size(), name)) return {};
  const size_t zero = skipSpace(t, paren + 1);
  if (zero == t.size() || t[zero] != '0') return {};
  const size_t close = skipSpace(t, zero + 1);
  if (close == t.size() || t[close] != ')') return {};
  return {nameEnd - name.size(), close + 1};
}

// variable_function: \$[a-zA-Z_]\w*\s*\(
// The name is the whole run of word characters before nameEnd: \w* takes all of it, and a
// shorter name would leave a word character where white space or "(" must follow.
inline HandMatch variableFunction(std::string_view t, size_t nameEnd, size_t paren) {
  if (!is(kWord, t[nameEnd - 1])) return {};
  size_t k = nameEnd - 1;
  while (k > 0 && is(kWord, t[k - 1])) --k;
  if (k == 0 || t[k - 1] != '$' || is(kDigit, t[k])) return {};
  return {k - 1, paren + 1};
}

// event_handler: (?i)\b(?:onerror|onload|onclick|onmouseover)\s*=
// The name ends at nameEnd, the "=" is at equals. By the name's last letter, which most "=" in
// a value are not next to; no two of the names end alike, so one at most matches.
inline HandMatch eventHandler(std::string_view t, size_t nameEnd, size_t equals) {
  const auto handler = [&](std::string_view name) -> HandMatch {
    const size_t begin = foldedBefore(t, nameEnd, name);
    if (begin == std::string_view::npos || !boundaryBefore(t, begin)) return {};
    return {begin, equals + 1};
  };
  switch (static_cast<unsigned char>(t[nameEnd - 1]) | 0x20) {
    case 'r':
      if (HandMatch m = handler("onerror")) return m;
      return handler("onmouseover");
    case 'd':
      return handler("onload");
    case 'k':
    case 0xAA:  // the last byte of U+212A, which (?i) takes for k
      return handler("onclick");
  }
  return {};
}

// hex_encode: \\x[0-9a-fA-F]{2}, from the "\" at backslash.
inline HandMatch hexEncode(std::string_view t, size_t backslash) {
  const size_t q = backslash;
  if (q + 4 > t.size() || t[q + 1] != 'x' || !is(kHex, t[q + 2]) || !is(kHex, t[q + 3])) return {};
  return {q, q + 4};
}

// long_base64: [A-Za-z0-9+/]{200,}={0,2}
// It matches exactly where a run of at least 200 characters of the alphabet begins: the
// repetition is greedy and the run's next byte is not in it.
inline constexpr size_t kMinBase64Run = 200;

// Whether the 16 bytes at p are all in the base64 alphabet.
inline __attribute__((always_inline)) bool base64Block(const char* p) {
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
inline size_t base64RunEnd(std::string_view s, size_t i) {
  while (i + 16 <= s.size() && base64Block(s.data() + i)) i += 16;
  while (i < s.size() && is(kBase64, s[i])) ++i;
  return i;
}

// Where the first long_base64 match begins: the first run of at least kMinBase64Run characters
// of the alphabet, or npos. The first multiple p of kStride inside such a run lies at most
// kStride - 1 bytes after its start, so the 16 bytes from p are in the run too. Only those
// blocks are probed; a run is measured when its probe succeeds.
inline size_t firstLongBase64(std::string_view s) {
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
inline void longBase64(std::string_view s, size_t first, std::vector<Match>& out) {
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
