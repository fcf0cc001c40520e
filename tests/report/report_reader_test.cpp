/*
 * Writes reports with the JSON writer, reads them back from text or from a file, and checks both
 * what returns and the exact message for input that is refused. Findings reach a callback one at a
 * time while the totals come in the returned ScanResult, so a round trip has to check both.
 * Expected findings start as raw bytes and go through cleaned and readBack before the comparison,
 * since invalid UTF-8 does not survive the trip. The cut and refusal tests share one small
 * document and edit only copies of it.
 */
#include "report/report_reader.h"

#include <gtest/gtest.h>

#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "report/child.h"
#include "report/examples.h"
#include "text/utf8.h"

namespace sqlsift {
namespace {

using reporttest::Example;
using reporttest::resultOf;
using reporttest::TempDir;

// The outcome goes through the pointer so that the findings can be returned even when reading
// fails partway. The name "r.json" is the prefix that the error tests expect in each message.
std::vector<Finding> readAll(std::string_view text, std::expected<ScanResult, Error>* result) {
  std::vector<Finding> found;
  *result = readReportText(text, "r.json", [&](const Finding& f) { found.push_back(f); });
  return found;
}

// What a value reads back as: each byte that begins no valid UTF-8 sequence is U+FFFD.
std::string readBack(std::string_view s) {
  std::string out;
  // Each pass moves on by at least one byte, so the loop ends on any input. A sequence cut short
  // is replaced byte by byte: "\xE2\x80" gives two U+FFFD, not one.
  for (size_t i = 0; i < s.size();) {
    const size_t n = utf8SequenceLength(s, i);
    out += n == 0 ? std::string_view("\xEF\xBF\xBD") : s.substr(i, n);
    i += n == 0 ? 1 : n;
  }
  return out;
}

// RiskLevel is copied as it is, because the reader accepts only high, medium and low there.
Finding cleaned(const Finding& f) {
  return Finding{readBack(f.Table),   readBack(f.Column), readBack(f.RowID),  f.RiskLevel,
                 readBack(f.Pattern), readBack(f.Match),  readBack(f.Snippet)};
}

// Every string the writer escapes or lets through: controls, NUL, invalid UTF-8, the HTML
// characters, U+2028 and U+2029, characters beyond the BMP (written raw; the reader must
// also take them as surrogate pairs), quotes and backslashes.
Example trickyExample() {
  // The explicit length keeps the NUL and the "b" after it; built from the pointer alone, the
  // string would end at "a".
  const std::string nul("a\0b", 3);
  return resultOf(
      "d\xC3\xA9 \"q\"", 3,
      {Finding{"t\x01\x1f\x7f", "c\b\f\n\r\t", "1", "high", "eval_function",
               "<script>&amp;</script>", nul},
       Finding{"\xFF\xC0\x80 bad \xED\xA0\x80", "col", "", "medium", "p\\q/r",
               "\xE2\x80\xA8\xE2\x80\xA9", "\xF0\x9F\x98\x80 emoji \xE2\x82\xAC"},
       Finding{"t", "c", "\xE2\x80", "low", "x", std::string(70000, 'm') + "\xC3", "s..."}});
}

void expectSameFindings(const std::vector<Finding>& got, const std::vector<Finding>& want) {
  // The sizes must match before want is indexed by got's positions. ASSERT_EQ leaves only this
  // helper, so the calling test goes on after a mismatch.
  ASSERT_EQ(got.size(), want.size());
  for (size_t i = 0; i < got.size(); ++i) {
    const Finding w = cleaned(want[i]);
    EXPECT_EQ(got[i].Table, w.Table) << i;
    EXPECT_EQ(got[i].Column, w.Column) << i;
    EXPECT_EQ(got[i].RowID, w.RowID) << i;
    EXPECT_EQ(got[i].RiskLevel, w.RiskLevel) << i;
    EXPECT_EQ(got[i].Pattern, w.Pattern) << i;
    EXPECT_EQ(got[i].Match, w.Match) << i;
    EXPECT_EQ(got[i].Snippet, w.Snippet) << i;
  }
}

TEST(ReportReader, ReadsBackWhatTheWriterWrote) {
  const Example e = trickyExample();
  const std::string document = reporttest::jsonDocument(e);
  std::expected<ScanResult, Error> result;
  const std::vector<Finding> found = readAll(document, &result);
  ASSERT_TRUE(result) << result.error().message;
  EXPECT_EQ(result->Database, readBack(e.Database));
  EXPECT_EQ(result->Tables, 3);
  EXPECT_EQ(result->Rows, 3);
  EXPECT_EQ(result->HighRisk, 1);
  EXPECT_EQ(result->MedRisk, 1);
  EXPECT_EQ(result->LowRisk, 1);
  expectSameFindings(found, e.Findings);

  // nlohmann/json reads the same values out of the same document.
  const nlohmann::json oracle = nlohmann::json::parse(document);
  // The parser throws on ill-formed UTF-8, so getting here also shows that the writer's output is
  // valid. The values are compared with found rather than with e.Findings, which still hold the
  // raw bytes.
  ASSERT_EQ(oracle["findings"].size(), found.size());
  for (size_t i = 0; i < found.size(); ++i) {
    const nlohmann::json& f = oracle["findings"][i];
    EXPECT_EQ(f["table"].get<std::string>(), found[i].Table);
    EXPECT_EQ(f["match"].get<std::string>(), found[i].Match);
    EXPECT_EQ(f["snippet"].get<std::string>(), found[i].Snippet);
  }
}

TEST(ReportReader, StreamsAFileAcrossBufferBoundaries) {
  // Many findings with escapes at every offset, so that escapes, surrogate pairs and UTF-8
  // sequences fall across the reader's 64 KiB buffer ends.
  std::vector<Finding> findings;
  for (int i = 0; i < 3000; ++i) {
    // The padding grows by one byte per finding and starts again after 96, which keeps shifting
    // the awkward characters against the buffer ends.
    std::string match(static_cast<size_t>(i % 97), 'x');
    match += "<\xE2\x80\xA8\"\\\x01\xF0\x9F\x98\x80\xFF";
    findings.push_back(Finding{"t" + std::to_string(i), "c", std::to_string(i),
                               i % 3 == 0   ? "high"
                               : i % 3 == 1 ? "medium"
                                            : "low",
                               "p", match, "s"});
  }
  const Example e = resultOf("db", 7, findings);
  TempDir dir;
  const std::string path = dir.path() + "/db.json";
  // The temporary stream is destroyed at the end of this statement, which flushes and closes the
  // file before it is read.
  std::ofstream(path, std::ios::binary) << reporttest::jsonDocument(e);
  std::vector<Finding> found;
  auto result = readReportFile(path, [&](const Finding& f) { found.push_back(f); });
  ASSERT_TRUE(result) << result.error().message;
  EXPECT_EQ(result->Rows, 3000);
  expectSameFindings(found, findings);

  // Cut after more than one buffer, the file says where it ends.
  const std::string document = reporttest::jsonDocument(e);
  // Three buffers of 64 KiB are 196608 bytes, so the cut lies 3393 bytes further on. The offset in
  // the message must therefore count from the start of the file, not of a buffer.
  std::ofstream(path, std::ios::binary | std::ios::trunc) << document.substr(0, 200001);
  auto cut = readReportFile(path, [](const Finding&) {});
  ASSERT_FALSE(cut);
  EXPECT_EQ(cut.error().message, path + ": not a sqlsift report: truncated at byte 200001");

  // A document reformatted by a JSON tool (other whitespace, \u escapes for everything
  // beyond ASCII, surrogate pairs included) reads the same.
  const std::string reformatted =
      nlohmann::ordered_json::parse(reporttest::jsonDocument(e)).dump(1, '\t', true);
  std::vector<Finding> again;
  auto second = readReportText(reformatted, "x", [&](const Finding& f) { again.push_back(f); });
  ASSERT_TRUE(second) << second.error().message;
  expectSameFindings(again, findings);
}

// The refusal cases name byte offsets in this document, so changing a value or the writer's layout
// moves them. The second finding has an empty row ID.
const std::string kSmall = reporttest::jsonDocument(
    resultOf("db", 2,
             {Finding{"a", "b", "1", "high", "eval_function", "eval(", "eval(x)"},
              Finding{"c", "d", "", "low", "malware_comment", "/* c99 */", "x"}}));

// Only the first match changes: "column" is misspelt in the first finding alone. If the text is
// absent, the check fails and replace then throws, so a case cannot run on an unedited document.
std::string replaced(std::string s, std::string_view from, std::string_view to) {
  const size_t at = s.find(from);
  EXPECT_NE(at, std::string::npos) << from;
  return s.replace(at, from.size(), to);
}

// This holds because the document ends at its closing brace. With a newline after it, the last cut
// would leave a complete document.
TEST(ReportReader, EveryCutOfADocumentIsTruncated) {
  for (size_t n = 0; n < kSmall.size(); ++n) {
    std::expected<ScanResult, Error> result;
    readAll(std::string_view(kSmall).substr(0, n), &result);
    ASSERT_FALSE(result) << n;
    EXPECT_EQ(result.error().message,
              "r.json: not a sqlsift report: truncated at byte " + std::to_string(n));
  }
}

TEST(ReportReader, RefusesOtherDocuments) {
  struct Case {
    std::string text;
    std::string reason;  // after "r.json: not a sqlsift report: "
  };
  const Case cases[] = {
      {"", "truncated at byte 0"},
      {"not json", "at byte 0: expected '{'"},
      {"[1, 2]", "at byte 0: expected '{'"},
      {R"({"findings": []})", "at byte 1: expected member \"database\""},
      {replaced(kSmall, "\"tables_scanned\": 2", "\"tables_scanned\": \"2\""),
       "at byte 42: expected a count"},
      {replaced(kSmall, "\"tables_scanned\": 2", "\"tables_scanned\": -2"),
       "at byte 42: expected a count"},
      {replaced(kSmall, "\"tables_scanned\": 2", "\"tables_scanned\": 2.0"),
       "at byte 43: expected a whole count"},
      {replaced(kSmall, "\"tables_scanned\": 2", "\"tables_scanned\": 02"),
       "at byte 42: a count with a leading zero"},
      {replaced(kSmall, "\"tables_scanned\": 2", "\"tables_scanned\": 99999999999999999999"),
       "at byte 60: count out of range"},
      {replaced(kSmall, "\"column\"", "\"colunm\""), "at byte 114: expected member \"column\""},
      {replaced(kSmall, "\"high\"", "\"severe\""),
       "at byte 156: risk_level is not high, medium or low"},
      {replaced(kSmall, "\"snippet\": \"x\"\n", "\"snippet\": \"x\",\n \"extra\": 1\n"),
       "at byte 448: expected '}'"},
      {replaced(kSmall, "eval(x)", "eval\\x"), "at byte 258: invalid escape"},
      {replaced(kSmall, "eval(x)", "\\ud800x"), "at byte 254: lone high surrogate"},
      {replaced(kSmall, "eval(x)", "\\udc00"), "at byte 254: lone low surrogate"},
      {replaced(kSmall, "eval(x)", "\\u12g4"), "at byte 258: invalid \\u escape"},
      {replaced(kSmall, "eval(x)", "a\tb"), "at byte 255: control character in a string"},
      {replaced(kSmall, "eval(x)", "\xC0\x80"), "at byte 253: a string that is not valid UTF-8"},
      {kSmall + "\n{}",
       "at byte " + std::to_string(kSmall.size() + 1) + ": more after the document's end"},
      {replaced(kSmall, "\"rows_scanned\": 2", "\"rows_scanned\": 3"),
       "rows_scanned is 3 but 2 findings are listed"},
      {replaced(kSmall, "\"high_risk_count\": 1", "\"high_risk_count\": 0"),
       "high_risk_count is 0 but 1 findings are high"},
      {replaced(kSmall, "\"low_risk_count\": 1", "\"low_risk_count\": 2"),
       "low_risk_count is 2 but 1 findings are low"},
  };
  for (const Case& c : cases) {
    std::expected<ScanResult, Error> result;
    readAll(c.text, &result);
    ASSERT_FALSE(result) << c.text;
    EXPECT_EQ(result.error().message, "r.json: not a sqlsift report: " + c.reason) << c.text;
  }
}

// Failures of the system calls name the call, the path and the system's reason, without the "not a
// sqlsift report" wording used for bad content.
TEST(ReportReader, FileErrorsNameTheFile) {
  TempDir dir;
  auto ignore = [](const Finding&) {};
  auto missing = readReportFile(dir.path() + "/none.json", ignore);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message,
            "open " + dir.path() + "/none.json: No such file or directory");
  // A directory can be opened for reading on Linux, so the failure comes from the first read and
  // the message begins with "read", not "open".
  auto directory = readReportFile(dir.path(), ignore);
  ASSERT_FALSE(directory);
  EXPECT_EQ(directory.error().message, "read " + dir.path() + ": Is a directory");
}

}  // namespace
}  // namespace sqlsift
