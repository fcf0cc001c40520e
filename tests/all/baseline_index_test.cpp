#include "all/baseline_index.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <vector>

#include "report/child.h"
#include "report/examples.h"
#include "report/json.h"

namespace sqlsift::all {
namespace {

using reporttest::resultOf;
using reporttest::TempDir;

Finding finding(int row, std::string match) {
  return Finding{"posts", "body", std::to_string(row), "high", "eval_function", std::move(match),
                 "x"};
}

void writeFile(const std::string& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

TEST(BaselineIndex, TakesEachFindingAsOftenAsTheReportHoldsIt) {
  TempDir dir;
  writeFile(dir.path() + "/shop.json",
            reporttest::jsonDocument(
                resultOf("shop", 1, {finding(1, "eval("), finding(1, "eval("), finding(2, "a")})));
  auto index = BaselineIndex::load(baselinePath(dir.path(), "shop"));
  ASSERT_TRUE(index) << index.error().message;
  EXPECT_EQ(index->left(), 3);
  const BaselineKey twice = baselineKey(viewOf(finding(1, "eval(")));
  EXPECT_TRUE(index->take(twice));
  EXPECT_TRUE(index->take(twice));
  EXPECT_FALSE(index->take(twice));
  index->giveBack(twice);
  EXPECT_TRUE(index->take(twice));
  EXPECT_FALSE(index->take(baselineKey(viewOf(finding(3, "a")))));
  EXPECT_TRUE(index->take(baselineKey(viewOf(finding(2, "a")))));
  EXPECT_EQ(index->left(), 0);
}

TEST(BaselineIndex, AMissingReportIsAnEmptyBaseline) {
  TempDir dir;
  auto index = BaselineIndex::load(baselinePath(dir.path() + "/", "shop"));
  ASSERT_TRUE(index) << index.error().message;
  EXPECT_EQ(index->left(), 0);
  EXPECT_FALSE(index->take(baselineKey(viewOf(finding(1, "eval(")))));
}

TEST(BaselineIndex, AFileThatIsNotAReportIsAnError) {
  const std::string report =
      reporttest::jsonDocument(resultOf("shop", 1, {finding(1, "eval("), finding(2, "a")}));
  struct Case {
    const char* name;
    std::string text;
    std::string reason;  // after "PATH: not a sqlsift report: "
  } cases[] = {
      {"truncated", report.substr(0, report.size() / 2),
       "truncated at byte " + std::to_string(report.size() / 2)},
      {"empty", "", "truncated at byte 0"},
      {"not JSON", "\x7f" "ELF\x02\x01", "at byte 0: expected '{'"},
      {"another shape", R"({"schemas": [{"name": "shop", "status": "ok"}]})",
       "at byte 1: expected member \"database\""},
  };
  for (const Case& c : cases) {
    TempDir dir;
    const std::string path = dir.path() + "/shop.json";
    writeFile(path, c.text);
    auto index = BaselineIndex::load(baselinePath(dir.path(), "shop"));
    ASSERT_FALSE(index) << c.name;
    EXPECT_EQ(index.error().message, path + ": not a sqlsift report: " + c.reason) << c.name;
  }
  // A directory where the report goes cannot be read.
  TempDir dir;
  ASSERT_EQ(::mkdir((dir.path() + "/shop.json").c_str(), 0755), 0);
  auto index = BaselineIndex::load(baselinePath(dir.path(), "shop"));
  ASSERT_FALSE(index);
  EXPECT_EQ(index.error().message, "read " + dir.path() + "/shop.json: Is a directory");
}

}  // namespace
}  // namespace sqlsift::all
