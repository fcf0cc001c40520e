/*
 * Runs findings through a sink that compares them with a baseline and fills two documents: the
 * full report, which must look as if there were no baseline, and a report of the new findings
 * alone. A table is begun, its findings are encoded into batches and appended, and then the count
 * and the result of the new ones are read. The index is shared, changing state: a known finding
 * uses up one of its copies there, and dropping the table puts the copies back.
 */
#include "all/baseline_sink.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "all/baseline_index.h"
#include "report/child.h"
#include "report/examples.h"
#include "report/json.h"

namespace sqlsift::all {
namespace {

using reporttest::Example;
using reporttest::resultOf;
using reporttest::TempDir;

// Writes the report sqlsift writes for these findings.
void writeReport(const std::string& path, const std::vector<Finding>& findings) {
  // The counts in the result and the findings fed to the sink come from the same list, so the
  // written report agrees with itself.
  const Example e = resultOf("shop", 2, findings);
  JsonSink sink;
  reporttest::feed(sink, findings);
  auto written = writeJSONFile(e, sink, path);
  // ASSERT_TRUE returns from this helper only, not from the test that called it, and it needs a
  // function that returns void.
  ASSERT_TRUE(written) << written.error().message;
}

// The new findings' document and the full report after a scan that found `scanned`, fed one
// finding per batch after the first two, which share one.
struct Outcome {
  std::string report;
  std::string fresh;
  int64_t freshCount = 0;
};

// Takes from the index and does not give back, so a caller needs a freshly loaded one for each
// scan.
Outcome scanAgainst(BaselineIndex& index, const std::vector<Finding>& scanned) {
  JsonSink report, fresh;
  BaselineSink sink(report, fresh, index);
  sink.beginTable();
  FindingBatch batch;
  for (size_t i = 0; i < scanned.size(); ++i) {
    sink.encode(viewOf(scanned[i]), batch);
    // Skipping the append at 0 leaves the first two findings in one batch: three findings go out
    // as {0, 1} and {2}.
    if (i >= 1) {
      sink.append(std::move(batch));
      batch = {};
    }
  }
  // Carries the finding when there is just one; with none, or with two or more, the batch is empty
  // and must add nothing to either document.
  sink.append(std::move(batch));
  const Example scan = resultOf("shop", 2, scanned);
  Outcome out;
  out.freshCount = sink.freshCount();
  out.report = *jsonDocument(scan, report);
  out.fresh = *jsonDocument(sink.freshResult(scan), fresh);
  return out;
}

Finding finding(std::string row, std::string match, std::string level = "high") {
  return Finding{"wp_options",    "option_value",   std::move(row),  std::move(level),
                 "eval_function", std::move(match), "<?php " + match};
}

TEST(BaselineSink, NewFindingsAreThoseTheBaselineDoesNotHold) {
  const Finding a = finding("1", "eval(");
  // Differs from a in row and level, but the level is not part of the key: the row alone makes it
  // another finding.
  const Finding b = finding("2", "eval(", "medium");
  // Same row as a, with one space more in the match, which is enough for a different key.
  const Finding c = finding("1", "eval (");
  Finding aOtherSnippet = a;
  aOtherSnippet.Snippet = "another snippet";
  // The report holds U+FFFD for each of the two bad bytes, so the scanned finding matches only if
  // its key is made from the replaced text as well.
  const Finding invalid = finding("3", "eval(\xFF\xFE", "low");
  struct Case {
    const char* name;
    std::vector<Finding> baseline;
    std::vector<Finding> scanned;
    // In the order scanned. With {a} as baseline and {a, a} scanned, the first a uses up the one
    // copy and the second is new, which gives {a}.
    std::vector<Finding> fresh;
  } cases[] = {
      {"equal", {a, b}, {a, b}, {}},
      {"equal in another order", {b, a}, {a, b}, {}},
      {"changed match", {a}, {c}, {c}},
      {"same match in another row", {a}, {a, b}, {b}},
      {"a duplicate needs two in the baseline", {a}, {a, a}, {a}},
      {"two in the baseline for two", {a, a}, {a, a}, {}},
      {"more in the baseline than found", {a, a, b}, {a}, {}},
      {"only the snippet changed", {a}, {aOtherSnippet}, {}},
      {"invalid UTF-8 keyed as written", {invalid}, {invalid, a}, {a}},
      {"empty baseline", {}, {a, b, c}, {a, b, c}},
      {"nothing found", {a}, {}, {}},
  };
  for (const Case& cs : cases) {
    TempDir dir;
    writeReport(dir.path() + "/shop.json", cs.baseline);
    auto index = BaselineIndex::load(baselinePath(dir.path(), "shop"));
    ASSERT_TRUE(index) << index.error().message;
    const Outcome out = scanAgainst(*index, cs.scanned);
    EXPECT_EQ(out.freshCount, static_cast<int64_t>(cs.fresh.size())) << cs.name;
    // Byte for byte the report sqlsift writes for just those findings, counts included, and
    // the full report as it would be without a baseline.
    EXPECT_EQ(out.fresh, reporttest::jsonDocument(resultOf("shop", 2, cs.fresh))) << cs.name;
    EXPECT_EQ(out.report, reporttest::jsonDocument(resultOf("shop", 2, cs.scanned))) << cs.name;
  }
}

TEST(BaselineSink, ADroppedTableGivesBackWhatItTook) {
  const Finding a = finding("1", "eval(");
  const Finding b = finding("2", "eval(");
  // Built straight from keys, with a single copy of a, so no report file is needed.
  BaselineIndex index = BaselineIndex::fromKeys({baselineKey(viewOf(a))});
  JsonSink report, fresh;
  BaselineSink sink(report, fresh, index);
  // The first table's scan fails after it found a (known) and b (new).
  sink.beginTable();
  FindingBatch batch;
  sink.encode(viewOf(a), batch);
  sink.encode(viewOf(b), batch);
  sink.append(std::move(batch));
  // Finding a took the only copy, which leaves 0, and b had none to take, so it is the one new
  // finding.
  EXPECT_EQ(sink.freshCount(), 1);
  EXPECT_EQ(index.left(), 0);
  sink.dropTable();
  EXPECT_EQ(sink.freshCount(), 0);
  EXPECT_EQ(index.left(), 1);
  // The next table finds a again: still known.
  sink.beginTable();
  batch = {};
  sink.encode(viewOf(a), batch);
  sink.append(std::move(batch));
  // Had the drop not returned the copy, a would count as new here.
  EXPECT_EQ(sink.freshCount(), 0);
  // One table with one finding: a and b from the dropped table must be gone from the full report,
  // and the report of new findings must be empty.
  const Example scan = resultOf("shop", 1, {a});
  EXPECT_EQ(*jsonDocument(scan, report), reporttest::jsonDocument(scan));
  EXPECT_EQ(*jsonDocument(sink.freshResult(scan), fresh),
            reporttest::jsonDocument(resultOf("shop", 1, {})));
}

}  // namespace
}  // namespace sqlsift::all
