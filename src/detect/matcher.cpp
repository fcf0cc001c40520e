#include "detect/matcher.h"

#include <re2/re2.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>

#include "detect/catalogue.h"
#include "text/utf8.h"

#if defined(__SSE2__)
#include <immintrin.h>
#endif

namespace sqlsift {

namespace {

// Catalogue indexes, in catalogue order.
enum Entry : size_t {
  kEval,
  kAssert,
  kCreateFunction,
  kExec,
  kBase64Decode,
  kGzinflate,
  kStrRot13,
  kLongBase64,
  kScriptTag,
  kIframeTag,
  kJavascript,
  kEventHandler,
  kSuperglobal,
  kErrorReporting,
  kVariableFunction,
  kMalwareComment,
  kHexEncode,
};

constexpr size_t kMinBase64Run = 200;

// The entries whose check in the prefilter is their whole expression: a word, white space and
// "(" or "=" (and for error_reporting "0" and ")"), "\x" and two digits. Every place noted for
// them is a match, and its end is noted with it.
constexpr Selection kMatchedByPrefilter{
    (1u << kEval) | (1u << kAssert) | (1u << kCreateFunction) | (1u << kExec) |
    (1u << kBase64Decode) | (1u << kGzinflate) | (1u << kStrRot13) | (1u << kEventHandler) |
    (1u << kErrorReporting) | (1u << kVariableFunction) | (1u << kHexEncode)};

// Stands in for every byte that begins no valid UTF-8 sequence. Over the catalogue's
// expressions it behaves as such a byte must: `.` and the negated classes match it, it is
// neither \w nor \s, and it equals no letter.
constexpr char kInvalidByteStandIn = '\x01';

// Byte classes of the expressions: ASCII only, as RE2 has them.
enum : uint8_t { kWord = 1, kSpace = 2, kBase64 = 4, kHex = 8, kDigit = 16, kAnchor = 32 };

constexpr std::array<uint8_t, 256> kClass = [] {
  std::array<uint8_t, 256> c{};
  for (int b = 'a'; b <= 'z'; ++b) c[b] |= kWord | kBase64;
  for (int b = 'A'; b <= 'Z'; ++b) c[b] |= kWord | kBase64;
  for (int b = '0'; b <= '9'; ++b) c[b] |= kWord | kBase64 | kHex | kDigit;
  for (int b : {'a', 'b', 'c', 'd', 'e', 'f', 'A', 'B', 'C', 'D', 'E', 'F'}) c[b] |= kHex;
  c['_'] |= kWord;
  c['+'] |= kBase64;
  c['/'] |= kBase64;
  for (int b : {'\t', '\n', '\f', '\r', ' '}) c[b] |= kSpace;
  for (int b : {'(', '<', ':', '=', '*', '\\', '$'}) c[b] |= kAnchor;
  return c;
}();

bool is(uint8_t cls, char c) { return kClass[static_cast<unsigned char>(c)] & cls; }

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
size_t base64RunEnd(std::string_view s, size_t i) {
  while (i + 16 <= s.size() && base64Block(s.data() + i)) i += 16;
  while (i < s.size() && is(kBase64, s[i])) ++i;
  return i;
}

// Where the first run of at least kMinBase64Run characters of the base64 alphabet begins, or
// npos. long_base64 matches exactly when there is such a run, and its first match begins there.
// The first multiple p of kStride inside such a run lies at most kStride - 1 bytes after its
// start, so the 16 bytes from p are in the run too. Only those blocks are probed; a run is
// measured when its probe succeeds.
size_t findLongBase64Run(std::string_view s) {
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

// The successive matches of long_base64 from pos, where a long run begins. Each is a whole
// run of the alphabet (the repetition is greedy and the run's next byte is not in it) and up
// to two "=" after it; the next search starts after those, outside any run.
void longBase64(std::string_view s, size_t pos, std::vector<Match>& out) {
  for (size_t n = 0; n < kMaxMatchesPerEntry && pos != std::string_view::npos; ++n) {
    size_t end = base64RunEnd(s, pos + kMinBase64Run);
    for (int k = 0; k < 2 && end < s.size() && s[end] == '='; ++k) ++end;
    out.push_back(Match{kLongBase64, pos, end});
    const size_t next = findLongBase64Run(s.substr(end));
    pos = next == std::string_view::npos ? next : end + next;
  }
}

// The prefilter: one scan for the bytes that every match of an entry must hold at a known
// place ("(" for the function calls, "<" for tags, ":" for javascript:, "=" for handlers, "*" of
// "/*", "\" of "\x", "$" of the superglobals), each followed by a quick look at its neighbours,
// and the sparse probe for long base64 runs. It finds which entries can match and, for each,
// the first and the last position at which one of its matches can begin. For most entries
// (kMatchedByPrefilter) the look is the whole expression, and what it notes are the matches;
// for the others it may let a place through that then does not match. It never keeps one back.
class Prefilter {
 public:
  Prefilter(std::string_view text, Selection wanted) : t_(text), wanted_(wanted) {}

  // The selected entries that can match, and for each the range in which its matches begin
  // and the first places in it.
  Selection run(PreparedValue& prepared) {
    p_ = &prepared;
    Selection byAnchor = wanted_;
    byAnchor.reset(kLongBase64);
    if (byAnchor.any()) scanAnchors();
    // After the anchors, so that the probes find the value in the cache.
    if (wanted_[kLongBase64]) {
      const size_t run = findLongBase64Run(t_);
      if (run != std::string_view::npos) note(kLongBase64, run);
    }
    return found_;
  }

 private:
  unsigned char at(size_t i) const { return static_cast<unsigned char>(t_[i]); }

  // Every match of an entry begins where one of its checks let it through. Anchors are visited
  // in order of position, and the positions at which one entry is let through grow with them.
  // end: where the match ends, for the entries whose check is their whole expression.
  void note(size_t entry, size_t begin, size_t end = 0) {
    if (!wanted_[entry]) return;
    size_t& count = p_->candidateCount[entry];
    if (!found_[entry]) {
      found_.set(entry);
      count = 0;
    }
    p_->last[entry] = begin;
    if (count < kKeptCandidates) {
      p_->ends[entry][count] = end;
      p_->candidates[entry][count++] = begin;
    } else {
      p_->moreCandidates.set(entry);
    }
  }

  // The letters of word (lower-case ASCII) as (?i) compares them: either case, and U+017F
  // for s and U+212A for k. Returns where the word ends when it begins at i, or npos.
  size_t foldedFrom(size_t i, std::string_view word) const {
    for (char c : word) {
      if (i < t_.size() && (at(i) | 0x20) == static_cast<unsigned char>(c)) {
        i += 1;
      } else if (c == 's' && exactAt(i, "\xC5\xBF")) {
        i += 2;
      } else if (c == 'k' && exactAt(i, "\xE2\x84\xAA")) {
        i += 3;
      } else {
        return std::string_view::npos;
      }
    }
    return i;
  }

  // The same for a word that ends at j: returns where it begins, or npos.
  size_t foldedBefore(size_t j, std::string_view word) const {
    for (size_t k = word.size(); k-- > 0;) {
      const char c = word[k];
      if (j >= 1 && (at(j - 1) | 0x20) == static_cast<unsigned char>(c)) {
        j -= 1;
      } else if (c == 's' && j >= 2 && exactAt(j - 2, "\xC5\xBF")) {
        j -= 2;
      } else if (c == 'k' && j >= 3 && exactAt(j - 3, "\xE2\x84\xAA")) {
        j -= 3;
      } else {
        return std::string_view::npos;
      }
    }
    return j;
  }

  bool exactAt(size_t i, std::string_view s) const {
    return i + s.size() <= t_.size() && std::memcmp(t_.data() + i, s.data(), s.size()) == 0;
  }

  // \b before position i, next to a word character at i.
  bool boundaryBefore(size_t i) const { return i == 0 || !is(kWord, t_[i - 1]); }

  size_t skipSpaceBack(size_t j) const {
    while (j > 0 && is(kSpace, t_[j - 1])) --j;
    return j;
  }

  size_t skipSpace(size_t i) const {
    while (i < t_.size() && is(kSpace, t_[i])) ++i;
    return i;
  }

  // A word that ends at j, followed by white space and the "(" at q.
  void call(size_t j, size_t q, size_t entry, std::string_view word, bool boundary) {
    if (j < word.size()) return;
    const size_t begin = j - word.size();
    if (exactAt(begin, word) && (!boundary || boundaryBefore(begin))) note(entry, begin, q + 1);
  }

  // "error_reporting" that ends at j, white space, the "(" at q, then "0" and ")" with white
  // space around.
  void errorReporting(size_t j, size_t q) {
    const std::string_view word = "error_reporting";
    if (j < word.size() || !exactAt(j - word.size(), word)) return;
    const size_t zero = skipSpace(q + 1);
    if (zero == t_.size() || t_[zero] != '0') return;
    const size_t close = skipSpace(zero + 1);
    if (close < t_.size() && t_[close] == ')') note(kErrorReporting, j - word.size(), close + 1);
  }

  void paren(size_t q) {
    const size_t j = skipSpaceBack(q);
    if (j == 0) return;
    switch (t_[j - 1]) {
      case 'l':
        call(j, q, kEval, "eval", true);
        break;
      case 't':
        call(j, q, kAssert, "assert", true);
        break;
      case 'n':
        call(j, q, kCreateFunction, "create_function", true);
        break;
      case 'c':
        call(j, q, kExec, "exec", true);
        call(j, q, kExec, "shell_exec", true);
        break;
      case 'm':
        call(j, q, kExec, "system", true);
        break;
      case 'u':
        call(j, q, kExec, "passthru", true);
        break;
      case 'e':
        call(j, q, kBase64Decode, "base64_decode", true);
        call(j, q, kGzinflate, "gzinflate", true);
        break;
      case '3':
        call(j, q, kStrRot13, "str_rot13", true);
        break;
      case 'g':
        errorReporting(j, q);
        break;
    }
    // $name, then white space and "(": the name is the whole word run before j.
    if (wanted_[kVariableFunction] && is(kWord, t_[j - 1])) {
      size_t k = j - 1;
      while (k > 0 && is(kWord, t_[k - 1])) --k;
      if (k > 0 && t_[k - 1] == '$' && !is(kDigit, t_[k])) note(kVariableFunction, k - 1, q + 1);
    }
  }

  // "<script" and "<iframe".
  void tag(size_t q) {
    if (foldedFrom(q + 1, "script") != std::string_view::npos) note(kScriptTag, q);
    if (foldedFrom(q + 1, "iframe") != std::string_view::npos) note(kIframeTag, q);
  }

  // "javascript" before ":".
  void colon(size_t q) {
    const size_t begin = foldedBefore(q, "javascript");
    if (begin != std::string_view::npos) note(kJavascript, begin);
  }

  // A handler name at a word boundary, white space and "=".
  void equals(size_t q) {
    const size_t j = skipSpaceBack(q);
    if (j == 0) return;
    const auto handler = [&](std::string_view name) {
      const size_t begin = foldedBefore(j, name);
      if (begin != std::string_view::npos && boundaryBefore(begin)) {
        note(kEventHandler, begin, q + 1);
      }
    };
    // By the name's last letter, which most "=" in a value are not next to.
    switch (at(j - 1) | 0x20) {
      case 'r':
        handler(std::string_view("onerror"));
        handler(std::string_view("onmouseover"));
        break;
      case 'd':
        handler(std::string_view("onload"));
        break;
      case 'k':
      case 0xAA:  // the last byte of U+212A, which (?i) takes for k
        handler(std::string_view("onclick"));
        break;
    }
  }

  void star(size_t q) {
    if (q > 0 && t_[q - 1] == '/') note(kMalwareComment, q - 1);
  }

  void backslash(size_t q) {
    if (q + 4 <= t_.size() && t_[q + 1] == 'x' && is(kHex, t_[q + 2]) && is(kHex, t_[q + 3])) {
      note(kHexEncode, q, q + 4);
    }
  }

  void dollar(size_t q) {
    if (t_.size() - q > 5 && t_[q + 1] == '_' &&
        (exactAt(q + 2, "GET[") || exactAt(q + 2, "POST[") || exactAt(q + 2, "REQUEST[") ||
         exactAt(q + 2, "COOKIE["))) {
      note(kSuperglobal, q);
    }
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
        backslash(q);
        break;
      case '$':
        dollar(q);
        break;
    }
  }

  // Each anchor together with the neighbour that its check needs first: the byte before ":"
  // ends "javascript", the one before "=" ends a handler name or is white space, the one after
  // "<" begins "script" or "iframe", "/" before "*", "x" after "\", "_" after "$". Only "("
  // goes through alone. V is a vector of bytes, filled with the marks (0xFF) of the block at p;
  // reads one byte before p and one after the block. (Not returned: a vector wider than the
  // default target's would have no fixed way of being passed.)
  template <class V>
  static __attribute__((always_inline)) void markAnchors(const char* p, V& marks) {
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

  // The blocks of 16 bytes from i on, as long as one more byte follows; returns where it stopped.
  size_t scanBlocks(size_t i) {
#if defined(__SSE2__)
    using V = unsigned char __attribute__((vector_size(16)));
    for (; i + 17 <= t_.size(); i += 16) {
      V marks;
      markAnchors(t_.data() + i, marks);
      unsigned bits = static_cast<unsigned>(_mm_movemask_epi8(__m128i(marks)));
      for (; bits; bits &= bits - 1) anchor(i + static_cast<size_t>(__builtin_ctz(bits)));
    }
#endif
    return i;
  }

#if defined(__x86_64__)
  // The same in blocks of 32, on CPUs that have AVX2: a quarter fewer instructions per byte.
  __attribute__((target("avx2"))) size_t scanWideBlocks(size_t i) {
    using V = unsigned char __attribute__((vector_size(32)));
    for (; i + 33 <= t_.size(); i += 32) {
      V marks;
      markAnchors(t_.data() + i, marks);
      uint32_t bits = static_cast<uint32_t>(_mm256_movemask_epi8(__m256i(marks)));
      for (; bits; bits &= bits - 1) anchor(i + static_cast<size_t>(__builtin_ctz(bits)));
    }
    return i;
  }
#endif

  void scanAnchors() {
    const size_t n = t_.size();
    if (n == 0) return;
    if (is(kAnchor, t_[0])) anchor(0);
    size_t i = 1;
#if defined(__x86_64__)
    static const bool avx2 = __builtin_cpu_supports("avx2");
    if (avx2) i = scanWideBlocks(i);
#endif
    for (i = scanBlocks(i); i < n; ++i) {
      if (is(kAnchor, t_[i])) anchor(i);
    }
  }

  std::string_view t_;
  Selection wanted_;
  Selection found_;
  PreparedValue* p_ = nullptr;
};

void ensureCatalogue() {
  // main builds the catalogue first and stops when that fails; a matcher used without it would
  // silently find nothing, so it builds the catalogue itself or stops the program.
  static const bool built = [] {
    if (patterns.size() == kCatalogueSize) return true;
    const std::optional<std::string> error = buildCatalogue();
    if (error || patterns.size() != kCatalogueSize) {
      std::fprintf(stderr, "%s\n", error ? error->c_str() : "pattern catalogue incomplete");
      std::abort();
    }
    return true;
  }();
  (void)built;
}

// This thread's own copy of an entry's expression. An RE2 object serves several threads at
// once, but they share its DFA cache behind one lock, and on many cores that lock, not the
// matching, becomes the bound; a copy per thread shares nothing.
const RE2& threadRegex(size_t entry) {
  thread_local std::array<std::unique_ptr<RE2>, kCatalogueSize> copies;
  std::unique_ptr<RE2>& copy = copies[entry];
  if (!copy) {
    const RE2& shared = *patterns[entry].Regex;
    copy = std::make_unique<RE2>(shared.pattern(), shared.options());
  }
  return *copy;
}

}  // namespace

void prepareValue(std::string_view text, Selection selection, PreparedValue& prepared) {
  ensureCatalogue();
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
  prepared.found = Prefilter(text, selection).run(prepared);
  if (prepared.found.none()) return;

  // The searches read nothing before the first place an entry can match but the byte just
  // before it, and only to ask whether it is a word character. That place is an ASCII byte,
  // where decoding from the start and decoding from there agree; so only what follows needs the
  // check, and the copy starts one byte earlier. That byte is kept when it is ASCII and
  // replaced otherwise, a non-word character either way.
  // The entries the prefilter matched whole need no expression.
  size_t from = text.size();
  for (size_t i = 0; i < kCatalogueSize; ++i) {
    if (!prepared.found[i] || i == kLongBase64 || kMatchedByPrefilter[i]) continue;
    from = std::min(from, prepared.first(i));
  }
  if (from < text.size() && !isValidUtf8(text.substr(from))) {
    prepared.offset = from > 0 ? from - 1 : 0;
    replaceInvalidUtf8(text.substr(prepared.offset), kInvalidByteStandIn, prepared.cleaned);
    prepared.subject = prepared.cleaned;
  }
}

namespace {

// Every entry's matches begin at places the prefilter noted. For those it matched whole, the
// places are the matches; the others' places are each tried with a search anchored there. What
// makes that cheap is where a search that fails stops reading:
// - javascript_protocol ends at the first byte after the word that follows "javascript:", so a
//   place that fails costs a few bytes;
// - the others read on to the end of a line or of a tag, and there one failed place also rules
//   out the places after it up to a point that a byte search finds (ruledOutUpTo), so that no
//   stretch of the text is read more than a few times.
// A search from one match to the next instead would read all the text between them, and a
// value rich in code has almost as many places that fail as it has bytes between them.

// The first position in subject, at or after the failed place at, at which a match of entry
// may still begin.
size_t ruledOutUpTo(std::string_view subject, size_t entry, size_t at) {
  const auto found = [&](size_t p) { return p == std::string_view::npos ? subject.size() : p; };
  switch (entry) {
    case kSuperglobal:
    case kMalwareComment: {
      // Their `.*` stops at a line feed. A later place on the same line has a part of the
      // earlier one's rest of the line to match in (a place is never inside another's "$_GET["
      // or "/*"), so it fails too.
      return found(subject.find('\n', at));
    }
    case kIframeTag:
      // The tag ends at the first ">" after the place, and every place before that ">" has a
      // part of the same tag to find its word in.
      return found(subject.find('>', at));
    case kScriptTag: {
      // "<script" ends at the first ">" after it, and "</script>" must follow on that line.
      // Every place before that ">" has the same one. A later place whose own first ">" is on
      // that line too has less of it to find "</script>" in: so every place before the line's
      // last ">" fails.
      const size_t close = subject.find('>', at);
      if (close == std::string_view::npos) return subject.size();
      const size_t lineEnd = found(subject.find('\n', close));
      return close + subject.substr(close, lineEnd - close).rfind('>');
    }
    default:
      return at + 1;
  }
}

// Appends the entry's matches from pos (in the value) on until it has kMaxMatchesPerEntry.
// Each search runs on the whole text from where the previous match ended, so that \b still
// sees the character before that point. Matches begin no later than last.
void searchFrom(const PreparedValue& prepared, size_t entry, const RE2& regex, size_t pos,
                size_t found, std::vector<Match>& out) {
  const std::string_view subject = prepared.subject;
  const size_t offset = prepared.offset;
  const re2::StringPiece whole(subject.data(), subject.size());
  pos -= offset;
  const size_t last = prepared.last[entry] - offset;
  for (; found < kMaxMatchesPerEntry && pos <= last; ++found) {
    re2::StringPiece m;
    if (!regex.Match(whole, pos, subject.size(), RE2::UNANCHORED, &m, 1)) break;
    const size_t begin = m.data() - subject.data();
    const size_t end = begin + m.size();
    out.push_back(Match{entry, offset + begin, offset + end});
    pos = end > begin ? end : end + 1;  // no entry matches the empty text; never loop
  }
}

}  // namespace

void findEntry(const PreparedValue& prepared, size_t entry, std::vector<Match>& out) {
  if (!prepared.found[entry]) return;
  if (entry == kLongBase64) {
    longBase64(prepared.text, prepared.first(entry), out);  // ASCII only: the value itself serves
    return;
  }
  // Every match begins at one of the places noted, which come in order. The leftmost match
  // from a point is the one anchored at the first of them after it that matches at all.
  const size_t count = prepared.candidateCount[entry];
  if (kMatchedByPrefilter[entry]) {
    // None of them begins inside another's match (none holds the byte its check starts from),
    // so the places kept are always enough.
    static_assert(kKeptCandidates >= kMaxMatchesPerEntry);
    for (size_t k = 0; k < std::min(count, kMaxMatchesPerEntry); ++k) {
      out.push_back(Match{entry, prepared.candidates[entry][k], prepared.ends[entry][k]});
    }
    return;
  }
  const RE2& regex = threadRegex(entry);
  const std::string_view subject = prepared.subject;
  const size_t offset = prepared.offset;
  const re2::StringPiece whole(subject.data(), subject.size());
  size_t pos = 0;  // no match begins before this: the previous one ended here, or none can
  size_t found = 0;
  for (size_t k = 0; k < count && found < kMaxMatchesPerEntry; ++k) {
    const size_t at = prepared.candidates[entry][k];
    if (at < pos) continue;  // inside the previous match, or ruled out
    re2::StringPiece m;
    if (!regex.Match(whole, at - offset, subject.size(), RE2::ANCHOR_START, &m, 1)) {
      pos = offset + ruledOutUpTo(subject, entry, at - offset);
      continue;
    }
    const size_t begin = offset + (m.data() - subject.data());
    const size_t end = begin + m.size();
    out.push_back(Match{entry, begin, end});
    pos = end > begin ? end : end + 1;
    ++found;
  }
  if (found == kMaxMatchesPerEntry || !prepared.moreCandidates[entry]) return;
  // Past the places kept, the matches that remain begin after the last of them.
  searchFrom(prepared, entry, regex,
             std::max(pos, prepared.candidates[entry][kKeptCandidates - 1] + 1), found, out);
}

Matcher::Matcher(Selection selection) : selection_(selection) { ensureCatalogue(); }

void Matcher::find(std::string_view text, std::vector<Match>& out) {
  out.clear();
  prepareValue(text, selection_, prepared_);
  if (prepared_.found.none()) return;
  for (size_t i = 0; i < kCatalogueSize; ++i) findEntry(prepared_, i, out);
}

}  // namespace sqlsift
