/*
 * Fixes the exact wording of a run's report to its user: the line for each finished schema, the
 * closing table and the status words. The builders layer on one another, starting from a scanned
 * or unscanned outcome and changing only the fields that mark a failed write, unread tables or a
 * baseline comparison. Each expected text is compared whole, so column widths, plurals, row order
 * and totals are covered together.
 */
#include "all/summary.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace sqlsift::all {
namespace {

// The path is filled in under r/, so the tests can tell it from a failure's reason, which takes
// the same place in the output.
SchemaOutcome scanned(std::string schema, int64_t tables, int64_t high, int64_t medium, int64_t low,
                      int64_t warnings = 0) {
  SchemaOutcome o;
  o.Schema = schema;
  o.ReportPath = "r/" + schema + ".json";
  o.Scanned = true;
  o.ReportWritten = true;
  o.Tables = tables;
  o.High = high;
  o.Medium = medium;
  o.Low = low;
  o.Warnings = warnings;
  return o;
}

// Scanned, but the report could not be written.
SchemaOutcome notWritten(std::string schema, int64_t tables, int64_t high, std::string failure) {
  SchemaOutcome o = scanned(std::move(schema), tables, high, 0, 0);
  // Clearing the flag afterwards leaves ReportPath set, so the tests also show that the path gives
  // way to the reason.
  o.ReportWritten = false;
  o.Failure = std::move(failure);
  return o;
}

// Scanned with `notRead` tables that could not be read, among `warnings` warnings.
SchemaOutcome incomplete(std::string schema, int64_t notRead, int64_t warnings,
                         bool listCut = false) {
  // Two tables and no findings are fixed, so such a row is placed by its gaps alone. The warnings
  // passed in should cover the gaps, as the cases do: 2 unread tables plus a cut list make 3.
  SchemaOutcome o = scanned(std::move(schema), 2, 0, 0, 0, warnings);
  o.TablesNotRead = notRead;
  o.TableListCut = listCut;
  return o;
}

// Scanned and compared with a baseline.
SchemaOutcome compared(std::string schema, int64_t high, int64_t fresh) {
  // schema is copied here, since the path below still needs it after the call.
  SchemaOutcome o = scanned(schema, 2, high, 0, 0);
  o.Compared = true;
  o.New = fresh;
  // With nothing new there is no second file, and the finished line then ends after the main
  // report's path.
  if (fresh > 0) o.NewReportPath = "r/" + schema + ".new.json";
  return o;
}

// Compared, with new findings whose report could not be written.
SchemaOutcome newNotWritten(std::string schema, int64_t high, int64_t fresh, std::string failure) {
  SchemaOutcome o = compared(std::move(schema), high, fresh);
  // compared() has set this path if fresh is above 0, so it is undone here. ReportWritten stays
  // true because only the second file failed, yet the status words come out the same as for
  // notWritten.
  o.NewReportPath.clear();
  o.NewReportFailed = true;
  o.Failure = std::move(failure);
  return o;
}

// ReportPath is set although nothing was scanned, so output that printed it instead of the reason
// would fail the tests. The counts stay at their defaults, and the table shows a dash for each.
SchemaOutcome notScanned(std::string schema, std::string failure) {
  SchemaOutcome o;
  o.Schema = schema;
  o.ReportPath = "r/" + schema + ".json";
  o.Failure = std::move(failure);
  return o;
}

// The finding total is the sum of the three levels, as 2 + 0 + 1 gives 3 for shop, and a noun is
// singular at 1 only. Warnings are left out when there are none, but a compared schema with
// nothing new still says 0 new.
TEST(FinishedLine, OneLinePerOutcome) {
  struct Case {
    SchemaOutcome outcome;
    size_t done, total;
    std::string want;
  } cases[] = {
      {scanned("blog", 1, 1, 0, 0), 1, 1,
       "[1/1] blog: 1 table, 1 finding (high 1, medium 0, low 0) -> r/blog.json\n"},
      {scanned("shop", 12, 2, 0, 1, 1), 2, 5,
       "[2/5] shop: 12 tables, 3 findings (high 2, medium 0, low 1), 1 warning -> "
       "r/shop.json\n"},
      {scanned("wiki", 0, 0, 0, 0, 2), 4, 5,
       "[4/5] wiki: 0 tables, 0 findings (high 0, medium 0, low 0), 2 warnings -> "
       "r/wiki.json\n"},
      {notScanned("gone", "Failed to connect to database: boom"), 3, 5,
       "[3/5] gone: not scanned: Failed to connect to database: boom\n"},
      {notWritten("shop", 3, 1, "Failed to write output file: replace r/shop.json: Is a directory"),
       5, 5,
       "[5/5] shop: 3 tables, 1 finding (high 1, medium 0, low 0); report not written: Failed to "
       "write output file: replace r/shop.json: Is a directory\n"},
      {compared("blog", 3, 1), 5, 5,
       "[5/5] blog: 2 tables, 3 findings (high 3, medium 0, low 0), 1 new -> r/blog.json, new "
       "in r/blog.new.json\n"},
      {compared("shop", 3, 0), 5, 5,
       "[5/5] shop: 2 tables, 3 findings (high 3, medium 0, low 0), 0 new -> r/shop.json\n"},
      {newNotWritten("blog", 3, 1, "Failed to write new findings file: boom"), 5, 5,
       "[5/5] blog: 2 tables, 3 findings (high 3, medium 0, low 0), 1 new; report not written: "
       "Failed to write new findings file: boom\n"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(finishedLine(c.outcome, c.done, c.total), c.want) << c.outcome.Schema;
  }
}

// Schemas with findings first (most high, then medium, then low), then those not scanned,
// then the clean ones, each group by name; columns lined up by characters, so that "café"
// takes four; a failure's reason in the report's column.
TEST(SummaryTable, OutcomesToText) {
  // In the largest case blog and shop tie at 2 high, so blog's 5 medium findings put it first.
  // TABLES is six characters wide until 1234567 stretches it to seven. With a baseline, the NEW
  // column appears although gone was not compared, and shows a dash there.
  struct Case {
    std::string name;
    std::vector<SchemaOutcome> outcomes;
    std::string want;
  } cases[] = {
      {"none",
       {},
       "SCHEMA  TABLES  HIGH  MEDIUM  LOW  STATUS  REPORT\n"
       "0 schemas: 0 scanned, 0 not scanned; 0 with findings (high 0, medium 0, low 0)\n"},
      {"one clean",
       {scanned("blog", 1, 0, 0, 0)},
       "SCHEMA  TABLES  HIGH  MEDIUM  LOW  STATUS  REPORT\n"
       "blog         1     0       0    0  ok      r/blog.json\n"
       "1 schema: 1 scanned, 0 not scanned; 0 with findings (high 0, medium 0, low 0)\n"},
      {"every group",
       {scanned("clean", 3, 0, 0, 0), scanned("shop", 12, 2, 0, 1, 1),
        notScanned("gone", "Failed to connect to database: boom"), scanned("blog", 1, 2, 5, 0),
        scanned("caf\xC3\xA9", 2, 0, 0, 0), scanned("zoo", 1234567, 0, 0, 1)},
       "SCHEMA   TABLES  HIGH  MEDIUM  LOW  STATUS         REPORT\n"
       "blog          1     2       5    0  ok             r/blog.json\n"
       "shop         12     2       0    1  ok, 1 warning  r/shop.json\n"
       "zoo     1234567     0       0    1  ok             r/zoo.json\n"
       "gone          -     -       -    -  failed         Failed to connect to database: boom\n"
       "caf\xC3\xA9          2     0       0    0  ok             r/caf\xC3\xA9.json\n"
       "clean         3     0       0    0  ok             r/clean.json\n"
       "6 schemas: 5 scanned, 1 not scanned; 3 with findings (high 4, medium 5, low 2)\n"},
      {"with a baseline",
       {compared("blog", 3, 1), compared("shop", 12, 0), compared("clean", 0, 0),
        notScanned("gone",
                   "Failed to read baseline: b/gone.json: not a sqlsift report: "
                   "truncated at byte 9")},
       "SCHEMA  TABLES  HIGH  MEDIUM  LOW  NEW  STATUS  REPORT\n"
       "shop         2    12       0    0    0  ok      r/shop.json\n"
       "blog         2     3       0    0    1  ok      r/blog.json\n"
       "gone         -     -       -    -    -  failed  Failed to read baseline: b/gone.json: not "
       "a sqlsift report: truncated at byte 9\n"
       "clean        2     0       0    0    0  ok      r/clean.json\n"
       "4 schemas: 3 scanned, 1 not scanned; 2 with findings (high 15, medium 0, low 0); 1 new\n"},
      {"new findings not written",
       {newNotWritten("blog", 3, 2, "Failed to write new findings file: boom")},
       "SCHEMA  TABLES  HIGH  MEDIUM  LOW  NEW  STATUS                       REPORT\n"
       "blog         2     3       0    0    2  scanned, report not written  Failed to write new "
       "findings file: boom\n"
       "1 schema: 1 scanned, 0 not scanned; 1 with findings (high 3, medium 0, low 0); 2 new\n"},
  };
  for (const Case& c : cases) EXPECT_EQ(summaryTable(c.outcomes), c.want) << c.name;
}

// A report not written keeps the schema's counts, in the totals too, and sorts by its findings;
// a schema with tables not read is not "ok", and goes with the failures when it found nothing.
TEST(SummaryTable, NotWrittenAndIncompleteRows) {
  // blog has no findings but one unread table, so it must land between shop, which has a finding,
  // and clean. The longest status, not the heading, sets the width of the STATUS column.
  const std::string table =
      summaryTable({notWritten("shop", 3, 1,
                               "Failed to write output file: replace r/shop.json: "
                               "Is a directory"),
                    incomplete("blog", 1, 1), scanned("clean", 1, 0, 0, 0)});
  EXPECT_EQ(table,
            "SCHEMA  TABLES  HIGH  MEDIUM  LOW  STATUS                        REPORT\n"
            "shop         3     1       0    0  scanned, report not written   Failed to write "
            "output file: replace r/shop.json: Is a directory\n"
            "blog         2     0       0    0  incomplete, 1 table not read  r/blog.json\n"
            "clean        1     0       0    0  ok                            r/clean.json\n"
            "3 schemas: 3 scanned, 0 not scanned; 1 with findings (high 1, medium 0, low 0)\n");
}

TEST(StatusText, EveryKind) {
  struct Case {
    SchemaOutcome outcome;
    std::string want;
  } cases[] = {
      {scanned("a", 1, 0, 0, 0), "ok"},
      {scanned("a", 1, 0, 0, 0, 2), "ok, 2 warnings"},
      {incomplete("a", 1, 1), "incomplete, 1 table not read"},
      // Other warnings beside the unread tables do not make it "ok".
      {incomplete("a", 3, 5), "incomplete, 3 tables not read"},
      {incomplete("a", 0, 1, true), "incomplete, table list cut short"},
      {incomplete("a", 2, 3, true), "incomplete, table list cut short, 2 tables not read"},
      {notWritten("a", 1, 0, "x"), "scanned, report not written"},
      {newNotWritten("a", 1, 1, "x"), "scanned, report not written"},
      {notScanned("a", "x"), "failed"},
  };
  // The mixed cases show what takes precedence: 5 warnings with 3 unread tables name only the
  // tables, and a cut list comes before the unread tables.
  for (const Case& c : cases) EXPECT_EQ(statusText(c.outcome), c.want) << c.want;
}

}  // namespace
}  // namespace sqlsift::all
