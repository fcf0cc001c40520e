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
// byte of a value (all but long_base64's, which runs once a value).

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>
#include <vector>

#if defined(__SSE2__)
#include <immintrin.h>
#endif

#include "detect/catalogue.h"
#include "detect/expression_bytes.h"
#include "detect/matcher.h"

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

// For each byte, the calls whose name ends in it: bit K for kNamedCalls[K], and
// kErrorReportingCall for error_reporting_suppress. Most "(" in a value are after a byte that
// ends none of them.
inline constexpr unsigned kErrorReportingCall = 1u << std::size(kNamedCalls);
inline constexpr std::array<uint16_t, 256> kCallsEndingIn = [] {
  std::array<uint16_t, 256> calls{};
  for (size_t k = 0; k < std::size(kNamedCalls); ++k) {
    calls[static_cast<unsigned char>(kNamedCalls[k].Name.back())] |= uint16_t(1u << k);
  }
  calls['g'] |= kErrorReportingCall;  // error_reporting
  return calls;
}();

// The named call kNamedCalls[K] with its name ending at nameEnd (where its last letter is) and
// the "(" at paren. K is a constant, so that the name is compared as one. Of the four names of
// exec_function, "exec" and "shell_exec" end alike but never both match: "_" is a word character.
template <size_t K>
__attribute__((always_inline)) inline HandMatch namedCall(std::string_view t, size_t nameEnd,
                                                          size_t paren) {
  constexpr std::string_view name = kNamedCalls[K].Name;
  if (nameEnd < name.size()) return {};
  const size_t begin = nameEnd - name.size();
  if (!exactAt(t, begin, name) || !boundaryBefore(t, begin)) return {};
  return {begin, paren + 1};
}

// error_reporting_suppress: error_reporting\s*\(\s*0\s*\)  (no \b before it)
inline HandMatch errorReportingSuppress(std::string_view t, size_t nameEnd, size_t paren) {
  const std::string_view name = "error_reporting";
  if (nameEnd < name.size() || !exactAt(t, nameEnd - name.size(), name)) return {};
  const size_t zero = skipSpace(t, paren + 1);
  if (zero == t.size() || t[zero] != '0') return {};
  const size_t close = skipSpace(t, zero + 1);
  if (close == t.size() || t[close] != ')') return {};
  return {nameEnd - name.size(), close + 1};
}

// Where the run of word characters that ends at end begins: 16 bytes at a time where there
// are 16 before it, as a name is seldom longer. The compares are signed, so that no byte at
// 0x80 or above is a letter or a digit.
inline size_t wordRunStart(std::string_view t, size_t end) {
#if defined(__SSE2__)
  for (; end >= 16; end -= 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(t.data() + end - 16));
    const __m128i lower = _mm_or_si128(v, _mm_set1_epi8(0x20));
    const __m128i letter = _mm_and_si128(_mm_cmpgt_epi8(lower, _mm_set1_epi8('a' - 1)),
                                         _mm_cmpgt_epi8(_mm_set1_epi8('z' + 1), lower));
    const __m128i digit = _mm_and_si128(_mm_cmpgt_epi8(v, _mm_set1_epi8('0' - 1)),
                                        _mm_cmpgt_epi8(_mm_set1_epi8('9' + 1), v));
    const __m128i word =
        _mm_or_si128(_mm_or_si128(letter, digit), _mm_cmpeq_epi8(v, _mm_set1_epi8('_')));
    const unsigned other = ~static_cast<unsigned>(_mm_movemask_epi8(word)) & 0xFFFFu;
    if (other != 0) return end - 16 + static_cast<size_t>(32 - __builtin_clz(other));
  }
#endif
  while (end > 0 && is(kWord, t[end - 1])) --end;
  return end;
}

// variable_function: \$[a-zA-Z_]\w*\s*\(
// The name is the whole run of word characters before nameEnd: \w* takes all of it, and a
// shorter name would leave a word character where white space or "(" must follow.
inline HandMatch variableFunction(std::string_view t, size_t nameEnd, size_t paren) {
  if (!is(kWord, t[nameEnd - 1])) return {};
  const size_t k = wordRunStart(t, nameEnd - 1);
  if (k == 0 || t[k - 1] != '$' || is(kDigit, t[k])) return {};
  return {k - 1, paren + 1};
}

// event_handler: (?i)\b(?:onerror|onload|onclick|onmouseover)\s*=
// The name ends at nameEnd, the "=" is at equals. By the name's last letter, which most "=" in
// a value are not next to; onerror and onmouseover share theirs, but no text ends in both.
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

// The matches anchored at a place of the entries RE2 otherwise decides: script_tag, iframe_tag,
// superglobal_eval and malware_comment. Not entries this file decides: their places, the
// places ruled out after one that fails and the search past the kept places stay the
// expression's (catalogue.h marks them kExpression), and only the match anchored at a place is
// made here, as that was the most of what a scan of code or of many short posts spent in RE2.
// t is the subject, where invalid UTF-8 is already replaced, so that `.` takes every byte but a
// line feed.

