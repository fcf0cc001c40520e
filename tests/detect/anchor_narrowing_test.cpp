#include "detect/anchor_narrowing.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "detect/every_three_bytes.h"
#include "detect/expression_bytes.h"

namespace sqlsift::anchor_narrowing {
namespace {

#if defined(__x86_64__)
__attribute__((target("avx2"))) uint32_t keepOf(Narrowing32& narrowing, const char* p) {
  return narrowing.keep(p);
}

struct Tally {
  size_t anchors = 0;  // the "(" and "=" looked at
  size_t letGo = 0;
};

// Runs the narrowing over the value's blocks from first on, as the prefilter does, and asks of
// every byte of them that each one the definition may need is kept. The run of word
// characters after a "$" is followed byte by byte, from the value's start.
Tally expectKeepsWhatMayHoldAMatch(std::string_view t, size_t first = 2) {
  Tally tally;
  std::vector<bool> afterDollarRun(t.size() + 1, false);
  bool inRun = false;
  for (size_t x = 0; x < t.size(); ++x) {
    inRun =
        expression_bytes::is(expression_bytes::kWord, t[x]) && x > 0 && (t[x - 1] == '$' || inRun);
    afterDollarRun[x + 1] = inRun;
  }
  Narrowing32 narrowing(t, first);
  for (size_t i = first; i + 33 <= t.size(); i += 32) {
    const uint32_t keep = keepOf(narrowing, t.data() + i);
    for (size_t k = 0; k < 32; ++k) {
      const size_t q = i + k;
      const bool kept = (keep >> k) & 1;
      if (t[q] == '(' || t[q] == '=') {
        ++tally.anchors;
        tally.letGo += !kept;
      }
      if (!kept && mayHoldMatch(t, q, afterDollarRun[q])) {
        ADD_FAILURE() << "let go at " << q << ": " << testing::PrintToString(t.substr(q - 2, 3));
        return tally;
      }
    }
  }
  return tally;
}

// Every byte before "(" and "=" and every two bytes, each also at the first place of a block.
TEST(AnchorNarrowing, KeepsWhatMayHoldAMatchOnEveryThreeBytes) {
  if (!__builtin_cpu_supports("avx2")) GTEST_SKIP() << "no AVX2 on this CPU";
  const std::string text = testing_bytes::everyThreeBytes();
  for (size_t start : {0, 1, 16}) {
    const Tally tally = expectKeepsWhatMayHoldAMatch(std::string_view(text).substr(start));
    // Most of those after any two bytes can hold no match.
    EXPECT_GT(tally.letGo, tally.anchors * 3 / 4);
  }
}

// Runs of word characters after "$", of every length up to 80 and ending at every place of a
// block, among other runs and bytes that end them: the "(" after each is kept, also where the
// blocks begin inside a run.
TEST(AnchorNarrowing, KeepsCallsOfVariablesAcrossBlocks) {
  if (!__builtin_cpu_supports("avx2")) GTEST_SKIP() << "no AVX2 on this CPU";
  std::mt19937 rng(7);
  const std::string word = "aZ09_q";
  const std::string stops = "$( =->;\xC3\xA9\n";
  for (int round = 0; round < 400; ++round) {
    std::string t(rng() % 40, 'x');
    while (t.size() < 600) {
      if (rng() % 3 == 0) {
        t += stops[rng() % stops.size()];
        continue;
      }
      if (rng() % 2) t += '$';
      for (size_t n = rng() % 81; n > 0; --n) t += word[rng() % word.size()];
      t += rng() % 4 ? "(" : " (";
    }
    SCOPED_TRACE(testing::PrintToString(t));
    for (size_t first : {size_t{2}, 2 + rng() % 200}) expectKeepsWhatMayHoldAMatch(t, first);
  }
}
#endif

// The definition lets through what the matchers need, and no more than it must.
TEST(AnchorNarrowing, DefinitionKeepsTheCallsAndHandlers) {
  struct Case {
    std::string_view text;  // the place looked at is the last byte
    bool afterDollarRun;
    bool may;
  };
  const Case cases[] = {
      {"eval(", false, true},
      {"system(", false, true},
      {"str_rot13(", false, true},
      {"error_reporting(", false, true},
      {"exec (", false, true},
      {"$fn(", true, true},
      {"isset(", false, false},
      {"foreach(", false, false},
      {"x)(", false, false},
      {"x'(", false, false},
      {"onload=", false, true},
      {"onclick =", false, true},
      {"onclic\xE2\x84\xAA=", false, true},
      {"onerror  =", false, true},
      {"$x =", false, false},
      {"a-=", false, false},
      {"x=a", false, true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(mayHoldMatch(c.text, c.text.size() - 1, c.afterDollarRun), c.may) << c.text;
  }
}

}  // namespace
}  // namespace sqlsift::anchor_narrowing
