#include "detect/matcher.h"

#include <re2/re2.h>

#include <algorithm>
#include <memory>

#include "detect/catalogue.h"
#include "detect/hand_matchers.h"

namespace sqlsift {

namespace {

using hand_matchers::kHandWritten;

// This thread's own compiled copy of an entry's expression. An RE2 object serves several threads
// at once, but they share its DFA cache behind one lock, and on many cores that lock, not the
// matching, becomes the bound; a copy per thread shares nothing. Each copy is compiled from the
// catalogue's constant text with the catalogue's options, which cannot fail where buildCatalogue
// succeeded: every main stops at start when it fails, and the catalogue test compiles every entry.
const RE2& threadRegex(size_t entry) {
  thread_local std::array<std::unique_ptr<RE2>, kCatalogueSize> copies;
  std::unique_ptr<RE2>& copy = copies[entry];
  if (!copy) {
    const std::string_view expression = kCatalogue[entry].Expression;
    copy = std::make_unique<RE2>(re2::StringPiece(expression.data(), expression.size()),
                                 catalogueOptions());
  }
  return *copy;
}

// Every entry's matches begin at places the prefilter noted. For the hand-written entries the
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
    case kSuperglobalEval:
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

// The entry's match anchored at the place at of subject, or none: made by hand for the entries
// hand_matchers.h has an anchored match of (with a few byte searches, where RE2 runs its
// automaton over the line), by RE2 for the others.
hand_matchers::HandMatch anchoredMatch(std::string_view subject, size_t entry, const RE2& regex,
                                       size_t at) {
  switch (entry) {
    case kScriptTag:
      return hand_matchers::scriptTagAt(subject, at);
    case kIframeTag:
      return hand_matchers::iframeTagAt(subject, at);
    case kSuperglobalEval:
      return hand_matchers::superglobalEvalAt(subject, at);
    case kMalwareComment:
      return hand_matchers::malwareCommentAt(subject, at);
  }
  const re2::StringPiece whole(subject.data(), subject.size());
  re2::StringPiece m;
  if (!regex.Match(whole, at, subject.size(), RE2::ANCHOR_START, &m, 1)) return {};
  const size_t begin = m.data() - subject.data();
  return {begin, begin + m.size()};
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
    // ASCII only: the value itself serves. The prefilter measured the first match.
    hand_matchers::longBase64(prepared.text, {prepared.first(entry), prepared.ends[entry][0]}, out);
    return;
  }
  // Every match begins at one of the places noted, which come in order. The leftmost match
  // from a point is the one anchored at the first of them after it that matches at all.
  const size_t count = prepared.candidateCount[entry];
  if (kHandWritten[entry]) {
    // The places are the hand-written matcher's matches, and no match holds the start of
    // another of its entry's: the successive search finds them all, and the places kept are
    // always enough.
    static_assert(kKeptCandidates >= kMaxMatchesPerEntry);
    for (size_t k = 0; k < std::min(count, kMaxMatchesPerEntry); ++k) {
      out.push_back(Match{entry, prepared.candidates[entry][k], prepared.ends[entry][k]});
    }
    return;
  }
  const RE2& regex = threadRegex(entry);
  const std::string_view subject = prepared.subject;
  const size_t offset = prepared.offset;
  size_t pos = 0;  // no match begins before this: the previous one ended here, or none can
  size_t found = 0;
  for (size_t k = 0; k < count && found < kMaxMatchesPerEntry; ++k) {
    const size_t at = prepared.candidates[entry][k];
    if (at < pos) continue;  // inside the previous match, or ruled out
    const hand_matchers::HandMatch m = anchoredMatch(subject, entry, regex, at - offset);
    if (!m) {
      pos = offset + ruledOutUpTo(subject, entry, at - offset);
      continue;
    }
    const size_t begin = offset + m.Begin;
    const size_t end = offset + m.End;
    out.push_back(Match{entry, begin, end});
    pos = end > begin ? end : end + 1;
    ++found;
  }
  if (found == kMaxMatchesPerEntry || !prepared.moreCandidates[entry]) return;
  // Past the places kept, the matches that remain begin after the last of them.
  searchFrom(prepared, entry, regex,
             std::max(pos, prepared.candidates[entry][kKeptCandidates - 1] + 1), found, out);
}

Matcher::Matcher(Selection selection) : selection_(selection) {}

void Matcher::find(std::string_view text, std::vector<Match>& out) {
  out.clear();
  prepareValue(text, selection_, prepared_);
  if (prepared_.found.none()) return;
  for (size_t i = 0; i < kCatalogueSize; ++i) findEntry(prepared_, i, out);
}

}  // namespace sqlsift
