// Tables finished out of order on several lanes reach the schema's sink and log in table order.

#include "all/table_stitch.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace sqlsift::all {
namespace {

// Everything the stitch hands on, as one list of events.
class Recorder : public FindingSink, public ScanLog {
 public:
  void encode(const FindingView&, FindingBatch&) const override {}
  void append(FindingBatch&& batch) override { events.push_back("F:" + batch.Text); }
  void beginTable() override { events.push_back("begin"); }
  void dropTable() override { events.push_back("drop"); }
  void progress(std::string_view text) override { events.push_back("P:" + std::string(text)); }
  void warning(std::string_view message) override {
    events.push_back("W:" + std::string(message));
  }

  std::vector<std::string> events;
};

FindingBatch text(std::string s) { return FindingBatch{std::move(s), {}}; }

RiskTally findings(int64_t high) { return RiskTally{high, high, 0, 0}; }

TEST(TableStitch, LaterTablesWaitAndComeInTableOrder) {
  const std::vector<std::string> tables = {"a", "b", "c"};
  Recorder schema;
  TableStitch stitch(schema, schema, tables);
  TableStitch::Lane first(stitch), second(stitch);
  ASSERT_EQ(first.take(), 0u);
  ASSERT_EQ(second.take(), 1u);
  EXPECT_EQ(stitch.untaken(), 1u);

  // Table b is read whole before a: a large batch, past the lane's memory, and a dropped try.
  const std::string large(3 << 20, 'x');
  second.progress("b");
  second.beginTable();
  second.append(text("b1"));
  second.append(text(large));
  second.warning("b ended early");
  second.finish(findings(2));
  first.progress("a");
  first.beginTable();
  first.append(text("a1"));  // the head: straight through
  EXPECT_EQ(schema.events, (std::vector<std::string>{"P:a", "begin", "F:a1"}));
  first.finish(findings(1));

  ASSERT_EQ(second.take(), 2u);
  second.beginTable();
  second.append(text("c1"));
  second.dropTable();
  second.warning("failed c");
  second.finish(std::nullopt);
  EXPECT_EQ(first.take(), std::nullopt);
  stitch.wait();

  EXPECT_EQ(schema.events,
            (std::vector<std::string>{"P:a", "begin", "F:a1", "P:b", "begin", "F:b1",
                                      "F:" + large, "W:b ended early", "begin", "F:c1", "drop",
                                      "W:failed c"}));
  EXPECT_EQ(stitch.scannedTables(), 2);
  EXPECT_EQ(stitch.tally().high, 3);
}

TEST(TableStitch, TableThatBecomesTheHeadGoesOnStraightThrough) {
  const std::vector<std::string> tables = {"a", "b"};
  Recorder schema;
  TableStitch stitch(schema, schema, tables);
  TableStitch::Lane first(stitch), second(stitch);
  ASSERT_EQ(first.take(), 0u);
  ASSERT_EQ(second.take(), 1u);
  second.append(text("b1"));
  first.finish(findings(0));
  // What b had waits no longer: it was handed on when a was stitched.
  EXPECT_EQ(schema.events, (std::vector<std::string>{"F:b1"}));
  second.append(text("b2"));
  EXPECT_EQ(schema.events, (std::vector<std::string>{"F:b1", "F:b2"}));
  second.finish(findings(0));
  stitch.wait();
  EXPECT_EQ(stitch.scannedTables(), 2);
}

// A lane goes on past a table another lane is still reading, and its tables wait in order.
TEST(TableStitch, LaneGoesOnPastASlowTable) {
  const std::vector<std::string> tables = {"a", "b", "c"};
  Recorder schema;
  TableStitch stitch(schema, schema, tables);
  TableStitch::Lane first(stitch), second(stitch);
  ASSERT_EQ(first.take(), 0u);
  const std::string large(3 << 20, 'b');  // past the lane's memory: the spool is read in order
  ASSERT_EQ(second.take(), 1u);
  second.append(text(large));
  second.finish(findings(1));
  ASSERT_EQ(second.take(), 2u);
  second.append(text("c"));
  second.append(text(large + "c"));
  second.finish(findings(1));
  EXPECT_EQ(second.take(), std::nullopt);
  EXPECT_TRUE(schema.events.empty());
  first.append(text("a"));
  first.finish(findings(1));
  stitch.wait();
  EXPECT_EQ(schema.events, (std::vector<std::string>{"F:a", "F:" + large, "F:c",
                                                     "F:" + large + "c"}));
  EXPECT_EQ(stitch.scannedTables(), 3);
}

}  // namespace
}  // namespace sqlsift::all
