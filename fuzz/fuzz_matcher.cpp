// The matcher against the plain way of matching: every selected entry's RE2 run on its own over
// the whole value, successive matches from the start, no prefilter. Both must give the same
// matches, and every match must be a non-empty byte range of the value that the entry's
// expression matches when run alone, anchored at the match's first byte. For the hand-written
// entries this is the check of each hand-written matcher against the expression the catalogue
// keeps for it; the selection can take every one of the 17 entries, alone or together.
//
// Input: three bytes of selection (bit 7 of the first selects every entry, bits 1-7 of the
// third may ask for a long value), then the value. The same Matcher then serves the value's second
// half and the value repeated, so that what it keeps between calls is tried too.

#include <re2/re2.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "detect/catalogue.h"
#include "detect/matcher.h"
#include "fuzz_common.h"
#include "text/utf8.h"

namespace {

using sqlsift::fuzz::check;

std::string describe(const sqlsift::Match& m) {
  return sqlsift::patterns[m.pattern].Name + " [" + std::to_string(m.begin) + ", " +
         std::to_string(m.end) + ")";
}

// The value as the expressions see it: each byte that begins no valid UTF-8 sequence replaced
// by \x01, which no expression names and which `.` and negated classes match.
std::string subjectOf(std::string_view text) {
  std::string out(text);
  char32_t cp;
  for (size_t i = 0; i < text.size();) {
    size_t n = sqlsift::fuzz::decodeStrict(text, i, cp);
    if (n == 0) {
      out[i] = '\x01';
      n = 1;
    }
    i += n;
  }
  return out;
}

std::vector<sqlsift::Match> reference(std::string_view subject, sqlsift::Selection selection) {
  std::vector<sqlsift::Match> out;
  re2::StringPiece whole(subject.data(), subject.size());
  for (size_t i = 0; i < sqlsift::kCatalogueSize; ++i) {
    if (!selection[i]) continue;
    size_t pos = 0;
    for (size_t n = 0; n < sqlsift::kMaxMatchesPerEntry && pos <= subject.size(); ++n) {
      re2::StringPiece m;
      if (!sqlsift::patterns[i].Regex->Match(whole, pos, subject.size(), RE2::UNANCHORED, &m, 1)) {
        break;
      }
      size_t begin = m.data() - subject.data();
      size_t end = begin + m.size();
      out.push_back({i, begin, end});
      pos = end > begin ? end : end + 1;
    }
  }
  return out;
}

void checkValue(sqlsift::Matcher& matcher, sqlsift::Selection selection, std::string_view text) {
  // The library's UTF-8 handling against the independent decoder.
  check(sqlsift::isValidUtf8(text) == sqlsift::fuzz::validUtf8(text), "isValidUtf8 disagrees",
        text);
  std::string subject = subjectOf(text);
  std::string cleaned;
  sqlsift::replaceInvalidUtf8(text, '\x01', cleaned);
  check(cleaned == subject, "replaceInvalidUtf8 disagrees", text);

  std::vector<sqlsift::Match> got;
  matcher.find(text, got);
  std::vector<sqlsift::Match> want = reference(subject, selection);

  re2::StringPiece whole(subject.data(), subject.size());
  for (const sqlsift::Match& m : got) {
    check(m.pattern < sqlsift::kCatalogueSize && selection[m.pattern], "unselected entry",
          describe(m));
    check(m.begin < m.end && m.end <= text.size(), "match outside the value", describe(m));
    re2::StringPiece alone;
    bool matched = sqlsift::patterns[m.pattern].Regex->Match(whole, m.begin, subject.size(),
                                                             RE2::ANCHOR_START, &alone, 1);
    check(matched && alone.data() == subject.data() + m.begin && alone.size() == m.end - m.begin,
          "the entry alone does not match that range", describe(m));
  }
  if (got.size() != want.size()) {
    sqlsift::fuzz::fail("matcher found " + std::to_string(got.size()) +
                            " matches, the entries "
                            "one by one " +
                            std::to_string(want.size()),
                        text);
  }
  for (size_t k = 0; k < got.size(); ++k) {
    const sqlsift::Match &g = got[k], &w = want[k];
    if (g.pattern != w.pattern || g.begin != w.begin || g.end != w.end) {
      sqlsift::fuzz::fail(
          "match " + std::to_string(k) + " is " + describe(g) + ", one by one " + describe(w),
          text);
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  if (auto built = sqlsift::buildCatalogue(); !built) sqlsift::fuzz::fail(built.error().message);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 3) return 0;
  sqlsift::Selection selection;
  if (data[0] & 0x80) {
    selection.set();
  } else {
    static_assert(sqlsift::kCatalogueSize == 17, "one selection bit for each entry");
    uint32_t bits = data[0] | data[1] << 8 | (data[2] & 1) << 16;
    selection = sqlsift::Selection(bits);
  }
  std::string_view text(reinterpret_cast<const char*>(data + 3), size - 3);
  sqlsift::Matcher matcher(selection);
  checkValue(matcher, selection, text);
  checkValue(matcher, selection, text.substr(text.size() / 2));
  // Long values, which take the wide paths of the scans, made by repeating the value: when bit
  // 1 of the third selection byte is set, up to 63 times 256 bytes as its upper bits say.
  size_t longSize = static_cast<size_t>(data[2] >> 2) * 256;
  if ((data[2] & 2) && !text.empty() && longSize > text.size()) {
    std::string repeated;
    while (repeated.size() < longSize) repeated.append(text);
    checkValue(matcher, selection, repeated);
  }
  return 0;
}
