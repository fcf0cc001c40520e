// The preparation of a value for matching (prepareValue, declared in matcher.h): the prefilter
// and, where needed, the cleaned copy.

#include <algorithm>
#include <bit>
#include <cstring>
#include <iterator>
#include <string_view>
#include <utility>

#include "detect/anchor_marks.h"
#include "detect/anchor_narrowing.h"
#include "detect/expression_bytes.h"
#include "detect/hand_matchers.h"
#include "detect/matcher.h"
#include "text/utf8.h"

namespace sqlsift {

namespace {

using namespace expression_bytes;
using namespace hand_matchers;

// Stands in for every byte that begins no valid UTF-8 sequence. Over the catalogue's
// expressions it behaves as such a byte must: `.` and the negated classes match it, it is
// neither \w nor \s, and it equals no letter.
constexpr char kInvalidByteStandIn = '\x01';

// The prefilter: one scan of the value for the bytes that every match of an entry holds at a
// known place, each followed by a quick look at its neighbours, and the sparse probe for long
// base64 runs. Notes in prepared, for each selected entry that can match, the first places where
// one of its matches can begin (candidates, candidateCount, moreCandidates) and the last (last),
// and returns those entries. For the hand-written entries the look is the entry's whole matcher:
// every place noted is a match, and where it ends is noted with it (ends). For the others it may
// let a place through that then does not match; it never keeps one back.
class Prefilter {
 public:
  Prefilter(std::string_view text, Selection wanted, PreparedValue& prepared)
      : t_(text), wanted_(wanted), p_(prepared) {}

  Selection run() {
    Selection byAnchor = wanted_;
    byAnchor.reset(kLongBase64);
    if (byAnchor.any()) scanAnchors();
    // After the anchors, so that the probes find the value in the cache.
    if (wanted_[kLongBase64]) {
      note(kLongBase64, firstLongBase64(t_));
    }
    return found_;
  }

 private:
  // Every match of an entry begins where one of its checks let it through. Anchors are visited
  // in order of position, and the positions at which one entry is let through grow with them.
  // end: where the match ends, for the hand-written entries.
  void note(size_t entry, size_t begin, size_t end = 0) {
    if (!wanted_[entry]) return;
    size_t& count = p_.candidateCount[entry];
    if (!found_[entry]) {
      found_.set(entry);
      count = 0;
    }
    p_.last[entry] = begin;
    if (count < kKeptCandidates) {
      p_.ends[entry][count] = end;
      p_.candidates[entry][count++] = begin;
    } else {
      p_.moreCandidates.set(entry);
    }
  }

  void note(size_t entry, HandMatch m) {
    if (m) note(entry, m.Begin, m.End);
  }

  // The calls whose name ends at nameEnd's last byte.
  template <size_t... K>
  __attribute__((always_inline)) void namedCalls(size_t nameEnd, size_t q,
                                                 std::index_sequence<K...>) {
    const unsigned calls = kCallsEndingIn[static_cast<unsigned char>(t_[nameEnd - 1])];
    if (calls == 0) return;
    ((calls & (1u << K) ? note(kNamedCalls[K].Entry, namedCall<K>(t_, nameEnd, q)) : void()), ...);
    if (calls & kErrorReportingCall) {
      note(kErrorReportingSuppress, errorReportingSuppress(t_, nameEnd, q));
    }
  }

  // The calls: a name, white space and the "(" at q.
  void paren(size_t q) {
    const size_t j = skipSpaceBack(t_, q);
    if (j == 0) return;
    if (wanted_[kVariableFunction]) note(kVariableFunction, variableFunction(t_, j, q));
    namedCalls(j, q, std::make_index_sequence<std::size(kNamedCalls)>());
  }

  // The places of the entries RE2 decides: "<script" and "<iframe" from "<", "javascript" before
  // ":", "/" before "*", "$_GET[" and the other superglobals from "$".
  void tag(size_t q) {
    if (foldedFrom(t_, q + 1, "script") != std::string_view::npos) note(kScriptTag, q);
    if (foldedFrom(t_, q + 1, "iframe") != std::string_view::npos) note(kIframeTag, q);
  }

  void colon(size_t q) {
    const size_t begin = foldedBefore(t_, q, "javascript");
    if (begin != std::string_view::npos) note(kJavascriptProtocol, begin);
  }

  void star(size_t q) {
    if (q > 0 && t_[q - 1] == '/') note(kMalwareComment, q - 1);
  }

  void dollar(size_t q) {
    if (t_.size() - q > 5 && t_[q + 1] == '_' &&
        (exactAt(t_, q + 2, "GET[") || exactAt(t_, q + 2, "POST[") ||
         exactAt(t_, q + 2, "REQUEST[") || exactAt(t_, q + 2, "COOKIE["))) {
      note(kSuperglobalEval, q);
    }
  }

  void equals(size_t q) {
    const size_t j = skipSpaceBack(t_, q);
    if (j > 0) note(kEventHandler, eventHandler(t_, j, q));
  }