// script_tag: (?i)<script[^>]*>.*?</script>, at the "<" at lt. The tag ends at the first ">"
// after "<script" ([^>]* takes every other byte, line feeds too), and the match at the first
// "</script>" after that, unless a line feed comes first.
inline HandMatch scriptTagAt(std::string_view t, size_t lt) {
  const size_t name = foldedFrom(t, lt + 1, "script");
  if (name == std::string_view::npos) return {};
  const size_t gt = t.find('>', name);
  if (gt == std::string_view::npos) return {};
  for (size_t from = gt + 1;;) {
    const size_t open = t.find('<', from);
    if (open == std::string_view::npos) return {};
    if (t.substr(from, open - from).find('\n') != std::string_view::npos) return {};
    if (open + 1 < t.size() && t[open + 1] == '/') {
      const size_t end = foldedFrom(t, open + 2, "script");
      if (end != std::string_view::npos && end < t.size() && t[end] == '>') return {lt, end + 1};
    }
    from = open + 1;
  }
}

// iframe_tag: (?i)<iframe[^>]*(?:hidden|width=0|height=0)[^>]*>, at the "<" at lt. Neither
// [^>]* nor a word crosses a ">", so the match ends at the first ">" after "<iframe", and is
// one when a word lies whole before it.
inline HandMatch iframeTagAt(std::string_view t, size_t lt) {
  const size_t name = foldedFrom(t, lt + 1, "iframe");
  if (name == std::string_view::npos) return {};
  const size_t gt = t.find('>', name);
  if (gt == std::string_view::npos) return {};
  for (size_t i = name; i < gt; ++i) {
    switch (static_cast<unsigned char>(t[i]) | 0x20) {
      case 'h':
        if (foldedFrom(t, i, "hidden") <= gt || foldedFrom(t, i, "height=0") <= gt) {
          return {lt, gt + 1};
        }
        break;
      case 'w':
        if (foldedFrom(t, i, "width=0") <= gt) return {lt, gt + 1};
        break;
    }
  }
  return {};
}

// superglobal_eval: (?:\$_(?:GET|POST|REQUEST|COOKIE))\[.*\]\s*\(\s*\$, at the "$" at dollar,
// which the prefilter let through for its name and "[". `.*` takes the rest of the line and
// gives back from its end, so the match's "]" is the last one on the line that the rest
// follows; \s, unlike `.`, takes line feeds too.
inline HandMatch superglobalEvalAt(std::string_view t, size_t dollar) {
  const size_t bracket = t.find('[', dollar);
  if (bracket == std::string_view::npos) return {};
  size_t lineEnd = t.find('\n', bracket + 1);
  if (lineEnd == std::string_view::npos) lineEnd = t.size();
  for (size_t k = lineEnd; k > bracket + 1;) {
    // The last "]" before k, after the "[".
    const void* close = ::memrchr(t.data() + bracket + 1, ']', k - (bracket + 1));
    if (close == nullptr) break;
    k = static_cast<size_t>(static_cast<const char*>(close) - t.data());
    const size_t paren = skipSpace(t, k + 1);
    if (paren == t.size() || t[paren] != '(') continue;
    const size_t last = skipSpace(t, paren + 1);
    if (last < t.size() && t[last] == '$') return {dollar, last + 1};
  }
  return {};
}

// malware_comment: (?i)/\*.*(?:shell|backdoor|webshell|hack|c99|r57).*\*/, at the "/" at slash.
// Both `.*` take all they can of the line: the match ends at the line's last "*/", and is one
// when a word lies whole between the "/*" and that "*/" ("webshell" holds "shell").
inline HandMatch malwareCommentAt(std::string_view t, size_t slash) {
  const size_t from = slash + 2;
  size_t lineEnd = t.find('\n', from);
  if (lineEnd == std::string_view::npos) lineEnd = t.size();
  if (lineEnd < from) return {};
  const size_t close = t.substr(from, lineEnd - from).rfind("*/");
  if (close == std::string_view::npos) return {};
  const size_t end = from + close;  // where the "*/" begins
  const auto within = [&](size_t i, std::string_view word) {
    return foldedFrom(t, i, word) <= end;
  };
  for (size_t i = from; i < end; ++i) {
    bool word = false;
    switch (static_cast<unsigned char>(t[i]) | 0x20) {
      case 's':
      case 0xC5 | 0x20:  // 0xC5, the first byte of U+017F, which (?i) takes for s
        word = within(i, "shell");
        break;
      case 'b':
        word = within(i, "backdoor");
        break;
      case 'h':
        word = within(i, "hack");
        break;
      case 'c':
        word = within(i, "c99");
        break;
      case 'r':
        word = within(i, "r57");
        break;
    }
    if (word) return {slash, end + 2};
  }
  return {};
}

// long_base64: [A-Za-z0-9+/]{200,}={0,2}. Not inline (hand_matchers.cpp): it runs once a value,
// from no anchor. firstLongBase64 returns the first match, or none.
HandMatch firstLongBase64(std::string_view s);
// Appends first, a match that firstLongBase64 found, and the successive matches after it, at
// most kMaxMatchesPerEntry.
void longBase64(std::string_view s, HandMatch first, std::vector<Match>& out);

}  // namespace sqlsift::hand_matchers
