/*
 * Pins down the Prometheus text that metricsText renders from schema outcomes and a run's start
 * time, duration and exit status, and which target paths checkMetricsPath accepts. Two builders
 * make outcomes for a finished and a failed scan, and tests adjust single fields before rendering.
 * Expected text is compared whole or by exact fragments, so order, number format and absent
 * metrics are covered. Where promtool is installed, it parses a rendered file as well.
 */
#include "all/metrics_file.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "report/child.h"
#include "support/child_process.h"

namespace sqlsift::all {
namespace {

SchemaOutcome scanned(std::string schema, int64_t tables, int64_t high, int64_t medium, int64_t low,
                      double seconds) {
  SchemaOutcome o;
  o.Schema = std::move(schema);
  o.Scanned = true;
  o.ReportWritten = true;
  o.Tables = tables;
  o.High = high;
  o.Medium = medium;
  o.Low = low;
  o.ScanSeconds = seconds;
  return o;
}

// Scanned keeps its default, and the tests expect a 0 for it; the duration is still set, because a
// schema that failed reports its time too.
SchemaOutcome failed(std::string schema, double seconds) {
  SchemaOutcome o;
  o.Schema = std::move(schema);
  o.Failure = "Failed to connect to database: refused";
  o.ScanSeconds = seconds;
  return o;
}

// Stops before the exit status sample, since that value differs between tests and each appends its
// own line. The other two samples are fixed, so a test comparing against this must pass
// 1798270000.5 and 12.25.
const char kRunLines[] =
    "# HELP sqlsift_run_start_time_seconds When the last run of sqlsift-all started, in seconds "
    "since the Unix epoch.\n"
    "# TYPE sqlsift_run_start_time_seconds gauge\n"
    "sqlsift_run_start_time_seconds 1798270000.500000\n"
    "# HELP sqlsift_run_duration_seconds Seconds the last run took, up to the writing of this "
    "file.\n"
    "# TYPE sqlsift_run_duration_seconds gauge\n"
    "sqlsift_run_duration_seconds 12.250000\n"
    "# HELP sqlsift_run_exit_status Exit status of the last run: 0 every schema scanned and "
    "written, 1 a failure, 3 new findings.\n"
    "# TYPE sqlsift_run_exit_status gauge\n";

// A schema that was not scanned has no findings and no tables, rather than zeros that would read
// as clean; without a baseline there is no metric of new findings at all.
TEST(MetricsText, EverySchemaByNameAndNoCountsForOneNotScanned) {
  // A schema whose report could not be written (its counts hold) is scanned, as in the summary.
  SchemaOutcome notWritten = scanned("blog", 3, 0, 0, 1, 0.000125);
  // Only the flag and the reason change, so blog must still appear with scanned 1, its 3 tables
  // and its one low finding.
  notWritten.ReportWritten = false;
  notWritten.Failure = "Failed to write output file: replace x: Is a directory";
  // The outcomes go in as shop, old, blog and must come out as blog, old, shop, so the rendering
  // does the sorting.
  const std::string text =
      metricsText({scanned("shop", 40, 2, 3, 0, 1.5), failed("old", 0.25), notWritten},
                  {1798270000.5, 12.25, 1});
  // Comparing the whole text also proves what is absent: old has a scanned line and a duration but
  // no findings or tables, and there is no family for new findings. The 0.000125 seconds of blog
  // would be rounded with fewer than six decimals.
  EXPECT_EQ(text, std::string(kRunLines) +
                      "sqlsift_run_exit_status 1\n"
                      "# HELP sqlsift_schema_scanned Whether the schema's scan ran to its end in "
                      "the last run (1) or not (0).\n"
                      "# TYPE sqlsift_schema_scanned gauge\n"
                      "sqlsift_schema_scanned{schema=\"blog\"} 1\n"
                      "sqlsift_schema_scanned{schema=\"old\"} 0\n"
                      "sqlsift_schema_scanned{schema=\"shop\"} 1\n"
                      "# HELP sqlsift_schema_scan_duration_seconds Seconds the schema took in the "
                      "last run, from its connection to its reports written.\n"
                      "# TYPE sqlsift_schema_scan_duration_seconds gauge\n"
                      "sqlsift_schema_scan_duration_seconds{schema=\"blog\"} 0.000125\n"
                      "sqlsift_schema_scan_duration_seconds{schema=\"old\"} 0.250000\n"
                      "sqlsift_schema_scan_duration_seconds{schema=\"shop\"} 1.500000\n"
                      "# HELP sqlsift_schema_findings Findings in the schema by risk level, as its "
                      "last scan found them.\n"
                      "# TYPE sqlsift_schema_findings gauge\n"
                      "sqlsift_schema_findings{schema=\"blog\",risk=\"high\"} 0\n"
                      "sqlsift_schema_findings{schema=\"blog\",risk=\"medium\"} 0\n"
                      "sqlsift_schema_findings{schema=\"blog\",risk=\"low\"} 1\n"
                      "sqlsift_schema_findings{schema=\"shop\",risk=\"high\"} 2\n"
                      "sqlsift_schema_findings{schema=\"shop\",risk=\"medium\"} 3\n"
                      "sqlsift_schema_findings{schema=\"shop\",risk=\"low\"} 0\n"
                      "# HELP sqlsift_schema_tables_scanned Tables of the schema that were "
                      "scanned.\n"
                      "# TYPE sqlsift_schema_tables_scanned gauge\n"
                      "sqlsift_schema_tables_scanned{schema=\"blog\"} 3\n"
                      "sqlsift_schema_tables_scanned{schema=\"shop\"} 40\n");
}

TEST(MetricsText, NewFindingsOfTheSchemasComparedAndARunWithoutSchemas) {
  SchemaOutcome shop = scanned("shop", 40, 2, 3, 0, 1.5);
  shop.Compared = true;
  shop.New = 4;
  SchemaOutcome blog = scanned("blog", 3, 0, 0, 0, 0.5);
  // New stays at its default, so a compared schema with nothing new gives an explicit 0 instead of
  // no line.
  blog.Compared = true;
  const std::string text = metricsText({shop, blog, failed("old", 0)}, {0, 0, 3});
  EXPECT_NE(text.find("sqlsift_run_exit_status 3\n"), std::string::npos) << text;
  // The fragment runs from this family's HELP line into the next family's, so exactly two samples
  // fit between: old, which was not compared, has none.
  EXPECT_NE(text.find("# HELP sqlsift_schema_new_findings Findings in the schema that its "
                      "baseline report does not hold.\n"
                      "# TYPE sqlsift_schema_new_findings gauge\n"
                      "sqlsift_schema_new_findings{schema=\"blog\"} 0\n"
                      "sqlsift_schema_new_findings{schema=\"shop\"} 4\n"
                      "# HELP sqlsift_schema_tables_scanned "),
            std::string::npos)
      << text;

  // With no schemas, the per-schema families vanish whole, HELP and TYPE lines included.
  EXPECT_EQ(metricsText({}, {1798270000.5, 12.25, 0}),
            std::string(kRunLines) + "sqlsift_run_exit_status 0\n");
}

TEST(MetricsText, LabelValuesEscapedAsTheFormatRequires) {
  struct Case {
    std::string name;
    std::string label;
  } cases[] = {
      {"shop", "shop"},
      {"a\\b", "a\\\\b"},
      {"say \"hi\"", "say \\\"hi\\\""},
      {"two\nlines", "two\\nlines"},
      {"tab\there{}=,", "tab\there{}=,"},  // nothing else is escaped
      {"caf\xC3\xA9 \xE2\x82\xAC", "caf\xC3\xA9 \xE2\x82\xAC"},
      {"bad\xFF\xC3", "bad\\\\xff\\\\xc3"},  // not UTF-8, which the format must hold: written out
      {"\xC3\xA9\x80\\", "\xC3\xA9\\\\x80\\\\"},
  };
  // A stray byte 0xFF first becomes the text \xff, whose backslash is then escaped, so the file
  // holds two backslashes and xff. A lone 0xC3 starts a sequence that never finishes and is
  // treated alike, while the complete pair C3 A9 passes unchanged.
  for (const Case& c : cases) {
    EXPECT_EQ(labelValue(c.name), c.label) << c.name;
    EXPECT_NE(metricsText({failed(c.name, 0)}, {})
                  .find("\nsqlsift_schema_scanned{schema=\"" + c.label + "\"} 0\n"),
              std::string::npos)
        << c.name;
  }
}

// The text as Prometheus's own parser takes it, awkward names included: promtool (Debian's
// prometheus package) reads it from standard input.
TEST(MetricsText, PromtoolChecksTheText) {
  if (::access("/usr/bin/promtool", X_OK) != 0) GTEST_SKIP() << "promtool is not installed";
  SchemaOutcome fresh = scanned("new\"one\\", 1, 1, 0, 0, 0.1);
  fresh.Compared = true;
  fresh.New = 1;
  const std::string text =
      metricsText({scanned("shop", 40, 2, 3, 0, 1.5), failed("two\nlines", 0.25),
                   failed("bad\xFF", 0), failed("caf\xC3\xA9 {x=\"1\"}", 0), fresh},
                  {1798270000.5, 12.25, 1});
  reporttest::TempDir dir;
  const std::string file = dir.path() + "/sqlsift.prom";
  // The temporary stream is destroyed at the end of this statement, which flushes and closes the
  // file before promtool opens it.
  std::ofstream(file) << text;
  // The path is passed as the shell's $0, so it needs no quoting of its own inside the script, and
  // exec lets promtool replace the shell.
  testing::Finished check =
      testing::runToEnd({"/bin/sh", "-c", "exec /usr/bin/promtool check metrics < \"$0\"", file},
                        {"PATH=/usr/bin:/bin"}, std::chrono::minutes(1));
  EXPECT_EQ(check.status, 0) << check.out << check.err << text;
  // promtool can also print remarks about style, so silence is required besides status 0.
  EXPECT_EQ(check.out + check.err, "") << text;
}

TEST(CheckMetricsPath, TheDirectoryMustTakeAFileAndThePathNotBeOne) {
  reporttest::TempDir dir;
  const std::string d = dir.path();
  std::filesystem::create_directory(d + "/sub");
  std::ofstream(d + "/file") << "x";
  EXPECT_TRUE(checkMetricsPath(d + "/sqlsift.prom"));
  EXPECT_TRUE(checkMetricsPath(d + "/file"));  // replaced at the end
  // The link is the third entry beside sub and file, which is the count expected below.
  std::filesystem::create_directory_symlink(d + "/sub", d + "/link");
  EXPECT_TRUE(checkMetricsPath(d + "/link"));  // the link is replaced, not what it points to
  // No file is left behind by the check.
  EXPECT_EQ(
      std::distance(std::filesystem::directory_iterator(d), std::filesystem::directory_iterator()),
      3);

  struct Case {
    std::string path;
    std::string error;
  } cases[] = {
      {d + "/missing/sqlsift.prom",
       "create a temporary file in " + d + "/missing: No such file or directory"},
      {d + "/file/sqlsift.prom", "create a temporary file in " + d + "/file: Not a directory"},
      {d + "/sub", d + "/sub: Is a directory"},
      {d + "/sub/", d + "/sub/: Is a directory"},
  };
  for (const Case& c : cases) {
    std::expected<void, Error> got = checkMetricsPath(c.path);
    // Reading error() from an expected that holds a value is undefined, so the test must stop here
    // if the path was accepted.
    ASSERT_FALSE(got) << c.path;
    EXPECT_EQ(got.error().message, c.error);
  }
}

}  // namespace
}  // namespace sqlsift::all
