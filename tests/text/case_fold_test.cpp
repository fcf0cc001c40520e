// Names compared under Unicode simple case folding, as the pattern selection and the identifier
// column's choice compare them.

#include "text/case_fold.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace sqlsift {
namespace {

TEST(CaseFold, ContainsComparesBySimpleCaseFolding) {
  struct Case {
    std::vector<std::string> list;
    std::string item;
    bool expected;
  } cases[] = {
      {{"eval_function"}, "EVAL_FUNCTION", true},
      {{"script_tag", "EVAL_FUNCTION"}, "eval_function", true},
      {{}, "eval_function", false},
      {{}, "", false},
      {{""}, "", true},
      {{"a"}, "", false},
      {{"eval"}, "eval_function", false},
      {{"eval_function"}, "eval", false},
      {{"eval_function "}, "eval_function", false},
      // U+212A KELVIN SIGN and U+017F LONG S fold to ASCII letters.
      {{"\u212A"}, "k", true},
      {{"K"}, "\u212A", true},
      {{"\u017Ftr_rot13"}, "STR_ROT13", true},
      {{"\u017F"}, "S", true},
      // Non-ASCII letters fold too; simple folding never expands one character to two.
      {{"\u00C9VAL"}, "\u00E9val", true},
      {{"\u03A3"}, "\u03C2", true},
      {{"stra\u00DFe"}, "STRASSE", false},
      {{"\u0130"}, "i", false},
      // A byte that begins no valid UTF-8 sequence equals only itself.
      {{"a\xFF"}, "A\xFF", true},
      {{"a\xFF"}, "a\xFE", false},
      {{"\xE2\x82"}, "\xE2\x80", false},
      {{"\xC3"}, "\xC3\xA9", false},
      {{"\xC0\xAB"}, "+", false},                // overlong form of "+"
      {{"\xED\xA0\x80"}, "\xED\xA0\x80", true},  // surrogate, byte by byte
  };
  for (const Case& c : cases) {
    EXPECT_EQ(containsFolded(c.list, c.item), c.expected)
        << ::testing::PrintToString(c.list) << " " << ::testing::PrintToString(c.item);
  }
}

}  // namespace
}  // namespace sqlsift
