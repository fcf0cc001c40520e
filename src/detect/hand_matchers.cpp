#include "detect/hand_matchers.h"

#include "detect/base64_run.h"

namespace sqlsift::hand_matchers {

namespace {

// long_base64: [A-Za-z0-9+/]{200,}={0,2}
// It matches exactly where a run of at least 200 characters of the alphabet begins: the
// repetition is greedy and the run's next byte is not in it.
constexpr size_t kMinBase64Run = 200;

// The match of the run [begin, end): the run and up to two "=" after it.
HandMatch withPadding(std::string_view s, size_t begin, size_t end) {
  for (int k = 0; k < 2 && end < s.size() && s[end] == '='; ++k) ++end;
  return {begin, end};
}

}  // namespace

// The first run of at least kMinBase64Run characters of the alphabet. The first multiple p of
// kStride inside such a run lies at most kStride - 1 bytes after its start, so the 16 bytes
// from p are in the run too. Only those blocks are probed; a run is measured when its probe
// succeeds, once: its end is the match's.
HandMatch firstLongBase64(std::string_view s) {
  constexpr size_t kStride = kMinBase64Run - 16;
  const size_t n = s.size();
  // Most values hold no room for a run.
  if (n < kMinBase64Run) return {};
  size_t done = 0;  // everything before this is known to hold no long run
  for (size_t p = 0; p + 16 <= n; p += kStride) {
    if (p < done || !base64_run::block16(s.data() + p)) continue;
    size_t begin = p;
    while (begin > done && is(kBase64, s[begin - 1])) --begin;
    const size_t end = base64_run::runEnd(s, p + 16);
    if (end - begin >= kMinBase64Run) return withPadding(s, begin, end);
    done = end;
  }
  return {};
}

// The successive matches of long_base64 from first. Each is a whole run of the alphabet and up
// to two "=" after it; the next search starts after those, outside any run.
void longBase64(std::string_view s, HandMatch first, std::vector<Match>& out) {
  HandMatch m = first;
  for (size_t n = 0; n < kMaxMatchesPerEntry && m; ++n) {
    out.push_back(Match{kLongBase64, m.Begin, m.End});
    const HandMatch next = firstLongBase64(s.substr(m.End));
    m = next ? HandMatch{m.End + next.Begin, m.End + next.End} : HandMatch{};
  }
}

}  // namespace sqlsift::hand_matchers