  void anchor(size_t q) {
    switch (t_[q]) {
      case '(':
        paren(q);
        break;
      case '<':
        tag(q);
        break;
      case ':':
        colon(q);
        break;
      case '=':
        equals(q);
        break;
      case '*':
        star(q);
        break;
      case '\\':
        note(kHexEncode, hexEncode(t_, q));
        break;
      case '$':
        dollar(q);
        break;
    }
  }

  __attribute__((always_inline)) void anchorsIn(size_t block, uint32_t marks) {
    for (; marks; marks &= marks - 1) anchor(block + static_cast<size_t>(__builtin_ctz(marks)));
  }

#if defined(__x86_64__)
  // The same 32 bytes at a time from the third byte on, on CPUs that have AVX2: the marks of up
  // to kStride blocks first, then the looks at them, so that with no call between them the
  // blocks' tables and constants stay in registers. Where the blocks are dense with marks, as
  // code is (kNarrowFrom in kStride blocks, 24 a KB), the second look at "(" and "=" lets most
  // of them go; in prose or base64 it would cost more than the looks it saves. A value's last
  // blocks, fewer than kStride, go one by one, as short values do.
  __attribute__((target("avx2,popcnt"))) size_t scanWideBlocks(size_t i) {
    constexpr size_t kStride = 64;
    constexpr size_t kNarrowFrom = 48;  // marks in kStride blocks
    uint32_t marks[kStride];
    for (; i + 32 * kStride + 1 <= t_.size(); i += 32 * kStride) {
      size_t marked = 0;
      for (size_t b = 0; b < kStride; ++b) {
        marks[b] = anchor_marks::marks32(t_.data() + i + 32 * b);
        marked += static_cast<size_t>(std::popcount(marks[b]));
      }
      if (marked >= kNarrowFrom) {
        anchor_narrowing::Narrowing32 narrowing(t_, i);
        for (size_t b = 0; b < kStride; ++b) marks[b] &= narrowing.keep(t_.data() + i + 32 * b);
      }
      for (size_t b = 0; b < kStride; ++b) anchorsIn(i + 32 * b, marks[b]);
    }
    for (; i + 33 <= t_.size(); i += 32) anchorsIn(i, anchor_marks::marks32(t_.data() + i));
    return i;
  }
#endif

  // The blocks from i on, as long as one more byte follows each; returns where it stopped.
  size_t scanBlocks(size_t i) {
#if defined(__SSE2__)
    for (; i + 17 <= t_.size(); i += 16) anchorsIn(i, anchor_marks::marks16(t_.data() + i));
#endif
    return i;
  }

  void scanAnchors() {
    const size_t n = t_.size();
    if (n == 0) return;
    // The first two bytes one by one: the blocks read two bytes before them.
    size_t i = 0;
    for (; i < std::min<size_t>(n, 2); ++i) {
      if (is(kAnchor, t_[i])) anchor(i);
    }
#if defined(__x86_64__)
    static const bool avx2 = __builtin_cpu_supports("avx2") && __builtin_cpu_supports("popcnt");
    if (avx2) i = scanWideBlocks(i);
#endif
    for (i = scanBlocks(i); i < n; ++i) {
      if (is(kAnchor, t_[i])) anchor(i);
    }
  }

  std::string_view t_;
  Selection wanted_;
  Selection found_;
  PreparedValue& p_;
};

}  // namespace

void prepareValue(std::string_view text, Selection selection, PreparedValue& prepared) {
  prepared.text = text;
  prepared.subject = text;
  prepared.offset = 0;
  prepared.found.reset();
  prepared.moreCandidates.reset();
  if (text.empty() || selection.none()) return;
  // The prefilter looks only at ASCII bytes and at the whole sequences of U+017F and U+212A,
  // none of which the cleaning below changes, and the stand-in byte falls in none of the classes
  // it tests; so it gives the same answer on the value as on its cleaned copy, and most values
  // are done before the UTF-8 check is needed.
  prepared.found = Prefilter(text, selection, prepared).run();
  if (prepared.found.none()) return;

  // The searches read nothing before the first place an entry can match but the byte just
  // before it, and only to ask whether it is a word character. That place is an ASCII byte,
  // where decoding from the start and decoding from there agree; so only what follows needs the
  // check, and the copy starts one byte earlier. That byte is kept when it is ASCII and
  // replaced otherwise, a non-word character either way.
  // The hand-written entries need no expression.
  size_t from = text.size();
  for (size_t i = 0; i < kCatalogueSize; ++i) {
    if (!prepared.found[i] || kHandWritten[i]) continue;
    from = std::min(from, prepared.first(i));
  }
  if (from < text.size() && !isValidUtf8(text.substr(from))) {
    prepared.offset = from > 0 ? from - 1 : 0;
    replaceInvalidUtf8(text.substr(prepared.offset), kInvalidByteStandIn, prepared.cleaned);
    prepared.subject = prepared.cleaned;
  }
}

}  // namespace sqlsift
