#include "detect/matcher.h"

#include <re2/re2.h>
#include <re2/set.h>

#include <memory>

#include "detect/catalogue.h"
#include "detect/utf8.h"

namespace sqlsift {

namespace {

// Catalogue index of long_base64, the one entry the prefilter decides by hand.
constexpr size_t kLongBase64 = 7;
constexpr size_t kMinBase64Run = 200;

// Stands in for every byte that begins no valid UTF-8 sequence. Over the catalogue's
// expressions it behaves as such a byte must: `.` and the negated classes match it, it is
// neither \w nor \s, and it equals no letter.
constexpr char kInvalidByteStandIn = '\x01';

// The DFA budget of the prefilter set. On adversarial text its cache fills and is flushed;
// when RE2 gives up, the matcher runs every selected entry instead.
constexpr int64_t kSetMaxMem = 64 << 20;

bool isBase64Char(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' ||
         c == '/';
}

// Where the first run of at least kMinBase64Run characters of the base64 alphabet begins, or
// npos. long_base64 matches exactly when there is such a run, and its first match begins there.
size_t findLongBase64Run(std::string_view s) {
  size_t runStart = 0, run = 0;
  for (size_t i = 0; i < s.size(); ++i) {
    if (isBase64Char(static_cast<unsigned char>(s[i]))) {
      if (run++ == 0) runStart = i;
      if (run == kMinBase64Run) return runStart;
    } else {
      run = 0;
    }
  }
  return std::string_view::npos;
}

// One RE2::Set of every entry but long_base64: a single scan tells which of them can match.
struct SetPrefilter {
  std::unique_ptr<RE2::Set> set;
  std::vector<size_t> entryOf;  // set index to catalogue index
};

const SetPrefilter& setPrefilter() {
  static const SetPrefilter prefilter = [] {
    SetPrefilter p;
    RE2::Options options = catalogueOptions();
    options.set_max_mem(kSetMaxMem);
    p.set = std::make_unique<RE2::Set>(options, RE2::UNANCHORED);
    for (size_t i = 0; i < patterns.size(); ++i) {
      if (i == kLongBase64) continue;
      // The expressions compiled alone already, so adding them cannot fail; if the set were
      // unusable, Match reports it and every entry is run instead.
      if (p.set->Add(patterns[i].Regex->pattern(), nullptr) >= 0) p.entryOf.push_back(i);
    }
    if (p.entryOf.size() + 1 != patterns.size() || !p.set->Compile()) p.set.reset();
    return p;
  }();
  return prefilter;
}

}  // namespace

Matcher::Matcher(Selection selection) : selection_(selection) { setPrefilter(); }

Selection Matcher::candidates(std::string_view subject) {
  Selection found;
  if (selection_[kLongBase64]) {
    const size_t run = findLongBase64Run(subject);
    if (run != std::string_view::npos) {
      found.set(kLongBase64);
      start_[kLongBase64] = run;
    }
  }
  Selection rest = selection_;
  rest.reset(kLongBase64);
  if (rest.none()) return found;
  const SetPrefilter& prefilter = setPrefilter();
  RE2::Set::ErrorInfo info{RE2::Set::kNoError};
  setHits_.clear();
  if (prefilter.set &&
      prefilter.set->Match(re2::StringPiece(subject.data(), subject.size()), &setHits_, &info)) {
    for (int hit : setHits_) found.set(prefilter.entryOf[hit]);
  } else if (!prefilter.set || info.kind != RE2::Set::kNoError) {
    found |= rest;  // the set could not decide: every selected entry is run
  }
  return found & selection_;
}

void Matcher::find(std::string_view text, std::vector<Match>& out) {
  out.clear();
  if (text.empty()) return;
  std::string_view subject = text;
  if (!isValidUtf8(text)) {
    replaceInvalidUtf8(text, kInvalidByteStandIn, cleaned_);
    subject = cleaned_;
  }
  start_.fill(0);
  const Selection found = candidates(subject);
  const re2::StringPiece whole(subject.data(), subject.size());
  for (size_t i = 0; i < kCatalogueSize; ++i) {
    if (!found[i]) continue;
    const RE2& regex = *patterns[i].Regex;
    // Each search runs on the whole text from where the previous match ended, so that \b
    // still sees the character before that point.
    size_t pos = start_[i];
    for (size_t n = 0; n < kMaxMatchesPerEntry && pos <= subject.size(); ++n) {
      re2::StringPiece m;
      if (!regex.Match(whole, pos, subject.size(), RE2::UNANCHORED, &m, 1)) break;
      const size_t begin = m.data() - subject.data();
      const size_t end = begin + m.size();
      out.push_back(Match{i, begin, end});
      pos = end > begin ? end : end + 1;  // no entry matches the empty text; never loop
    }
  }
}

}  // namespace sqlsift
