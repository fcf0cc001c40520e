#include "detect/hand_matchers.h"

#include <gtest/gtest.h>

#include <string>

#include "detect/expression_bytes.h"

namespace sqlsift::hand_matchers {
namespace {

// Every byte before runs of word characters of every length to 40, the runs ending at every
// place from 0 to 47, so that the 16-byte steps meet each edge: the start is where the plain
// walk back stops.
TEST(HandMatchers, WordRunStartStopsAtTheFirstOtherByte) {
  const std::string word = "azAZ09_m";
  for (int c = 0; c < 256; ++c) {
    for (size_t lead = 0; lead < 8; ++lead) {
      for (size_t len = 0; len <= 40; ++len) {
        std::string t(lead, 'q');
        t += static_cast<char>(c);
        for (size_t k = 0; k < len; ++k) t += word[k % word.size()];
        size_t want = t.size();
        while (want > 0 && expression_bytes::is(expression_bytes::kWord, t[want - 1])) --want;
        ASSERT_EQ(wordRunStart(t, t.size()), want) << c << " " << lead << " " << len;
      }
    }
  }
}

}  // namespace
}  // namespace sqlsift::hand_matchers
