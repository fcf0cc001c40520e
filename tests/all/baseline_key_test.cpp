#include "all/baseline_key.h"

#include <gtest/gtest.h>

#include <string>

namespace sqlsift::all {
namespace {

FindingView view(std::string_view table, std::string_view column, std::string_view match) {
  FindingView f;
  f.Table = table;
  f.Column = column;
  f.RowID = "1";
  f.RiskLevel = "high";
  f.Pattern = "eval_function";
  f.Match = match;
  f.Snippet = match;
  return f;
}

TEST(BaselineKey, KeysTheFiveValuesAsAReportReadsThemBack) {
  const BaselineKey key = baselineKey(view("t", "c", "eval("));
  // Risk level and snippet are no part of it.
  FindingView other = view("t", "c", "eval(");
  other.RiskLevel = "low";
  other.Snippet = "something else";
  other.SnippetCut = true;
  EXPECT_EQ(baselineKey(other), key);
  // Each value stands on its own: moving a byte from one value to the next changes the key.
  EXPECT_NE(baselineKey(view("ab", "c", "eval(")), baselineKey(view("a", "bc", "eval(")));
  EXPECT_NE(baselineKey(view("t", "c", "eval(x")), key);
  // A byte that begins no valid sequence is keyed as the U+FFFD the report holds for it.
  EXPECT_EQ(baselineKey(view("t\xFF", "c", "\xC0\x80")),
            baselineKey(view("t\xEF\xBF\xBD", "c", "\xEF\xBF\xBD\xEF\xBF\xBD")));
}

}  // namespace
}  // namespace sqlsift::all
