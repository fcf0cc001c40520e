#include "report/human_sink.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace sqlsift {
namespace {

Finding numbered(std::string risk, int n) {
  return Finding{"t", "c", std::to_string(n), std::move(risk), "p", "m", "s"};
}

std::vector<std::string> ids(const std::vector<Finding>& findings) {
  std::vector<std::string> out;
  for (const Finding& f : findings) out.push_back(f.RowID);
  return out;
}

// Batches arrive in scan order; each level keeps its first findings across batches, and a
// dropped table gives back the places its findings took, also in a level that was full.
TEST(HumanSink, KeepsTheFirstOfEachLevelAcrossBatchesAndTables) {
  HumanSink sink;
  auto append = [&](std::vector<Finding> findings) {
    FindingBatch batch;
    for (const Finding& f : findings) sink.encode(viewOf(f), batch);
    sink.append(std::move(batch));
  };
  sink.beginTable();
  append({numbered("high", 1), numbered("low", 2), numbered("high", 3)});
  append({numbered("high", 4), numbered("medium", 5), numbered("other", 6)});
  sink.beginTable();
  append({numbered("high", 7), numbered("high", 8), numbered("high", 9), numbered("low", 10)});
  EXPECT_EQ(ids(sink.shown(0)), (std::vector<std::string>{"1", "3", "4", "7", "8"}));
  sink.dropTable();
  EXPECT_EQ(ids(sink.shown(0)), (std::vector<std::string>{"1", "3", "4"}));
  EXPECT_EQ(ids(sink.shown(2)), (std::vector<std::string>{"2"}));
  sink.beginTable();
  append({numbered("high", 11), numbered("high", 12), numbered("high", 13), numbered("low", 14),
          numbered("low", 15)});
  EXPECT_EQ(ids(sink.shown(0)), (std::vector<std::string>{"1", "3", "4", "11", "12"}));
  EXPECT_EQ(ids(sink.shown(1)), (std::vector<std::string>{"5"}));
  EXPECT_EQ(ids(sink.shown(2)), (std::vector<std::string>{"2", "14"}));
}

}  // namespace
}  // namespace sqlsift
