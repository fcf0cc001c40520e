/*
 * Checks the report for people as exact text: the summary, a section for each risk level with its
 * display limit, and the cutting of long matches. The tests build an Example with resultOf and
 * compare the string from renderHuman, in whole or in parts; renderFindings is checked alone on a
 * plain list. The last test runs outputHuman and printFindings in a child process and holds the
 * captured output against the same renderers, so what the string tests establish also applies to
 * what is printed.
 */
#include "report/human.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "report/child.h"
#include "report/examples.h"

namespace sqlsift {
namespace {

using reporttest::runInChild;

// Takes the risk first, while Finding itself begins with table, column and row ID. All seven are
// strings, so two swapped arguments still compile and show up only as a failed expectation.
Finding finding(std::string risk, std::string table, std::string column, std::string rowID,
                std::string pattern, std::string match, std::string snippet) {
  return Finding{std::move(table),   std::move(column), std::move(rowID),  std::move(risk),
                 std::move(pattern), std::move(match),  std::move(snippet)};
}

using reporttest::kHumanExampleReport;
using reporttest::Example;
using reporttest::resultOf;
using reporttest::renderHuman;
using reporttest::outputHuman;

// The search resumes one byte after the start of the last hit, so overlapping hits count too: "aa"
// occurs twice in "aaa".
size_t occurrences(const std::string& text, const std::string& part) {
  size_t n = 0;
  for (size_t pos = text.find(part); pos != std::string::npos; pos = text.find(part, pos + 1)) ++n;
  return n;
}

TEST(HumanReport, OneHighAndThreeLow) {
  // Three low findings are one more than that level shows, and there is no medium one, so a whole
  // report is compared that has both a count of the rest and a level without a section.
  Example r = resultOf(
      "shop", 2,
      {finding("high", "pages", "body", "", "eval_function", "eval(", "<?php eval($code); ?>"),
       finding("low", "notes", "text", "n-1", "malware_comment", "/* backdoor */",
               "ok /* backdoor */"),
       finding("low", "notes", "text", "n-2", "malware_comment", "/* hack */", "/* hack */"),
       finding("low", "notes", "text", "n-3", "malware_comment", "/* shell */", "/* shell */")});
  EXPECT_EQ(renderHuman(r), kHumanExampleReport);
}

TEST(HumanReport, NoFindings) {
  // With nothing found, the closing line takes the place of all sections; the three bytes before
  // its text are a check mark in UTF-8.
  EXPECT_EQ(renderHuman(resultOf("empty db", 3, {})),
            "\n=== SCAN RESULTS ===\nDatabase: empty db\nTables scanned: 3\n"
            "Findings: 0 total (High: 0, Medium: 0, Low: 0)\n\n"
            "\xE2\x9C\x93 No suspicious patterns detected\n");
}

TEST(HumanReport, MediumOnlyHasTwoEmptyLinesBeforeItsHeader) {
  Example r = resultOf("d", 1,
                          {finding("medium", "t", "c", "7", "script_tag", "<script>x</script>",
                                   "a<script>x</script>")});
  // The summary ends with an empty line and a section header begins with a newline of its own,
  // which together give the two empty lines.
  EXPECT_EQ(renderHuman(r),
            "\n=== SCAN RESULTS ===\nDatabase: d\nTables scanned: 1\n"
            "Findings: 1 total (High: 0, Medium: 1, Low: 0)\n\n"
            "\n\xF0\x9F\x9F\xA1 MEDIUM RISK (1)\n"
            "\n  [medium] t.c (ID: 7)\n  Pattern: script_tag\n  Match: <script>x</script>\n"
            "  Snippet: a<script>x</script>\n");
}

// Each level shows its first findings in scan order up to its limit and counts the rest.
TEST(HumanReport, DisplayLimits) {
  // Each level is tried exactly at its limit and one above it, the two sides of the point where
  // the line counting the rest appears.
  struct Case {
    std::string risk;
    int count;
    int limit;
  } cases[] = {{"high", 5, 5},   {"high", 6, 5}, {"medium", 3, 3},
               {"medium", 4, 3}, {"low", 2, 2},  {"low", 3, 2}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.risk + " x" + std::to_string(c.count));
    std::vector<Finding> findings;
    for (int i = 0; i < c.count; ++i) {
      // The table name carries the index, so each finding can be told apart in the report. The row
      // ID is empty, which leaves out the "(ID: ...)" part and lets a line end right after the
      // column.
      findings.push_back(finding(c.risk, "t" + std::to_string(i), "c", "", "p", "m", "s"));
    }
    std::string report = renderHuman(resultOf("d", 1, findings));
    // The header gives the full count, not the number shown: six high findings read "RISK (6)"
    // above five entries.
    EXPECT_EQ(occurrences(report, "RISK (" + std::to_string(c.count) + ")\n"), 1u);
    EXPECT_EQ(occurrences(report, "\n  [" + c.risk + "] "), static_cast<size_t>(c.limit));
    for (int i = 0; i < c.count; ++i) {
      EXPECT_EQ(occurrences(report, "] t" + std::to_string(i) + ".c\n"), i < c.limit ? 1u : 0u);
    }
    // At the limit the report ends with the last snippet. With six high findings that snippet is
    // followed by an empty line and "... and 1 more".
    std::string lastShown = "  Snippet: s\n";
    std::string tail = c.count > c.limit ? lastShown + "\n  ... and " +
                                               std::to_string(c.count - c.limit) + " more\n"
                                         : lastShown;
    EXPECT_TRUE(report.ends_with(tail)) << report;
  }
}

// Sections come in the order high, medium, low whatever the scan order; within a level the scan
// order holds, and a finding of no known level counts in the total only.
TEST(HumanReport, GroupsByLevelInScanOrder) {
  // The levels are matched exactly, so "HIGH" is as unknown as "critical". Of the six findings, 1
  // + 2 + 1 are tallied by level and the other two appear only in the total.
  Example r = resultOf(
      "d", 2,
      {finding("low", "a", "c", "", "p", "m", "s"), finding("medium", "b", "c", "", "p", "m", "s"),
       finding("critical", "x", "c", "", "p", "m", "s"),
       finding("HIGH", "y", "c", "", "p", "m", "s"), finding("high", "c", "c", "", "p", "m", "s"),
       finding("medium", "d", "c", "", "p", "m", "s")});
  std::string report = renderHuman(r);
  EXPECT_NE(report.find("Findings: 6 total (High: 1, Medium: 2, Low: 1)\n"), std::string::npos);
  EXPECT_EQ(report.find("] x.c"), std::string::npos);
  EXPECT_EQ(report.find("] y.c"), std::string::npos);
  std::vector<std::string> order = {"HIGH RISK (1)", "[high] c.c",   "MEDIUM RISK (2)",
                                    "[medium] b.c",  "[medium] d.c", "LOW RISK (1)",
                                    "[low] a.c"};
  // Each search starts where the previous part was found, so a part that stands only earlier in
  // the report is not found and fails the test.
  size_t pos = 0;
  for (const std::string& part : order) {
    size_t at = report.find(part, pos);
    ASSERT_NE(at, std::string::npos) << part << " in order in\n" << report;
    pos = at;
  }
}

// The summary and the section headers show the scan's tallies: the sink keeps only the
// findings shown, and the rest are counted.
TEST(HumanReport, CountsComeFromTheTalliesOfTheResult) {
  Example r = resultOf("d", 1, {finding("high", "t", "c", "", "p", "m", "s")});
  // These overwrite the tallies of a result that holds a single finding, so a report that
  // recounted the list would show other numbers.
  r.Rows = 24;
  r.HighRisk = 7;
  r.MedRisk = 8;
  r.LowRisk = 9;
  std::string report = renderHuman(r);
  EXPECT_NE(report.find("Findings: 24 total (High: 7, Medium: 8, Low: 9)\n"), std::string::npos);
  EXPECT_NE(report.find("HIGH RISK (7)\n"), std::string::npos);
  // The rest is the tally less the level's limit, not less the entries present: 7 - 5 = 2 with one
  // high finding listed, and 8 - 3 = 5 with no medium one at all.
  EXPECT_NE(report.find("\n  ... and 2 more\n"), std::string::npos);
  EXPECT_NE(report.find("MEDIUM RISK (8)\n\n  ... and 5 more\n"), std::string::npos);
}

// Matches are shown cut to 100 bytes, counted as bytes; snippets are shown as stored.
TEST(HumanReport, MatchCutAtOneHundredBytes) {
  // Well above 100 bytes, so a snippet cut like a match would be noticed.
  std::string snippet(250, 's');
  struct Case {
    std::string match, shown;
  } cases[] = {
      {std::string(100, 'a'), std::string(100, 'a')},
      {std::string(101, 'a'), std::string(100, 'a') + "..."},
      {std::string(99, 'a') + "\xC3\xA9z", std::string(99, 'a') + "\xC3..."},  // é at 100-101
      {"", ""},
  };
  for (const Case& c : cases) {
    Example r = resultOf("d", 1, {finding("high", "t", "c", "", "p", c.match, snippet)});
    std::string report = renderHuman(r);
    EXPECT_TRUE(report.ends_with("  Match: " + c.shown + "\n  Snippet: " + snippet + "\n"))
        << report;
  }
}

TEST(HumanReport, PrintFindingsCountsTheRest) {
  std::vector<Finding> findings(4, finding("low", "t", "c", "1", "p", "m", "s"));
  const std::string one = "\n  [low] t.c (ID: 1)\n  Pattern: p\n  Match: m\n  Snippet: s\n";
  // A rest line appears only if something is left over. A limit of 0 gives that line alone, and an
  // empty list gives no text.
  EXPECT_EQ(renderFindings(findings, 2), one + one + "\n  ... and 2 more\n");
  EXPECT_EQ(renderFindings(findings, 4), one + one + one + one);
  EXPECT_EQ(renderFindings(findings, 0), "\n  ... and 4 more\n");
  EXPECT_EQ(renderFindings({}, 3), "");
}

// Text from the database reaches a pipe byte for byte: no quoting, no escaping.
TEST(HumanReport, WritesExactBytesToAPipe) {
  // Mixes terminal escape sequences, line breaks and bytes that are not valid UTF-8. The snippet's
  // literal is split after \x9B because a hex escape takes in all hex digits that follow, here the
  // "31".
  Example r =
      resultOf("d\x1b]0;title\x07", 1,
               {finding("high", "t\r\x1b[2K", "c\n\tx", "\x7f\xff", "eval_function", "eval(\x01",
                        "\xC2\x9B"
                        "31m\xE2\x80\xA8")});
  auto run = runInChild([&] { outputHuman(r); });
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.out, renderHuman(r));
  // Spells out the expected bytes, since the comparison with renderHuman would also pass if both
  // sides changed them in the same way.
  EXPECT_NE(run.out.find("  [high] t\r\x1b[2K.c\n\tx (ID: \x7f\xff)\n"), std::string::npos);
  EXPECT_EQ(run.err, "");

  std::vector<Finding> level = r.Findings;  // printFindings takes one level's list
  run = runInChild([&] { printFindings(level, 5); });
  EXPECT_EQ(run.out, renderFindings(level, 5));
}

}  // namespace
}  // namespace sqlsift
