// Both reports as a user gets them: the built binary scans fixture tables on the throwaway
// server, and standard output, standard error and the exit status are compared byte for byte.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "e2e/e2e_fixture.h"
#include "report/child.h"
#include "report/examples.h"
#include "support/test_server.h"

namespace sqlsift {
namespace {

using e2e::binaryLiteral;
using e2e::progressLines;
using e2e::textLiteral;
using reporttest::kHumanExampleReport;
using reporttest::kJsonExampleDocument;
using reporttest::readFile;
using reporttest::TempDir;
using testing::adminSql;
using testing::freshSchema;
using testing::RunResult;
using testing::runSqlsift;
using testing::serverEnv;
using testing::stripLogTimes;

// Runs the built binary on one schema and strips the log times from its standard error, so that
// warnings and fatal messages can be compared as fixed text. Standard output is left as it came,
// progress lines included.
RunResult scan(const std::string& schema, const std::vector<std::string>& args = {}) {
  RunResult r = runSqlsift(args, serverEnv(schema));
  r.err = stripLogTimes(r.err);
  return r;
}

// The report's head: title, database, tables and the summary line with its empty line.
std::string head(std::string_view db, int tables, int high, int medium, int low) {
  // The total is computed from the three level counts, so an expected head cannot contradict
  // itself: head("shop", 1, 0, 1, 0) gives "Findings: 1 total (High: 0, Medium: 1, Low: 0)". The
  // text starts with a newline because it follows directly on the last progress line.
  return "\n=== SCAN RESULTS ===\nDatabase: " + std::string(db) +
         "\nTables scanned: " + std::to_string(tables) +
         "\nFindings: " + std::to_string(high + medium + low) +
         " total (High: " + std::to_string(high) + ", Medium: " + std::to_string(medium) +
         ", Low: " + std::to_string(low) + ")\n\n";
}

// One finding as the human report prints it. The leading newline puts an empty line between a
// section header and its first block and between neighbouring blocks. The values are inserted as
// given, so a caller that expects a shortened match passes it already cut, with its dots.
std::string block(std::string_view risk, std::string_view table, std::string_view column,
                  std::string_view id, std::string_view pattern, std::string_view match,
                  std::string_view snippet) {
  std::string out =
      "\n  [" + std::string(risk) + "] " + std::string(table) + "." + std::string(column);
  // An empty id leaves out the whole parenthesis, as expected for tables like pages that have no
  // id column.
  if (!id.empty()) out += " (ID: " + std::string(id) + ")";
  return out + "\n  Pattern: " + std::string(pattern) + "\n  Match: " + std::string(match) +
         "\n  Snippet: " + std::string(snippet) + "\n";
}

// The header constants stop at the open parenthesis; the caller adds the count and ")\n". This one
// has no leading newline, unlike the next two, because the head already ends with an empty line.
// When there are no high findings, that empty line and the newline of the next header together
// give two empty lines.
constexpr std::string_view kHighHeader = "\xF0\x9F\x94\xB4 HIGH RISK (";
constexpr std::string_view kMediumHeader = "\n\xF0\x9F\x9F\xA1 MEDIUM RISK (";
constexpr std::string_view kLowHeader = "\n\xF0\x9F\x9F\xA2 LOW RISK (";
// Follows the head directly and takes the place of all three sections when nothing was found.
constexpr std::string_view kClean = "\xE2\x9C\x93 No suspicious patterns detected\n";

// Rows behind kHumanExampleReport, so values here and the text in report/examples.h must change
// together. The table pages has no id column while notes has one, which covers findings with and
// without an ID.
void createExampleShop() {
  freshSchema("shop");
  adminSql(R"sql(
USE shop;
CREATE TABLE pages (body TEXT);
INSERT INTO pages VALUES ('<?php eval($code); ?>');
CREATE TABLE notes (id VARCHAR(10) PRIMARY KEY, `text` TEXT);
INSERT INTO notes VALUES ('n-1', 'ok /* backdoor */'), ('n-2', '/* hack */'), ('n-3', '/* shell */');
)sql");
}

// The progress lines expect pages before notes, the order in which the tables were created and not
// the alphabetical one. The id column of notes is listed too, since it is a VARCHAR and counts as
// text.
TEST(ReportEndToEnd, HumanExampleReport) {
  createExampleShop();
  RunResult r = scan("shop");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out, progressLines("shop", {{"pages", "[body]"}, {"notes", "[id text]"}}) +
                       std::string(kHumanExampleReport));
}


// One table, one row and one medium finding without a row id. The JSON example and the output file
// test both build on it, so a change here affects the expected text of both.
void createScriptShop() {
  freshSchema("shop");
  adminSql(
      "USE shop; CREATE TABLE pages (body TEXT);"
      "INSERT INTO pages VALUES ('<script>alert(1)</script>');");
}

// Progress lines go to standard output even with -json, so the JSON document is only the last part
// of that stream. There it is followed by a newline; in the file it is not.
TEST(ReportEndToEnd, JsonExampleReportOnStandardOutputAndInAFile) {
  createScriptShop();
  std::string progress = progressLines("shop", {{"pages", "[body]"}});

  RunResult r = scan("shop", {"-json"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out, progress + std::string(kJsonExampleDocument) + "\n");

  // An empty path is no path.
  RunResult empty = scan("shop", {"-json", "-output", ""});
  EXPECT_EQ(empty.status, 0);
  EXPECT_EQ(empty.err, "");
  // Compares with the output of the first run, so this has to come before r is assigned again for
  // the run that writes a file.
  EXPECT_EQ(empty.out, r.out);

  TempDir dir;
  std::string path = dir.path() + "/report.json";
  r = scan("shop", {"-json", "-output", path});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  // With a path given, the document itself no longer appears on standard output; one line naming
  // the path stands in its place.
  EXPECT_EQ(r.out, progress + "Results written to " + path + "\n");
  EXPECT_EQ(readFile(path), kJsonExampleDocument);

  nlohmann::json doc = nlohmann::json::parse(readFile(path));
  // Parsing undoes the writer's escapes, so the match is compared here as the plain text stored in
  // the table.
  EXPECT_EQ(doc["findings"][0]["match"], "<script>alert(1)</script>");
}

// The posts row holds near misses: "evaluate (1)" has letters between eval and the parenthesis,
// and "$ 5" has a space after the dollar sign. The other two tables cover a table without text
// columns and a table without rows.
TEST(ReportEndToEnd, NoFindings) {
  std::string schema = freshSchema("sqlsift_e2e_clean");
  adminSql(
      "USE sqlsift_e2e_clean;"
      "CREATE TABLE posts (id INT PRIMARY KEY, title VARCHAR(50), body TEXT);"
      "INSERT INTO posts VALUES (1, 'Hello', 'Nothing to see: evaluate (1), $ 5, a/b.');"
      "CREATE TABLE counters (n INT, at DATETIME);"
      "INSERT INTO counters VALUES (1, '2024-01-01 10:00:00');"
      "CREATE TABLE empty_one (body TEXT);");
  std::string progress =
      progressLines(schema, {{"posts", "[title body]"}, {"counters", ""}, {"empty_one", "[body]"}});

  RunResult human = scan(schema);
  EXPECT_EQ(human.status, 0);
  EXPECT_EQ(human.err, "");
  // Two tables count as scanned out of three: counters has no text column and is left out,
  // although it still gets a progress line, while empty_one counts despite having no rows.
  EXPECT_EQ(human.out, progress + head(schema, 2, 0, 0, 0) + std::string(kClean));

  RunResult json = scan(schema, {"-json"});
  EXPECT_EQ(json.status, 0);
  EXPECT_EQ(json.err, "");
  EXPECT_EQ(json.out, progress +
                          "{\n"
                          "  \"database\": \"sqlsift_e2e_clean\",\n"
                          "  \"tables_scanned\": 2,\n"
                          "  \"rows_scanned\": 0,\n"
                          "  \"findings\": [],\n"
                          "  \"high_risk_count\": 0,\n"
                          "  \"medium_risk_count\": 0,\n"
                          "  \"low_risk_count\": 0\n"
                          "}\n");
}

// Rows r01, r02, ... each with one finding; the levels alternate row by row, so each section
// must pick its own findings out of the scan order and show the first ones.
TEST(ReportEndToEnd, DisplayLimitsPerLevel) {
  struct Case {
    int high, medium, low;
  } cases[] = {
      {5, 3, 2},             // exactly at every limit: all shown, no closing line
      {6, 4, 3},             // one over every limit
      {7, 0, 0}, {0, 5, 0},  // medium only: two empty lines before the first header
      {0, 0, 3}, {1, 0, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message()
                 << c.high << " high, " << c.medium << " medium, " << c.low << " low");
    // All cases use the same schema name and create table t again, so each one needs the schema
    // emptied first; otherwise rows of the case before would add to the counts.
    std::string schema = freshSchema("sqlsift_e2e_limits");
    std::string sql =
        "USE sqlsift_e2e_limits; CREATE TABLE t (id VARCHAR(8) PRIMARY KEY, "
        "body TEXT); INSERT INTO t VALUES ";
    std::vector<std::string> high, medium, low;
    int row = 0;
    // Adds one row to the INSERT and, in the same step, the block expected for it to the list of
    // its level, so data and expectation cannot drift apart. The value goes into the SQL unescaped
    // and therefore must not contain a quote or a backslash.
    auto add = [&](std::vector<std::string>& list, std::string_view risk, std::string_view pattern,
                   const std::string& value, const std::string& match) {
      char id[16];
      // Zero padding keeps the string order of the primary key equal to the insertion order. The
      // second case has 6 + 4 + 3 = 13 rows, and without padding r10 would sort before r2.
      std::snprintf(id, sizeof id, "r%02d", ++row);
      sql += std::string(row > 1 ? "," : "") + "('" + id + "', '" + value + "')";
      list.push_back(block(risk, "t", "body", id, pattern, match, value));
    };
    // Each round adds one row for every level that still has some left. With 6, 4 and 3 the high
    // findings become r01, r04, r07, r10, r12 and r13, so the section shows the first five and
    // leaves out r13.
    for (int i = 0; i < std::max({c.high, c.medium, c.low}); ++i) {
      std::string n = std::to_string(i + 1);
      if (i < c.high) add(high, "high", "eval_function", "eval (" + n + ")", "eval (");
      if (i < c.medium) add(medium, "medium", "str_rot13", "str_rot13(" + n + ")", "str_rot13(");
      if (i < c.low)
        add(low, "low", "malware_comment", "/* hack " + n + " */", "/* hack " + n + " */");
    }
    adminSql(sql + ";");

    std::string want =
        progressLines(schema, {{"t", "[id body]"}}) + head(schema, 1, c.high, c.medium, c.low);
    // The header carries the full count, not the number shown. Six high findings with limit 5 give
    // "6)", five blocks and "... and 1 more"; exactly five give no closing line. A level without
    // findings adds nothing, not even its header.
    auto section = [&](std::string_view header, const std::vector<std::string>& blocks,
                       size_t limit) {
      if (blocks.empty()) return;
      want += std::string(header) + std::to_string(blocks.size()) + ")\n";
      for (size_t i = 0; i < blocks.size() && i < limit; ++i) want += blocks[i];
      if (blocks.size() > limit) {
        want += "\n  ... and " + std::to_string(blocks.size() - limit) + " more\n";
      }
    };
    // The calls append to want, so their order is the order of the sections in the report. The
    // limits are written out here as plain numbers, which makes a changed limit in the program
    // fail this test.
    section(kHighHeader, high, 5);
    section(kMediumHeader, medium, 3);
    section(kLowHeader, low, 2);

    RunResult r = scan(schema);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, want);
  }
}

// The human report cuts a match after 100 bytes, even inside a character; the JSON report
// keeps it whole.
TEST(ReportEndToEnd, LongMatchesAreCutAt100BytesOnlyInTheHumanReport) {
  std::string schema = freshSchema("sqlsift_e2e_cut");
  const std::string open = "<script>", close = "</script>";
  // The opening tag has 8 bytes and the closing tag 9, so 83 letters between them make 100 and 84
  // make 101.
  const std::string exact = open + std::string(83, 'a') + close;  // 100 bytes
  const std::string over = open + std::string(84, 'b') + close;   // 101 bytes
  // 8 + 91 puts the two bytes of the character at offsets 99 and 100, so a cut after 100 bytes
  // keeps only the first. The literal "dd" stands apart because a hex escape takes every hex digit
  // that follows, and \xA9dd would be read as one number.
  const std::string straddle = open + std::string(91, 'c') + "\xC3\xA9" + "dd" + close;  // é at 99
  ASSERT_EQ(exact.size(), 100u);
  ASSERT_EQ(over.size(), 101u);
  ASSERT_EQ(straddle.substr(99, 2), "\xC3\xA9");
  adminSql(
      "USE sqlsift_e2e_cut; CREATE TABLE t (id VARCHAR(8) PRIMARY KEY, body TEXT);"
      "INSERT INTO t VALUES ('c1', " +
      textLiteral(exact) + "), ('c2', " + textLiteral(over) + "), ('c3', " + textLiteral(straddle) +
      ");");
  std::string progress = progressLines(schema, {{"t", "[id body]"}});

  RunResult human = scan(schema);
  EXPECT_EQ(human.status, 0);
  EXPECT_EQ(human.err, "");
  // Only the match line is shortened; the snippet of the same finding stays whole. The value of
  // exactly 100 bytes gets no dots.
  EXPECT_EQ(human.out, progress + head(schema, 1, 0, 3, 0) + std::string(kMediumHeader) + "3)\n" +
                           block("medium", "t", "body", "c1", "script_tag", exact, exact) +
                           block("medium", "t", "body", "c2", "script_tag",
                                 over.substr(0, 100) + "...", over) +
                           block("medium", "t", "body", "c3", "script_tag",
                                 straddle.substr(0, 100) + "...", straddle));
  // Confirms that the expected text really ends in a lone lead byte, so the comparison above did
  // test a cut inside a character.
  EXPECT_EQ(straddle.substr(0, 100).back(), '\xC3');

  TempDir dir;
  std::string path = dir.path() + "/cut.json";
  RunResult json = scan(schema, {"-json", "-output", path});
  EXPECT_EQ(json.status, 0);
  EXPECT_EQ(json.err, "");
  nlohmann::json doc = nlohmann::json::parse(readFile(path));
  ASSERT_EQ(doc["findings"].size(), 3u);
  EXPECT_EQ(doc["findings"][0]["match"], exact);
  EXPECT_EQ(doc["findings"][1]["match"], over);
  EXPECT_EQ(doc["findings"][2]["match"], straddle);
  // The character that the human report splits is complete here, in the match and in the snippet.
  EXPECT_EQ(doc["findings"][2]["snippet"], straddle);
}

// Every escape of the JSON writer, on values that came through the server: text controls, DEL,
// characters outside ASCII, the two JavaScript line ends, bytes that begin no UTF-8 sequence (in
// a byte-string column) and snippets that the table scan cut inside a character.
TEST(ReportEndToEnd, JsonEscapesValuesFromTheServer) {
  std::string schema = freshSchema("sqlsift_e2e_escape");
  const std::string controls =
      "<script>\t\x01\x7f\xC3\xA9\xE2\x80\xA8\xE2\x80\xA9\b\f\r\x1b\"\\ & a/b'</script>";
  // The newline comes after the closing tag, so it belongs to the snippet but not to the match,
  // and the two expected strings differ in just that tail.
  const std::string withLine = controls + "\nnext line";
  // Four groups, split by bars: a byte that is never valid, an overlong form, an encoded surrogate
  // and a code point above U+10FFFF. Each byte is replaced on its own, giving 1, 2, 3 and 4
  // replacement characters.
  const std::string invalid = "<script>\xFF|\xC0\xAF|\xED\xA0\x80|\xF4\x90\x80\x80</script>";
  // Snippets are cut after 200 bytes. Here 7 + 192 = 199 bytes come before the two-byte character,
  // so one of its bytes survives the cut and becomes one replacement character.
  const std::string cutTwo = "eval(1)" + std::string(192, '.') + "\xC3\xA9" + "tail";  // é at 199
  // 7 + 191 = 198 bytes come before the three-byte character, so two of its bytes survive and
  // become two replacement characters.
  const std::string cutThree =
      "eval(2)" + std::string(191, '.') + "\xE2\x82\xAC" + "tail";  // € at 198
  adminSql(
      "USE sqlsift_e2e_escape; CREATE TABLE t (id VARCHAR(8), body TEXT, raw VARBINARY(64));"
      "INSERT INTO t VALUES ('e1', " +
      textLiteral(withLine) + ", NULL), ('e2', NULL, " + binaryLiteral(invalid) + "), ('e3', " +
      textLiteral(cutTwo) + ", NULL), ('e4', " + textLiteral(cutThree) +
      ", NULL), (NULL, 'eval(3)', NULL);");

  const std::string escapedControls =
      "\\u003cscript\\u003e\\t\\u0001\x7f\xC3\xA9\\u2028\\u2029\\b\\f\\r\\u001b\\\"\\\\ \\u0026 "
      "a/b'\\u003c/script\\u003e";
  // Does no escaping of its own, so callers pass text already in its JSON form. Set last on the
  // final entry, which must not be followed by a comma.
  auto finding = [](std::string_view column, std::string_view id, std::string_view risk,
                    std::string_view pattern, std::string_view match, std::string_view snippet,
                    bool last = false) {
    return "    {\n      \"table\": \"t\",\n      \"column\": \"" + std::string(column) +
           "\",\n      \"row_id\": \"" + std::string(id) + "\",\n      \"risk_level\": \"" +
           std::string(risk) + "\",\n      \"pattern\": \"" + std::string(pattern) +
           "\",\n      \"match\": \"" + std::string(match) + "\",\n      \"snippet\": \"" +
           std::string(snippet) + "\"\n    }" + (last ? "\n" : ",\n");
  };
  // Written without a final newline so that it equals the file's bytes; the check of standard
  // output adds one. The counts follow from the rows: e3, e4 and the row without an id are high,
  // e1 and e2 medium.
  const std::string document =
      "{\n"
      "  \"database\": \"sqlsift_e2e_escape\",\n"
      "  \"tables_scanned\": 1,\n"
      "  \"rows_scanned\": 5,\n"
      "  \"findings\": [\n" +
      finding("body", "e1", "medium", "script_tag", escapedControls,
              escapedControls + "\\nnext line") +
      finding("raw", "e2", "medium", "script_tag",
              "\\u003cscript\\u003e\\ufffd|\\ufffd\\ufffd|\\ufffd\\ufffd\\ufffd|"
              "\\ufffd\\ufffd\\ufffd\\ufffd\\u003c/script\\u003e",
              "\\u003cscript\\u003e\\ufffd|\\ufffd\\ufffd|\\ufffd\\ufffd\\ufffd|"
              "\\ufffd\\ufffd\\ufffd\\ufffd\\u003c/script\\u003e") +
      finding("body", "e3", "high", "eval_function", "eval(",
              "eval(1)" + std::string(192, '.') + "\\ufffd...") +
      finding("body", "e4", "high", "eval_function", "eval(",
              "eval(2)" + std::string(191, '.') + "\\ufffd\\ufffd...") +
      finding("body", "", "high", "eval_function", "eval(", "eval(3)", true) +
      "  ],\n"
      "  \"high_risk_count\": 3,\n"
      "  \"medium_risk_count\": 2,\n"
      "  \"low_risk_count\": 0\n"
      "}";

  RunResult r = scan(schema, {"-json"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  // The progress line names only id and body, yet the finding for e2 lies in raw: the scan reads
  // whole rows, and a VARBINARY column is not among the text columns it lists.
  EXPECT_EQ(r.out, progressLines(schema, {{"t", "[id body]"}}) + document + "\n");

  TempDir dir;
  std::string path = dir.path() + "/escape.json";
  r = scan(schema, {"-json", "-output", path});
  EXPECT_EQ(r.status, 0);
  // The parser below is given the expected document. That says something about the program's
  // output only once the two are known to be equal, so a mismatch ends the test here.
  ASSERT_EQ(readFile(path), document);

  // A real parser reads the document back; valid UTF-8 comes back unchanged, every byte that
  // begins no sequence as U+FFFD.
  nlohmann::json doc = nlohmann::json::parse(document);
  // Indexing a constant JSON array past its end is undefined, so the size has to be settled before
  // the entries are read through f.
  ASSERT_EQ(doc["findings"].size(), 5u);
  // Ties rows_scanned to the number of findings, 5 here. In NoFindings it is 0 although posts
  // holds a row.
  EXPECT_EQ(doc["rows_scanned"], doc["findings"].size());
  const nlohmann::json& f = doc["findings"];
  EXPECT_EQ(f[0]["match"], controls);
  EXPECT_EQ(f[0]["snippet"], withLine);
  const std::string fffd = "\xEF\xBF\xBD";
  EXPECT_EQ(f[1]["match"], "<script>" + fffd + "|" + fffd + fffd + "|" + fffd + fffd + fffd + "|" +
                               fffd + fffd + fffd + fffd + "</script>");
  EXPECT_EQ(f[2]["snippet"], cutTwo.substr(0, 199) + fffd + "...");
  EXPECT_EQ(f[3]["snippet"], cutThree.substr(0, 198) + fffd + fffd + "...");
  // A NULL id is reported as an empty string, not as a JSON null.
  EXPECT_EQ(f[4]["row_id"], "");
}

// What -output does with and without -json, and how a file that cannot be written ends the run.
TEST(ReportEndToEnd, OutputFile) {
  createScriptShop();
  const std::string progress = progressLines("shop", {{"pages", "[body]"}});
  // The report expected when -json is absent: it goes to standard output even though a path was
  // given.
  const std::string human = head("shop", 1, 0, 1, 0) + std::string(kMediumHeader) + "1)\n" +
                            block("medium", "pages", "body", "", "script_tag",
                                  "<script>alert(1)</script>", "<script>alert(1)</script>");
  TempDir dir;
  struct Case {
    std::string name;
    std::string path;
    bool json;
    // Puts the path into its starting state just before the run; nullptr means that nothing is
    // prepared.
    std::function<void(const std::string&)> prepare;
    int status;
    std::string out;  // after the progress lines
    std::string err;
    // What is at the path afterwards: absent, or a file with these bytes and this mode.
    bool fileExists;
    std::string content;
    // Compared only where a regular file is expected, so the failing cases leave it at 0.
    mode_t mode;
  };
  auto results = [](const std::string& path) { return "Results written to " + path + "\n"; };
  // The message names the step that failed: a missing directory or a directory at the path fails
  // at open, while /dev/full can be opened and fails at write.
  auto fatal = [](const std::string& op, const std::string& path, const std::string& why) {
    return "Failed to write output file: " + op + " " + path + ": " + why + "\n";
  };
  const std::string fresh = dir.path() + "/fresh.json";
  const std::string longer = dir.path() + "/longer.json";
  const std::string missing = dir.path() + "/missing/out.json";
  const std::string directory = dir.path() + "/a-directory";
  const std::string ignored = dir.path() + "/ignored.json";
  Case cases[] = {
      {"new file, mode 0644 whatever the mask", fresh, true, nullptr, 0, results(fresh), "", true,
       std::string(kJsonExampleDocument), 0644},
      {"an existing longer file is replaced whole and keeps its mode", longer, true,
       [](const std::string& p) {
         // The temporary stream is destroyed at the end of this statement, so the bytes are on
         // file before the scanner starts. 5000 bytes exceed the document, so a writer that did
         // not truncate would leave x's behind it.
         std::ofstream(p) << std::string(5000, 'x');
         ::chmod(p.c_str(), 0600);
       },
       0, results(longer), "", true, std::string(kJsonExampleDocument), 0600},
      {"missing directory", missing, true, nullptr, 1, "",
       fatal("open", missing, "No such file or directory"), false, "", 0},
      {"a directory at the path", directory, true,
       [](const std::string& p) { ::mkdir(p.c_str(), 0755); }, 1, "",
       fatal("open", directory, "Is a directory"), false, "", 0},
      {"a device that takes no bytes", "/dev/full", true, nullptr, 1, "",
       fatal("write", "/dev/full", "No space left on device"), false, "", 0},
      {"without -json the path is ignored", ignored, false, nullptr, 0, human, "", false, "", 0},
  };
  // With no file-creation mask, a new file shows the mode it was created with.
  mode_t mask = ::umask(0);
  // The checks in this loop are EXPECTs, which let the test go on. A failed ASSERT would return at
  // once and leave the whole test process with the cleared mask.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.prepare) c.prepare(c.path);
    std::vector<std::string> args = {"-output", c.path};
    if (c.json) args.push_back("-json");
    RunResult r = scan("shop", args);
    EXPECT_EQ(r.status, c.status);
    // The progress lines are expected in the failing cases too: the scan has run by the time the
    // file is opened, and only the closing line is absent.
    EXPECT_EQ(r.out, progress + c.out);
    EXPECT_EQ(r.err, c.err);
    if (c.path == "/dev/full") continue;
    struct stat st {};
    // Only a regular file counts, so the directory case, where something does exist at the path,
    // still expects false.
    bool isFile = ::stat(c.path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
    EXPECT_EQ(isFile, c.fileExists);
    if (!isFile || !c.fileExists) continue;
    EXPECT_EQ(readFile(c.path), c.content);
    // The mask drops the file type bits that st_mode also carries and keeps the permission and
    // special bits.
    EXPECT_EQ(st.st_mode & 07777, c.mode);
  }
  ::umask(mask);
}

// One value matches three entries, two high and one medium, so the report shows which entries were
// active. An unknown name only causes a warning on standard error: the exit status stays 0, and if
// no known name remains, nothing is matched rather than everything.
TEST(ReportEndToEnd, PatternSelection) {
  std::string schema = freshSchema("sqlsift_e2e_select");
  adminSql(
      "USE sqlsift_e2e_select; CREATE TABLE t (body TEXT);"
      "INSERT INTO t VALUES ('eval($a); system(1); $f(2);');");
  const std::string progress = progressLines(schema, {{"t", "[body]"}});
  const std::string value = "eval($a); system(1); $f(2);";
  const std::string evalBlock = block("high", "t", "body", "", "eval_function", "eval(", value);
  struct Case {
    std::string name;
    std::string patterns;
    std::string err;
    std::string report;
  } cases[] = {
      {"upper-case name selects its entry alone", "EVAL_FUNCTION", "",
       head(schema, 1, 1, 0, 0) + std::string(kHighHeader) + "1)\n" + evalBlock},
      {"an unknown name alone: a warning and a clean report", "nope",
       "Warning: unknown pattern \"nope\" ignored\n",
       head(schema, 1, 0, 0, 0) + std::string(kClean)},
      {"an unknown name beside a known one", "nope,eval_function",
       "Warning: unknown pattern \"nope\" ignored\n",
       head(schema, 1, 1, 0, 0) + std::string(kHighHeader) + "1)\n" + evalBlock},
      {"all entries", "", "",
       head(schema, 1, 2, 1, 0) + std::string(kHighHeader) + "2)\n" + evalBlock +
           block("high", "t", "body", "", "exec_function", "system(", value) +
           std::string(kMediumHeader) + "1)\n" +
           block("medium", "t", "body", "", "variable_function", "$f(", value)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The option is passed in every case, so the last one shows that an empty list selects all
    // entries.
    RunResult r = scan(schema, {"-patterns", c.patterns});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, c.err);
    // The progress lines are the same in each case: the selection changes what is matched, not
    // which tables and columns are scanned.
    EXPECT_EQ(r.out, progress + c.report);
  }
}

}  // namespace
}  // namespace sqlsift
