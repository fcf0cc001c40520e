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
#include <string_view>
#include <vector>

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

// script_tag: (?i)<script[^>]*>.*?</script>, anchored at the "<" at lt. Not an entry this file
// decides: the prefilter's places and the search past them stay the expression's (catalogue.h
// marks it kExpression), and only the match anchored at a place is made here, as it is the
// most of what a scan of many short posts spends in RE2. The tag ends at the first ">" after
// "<script" ([^>]* takes every other byte, line feeds too), and the match at the first
// "</script>" after that, unless a line feed comes first (`.` takes any byte but that one: t is
// the subject, where invalid UTF-8 is already replaced).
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

// long_base64: [A-Za-z0-9+/]{200,}={0,2}. Not inline (hand_matchers.cpp): it runs once a value,
// from no anchor. firstLongBase64 returns the first match, or none.
HandMatch firstLongBase64(std::string_view s);
// Appends first, a match that firstLongBase64 found, and the successive matches after it, at
// most kMaxMatchesPerEntry.
void longBase64(std::string_view s, HandMatch first, std::vector<Match>& out);

}  // namespace sqlsift::hand_matchers
