#include "report/json.h"
#include "report/json_sink.h"
#include "report/json_string.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <random>
#include <string>
#include <vector>

#include "report/child.h"
#include "report/examples.h"
#include "support/test_server.h"

namespace sqlsift {
namespace {

using reporttest::readFile;
using reporttest::runInChild;
using reporttest::TempDir;

using reporttest::kJsonExampleDocument;
using reporttest::Example;
using reporttest::resultOf;
using reporttest::jsonDocument;
using reporttest::outputJSON;

Example scriptTagResult() {
  return resultOf("shop", 1,
                  {Finding{"pages", "body", "", "medium", "script_tag", "<script>alert(1)</script>",
                           "<script>alert(1)</script>"}});
}


TEST(JSONDocument, OneScriptTag) { EXPECT_EQ(jsonDocument(scriptTagResult()), kJsonExampleDocument); }

TEST(JSONDocument, NoFindingsIsAnEmptyArrayOnOneLine) {
  EXPECT_EQ(jsonDocument(resultOf("db", 4, {})),
            "{\n"
            "  \"database\": \"db\",\n"
            "  \"tables_scanned\": 4,\n"
            "  \"rows_scanned\": 0,\n"
            "  \"findings\": [],\n"
            "  \"high_risk_count\": 0,\n"
            "  \"medium_risk_count\": 0,\n"
            "  \"low_risk_count\": 0\n"
            "}");
}

TEST(JSONDocument, FindingsSeparatedByCommaAtLineEnd) {
  Example r =
      resultOf("d", 2,
               {Finding{"a", "b", "1", "high", "eval_function", "eval(", "eval(x)"},
                Finding{"c", "d", "", "low", "malware_comment", "/* c99 */", "/* c99 */"}});
  EXPECT_EQ(jsonDocument(r),
            "{\n"
            "  \"database\": \"d\",\n"
            "  \"tables_scanned\": 2,\n"
            "  \"rows_scanned\": 2,\n"
            "  \"findings\": [\n"
            "    {\n"
            "      \"table\": \"a\",\n"
            "      \"column\": \"b\",\n"
            "      \"row_id\": \"1\",\n"
            "      \"risk_level\": \"high\",\n"
            "      \"pattern\": \"eval_function\",\n"
            "      \"match\": \"eval(\",\n"
            "      \"snippet\": \"eval(x)\"\n"
            "    },\n"
            "    {\n"
            "      \"table\": \"c\",\n"
            "      \"column\": \"d\",\n"
            "      \"row_id\": \"\",\n"
            "      \"risk_level\": \"low\",\n"
            "      \"pattern\": \"malware_comment\",\n"
            "      \"match\": \"/* c99 */\",\n"
            "      \"snippet\": \"/* c99 */\"\n"
            "    }\n"
            "  ],\n"
            "  \"high_risk_count\": 1,\n"
            "  \"medium_risk_count\": 0,\n"
            "  \"low_risk_count\": 1\n"
            "}");
}

// The counters are written from the record, not recounted from the findings.
TEST(JSONDocument, CountersComeFromTheRecord) {
  Example r = resultOf("d", 12, {});
  r.Rows = 3;
  r.HighRisk = 4;
  r.MedRisk = 5;
  r.LowRisk = 6;
  auto doc = nlohmann::json::parse(jsonDocument(r));
  EXPECT_EQ(doc["tables_scanned"], 12);
  EXPECT_EQ(doc["rows_scanned"], 3);
  EXPECT_EQ(doc["high_risk_count"], 4);
  EXPECT_EQ(doc["medium_risk_count"], 5);
  EXPECT_EQ(doc["low_risk_count"], 6);
}

TEST(JSONString, EscapingTable) {
  struct Case {
    std::string in, want;
  } cases[] = {
      {"", R"("")"},
      {"plain / 'text' ~", R"("plain / 'text' ~")"},
      {"\"\\", R"("\"\\")"},
      {"\b\t\n\f\r", R"("\b\t\n\f\r")"},
      {std::string("\x00\x01\x0b\x1b\x1f", 5), R"("\u0000\u0001\u000b\u001b\u001f")"},
      {"\x7f", "\"\x7f\""},
      {"<a href=x&y>", R"("\u003ca href=x\u0026y\u003e")"},
      {"caf\xC3\xA9", "\"caf\xC3\xA9\""},
      {"\xE2\x80\xA8|\xE2\x80\xA9", R"("\u2028|\u2029")"},
      {"\xE2\x80\xA7\xE2\x80\xAA", "\"\xE2\x80\xA7\xE2\x80\xAA\""},  // U+2027, U+202A stay
      {"\xC2\x80\xC2\x9F", "\"\xC2\x80\xC2\x9F\""},                  // C1 controls are valid
      {"\xEF\xBF\xBD\xF0\x9F\x94\xB4", "\"\xEF\xBF\xBD\xF0\x9F\x94\xB4\""},
      {"\xF4\x8F\xBF\xBF", "\"\xF4\x8F\xBF\xBF\""},  // U+10FFFF
      // One \ufffd for each byte at which no valid sequence begins.
      {"a\xFF"
       "b",
       R"("a\ufffdb")"},
      {"\x80\xBF", R"("\ufffd\ufffd")"},
      {"\xC0\xAF", R"("\ufffd\ufffd")"},  // overlong "/"
      {"\xC1\xBF", R"("\ufffd\ufffd")"},
      {"\xE0\x80\xAF", R"("\ufffd\ufffd\ufffd")"},            // overlong, three bytes
      {"\xED\xA0\x80", R"("\ufffd\ufffd\ufffd")"},            // surrogate U+D800
      {"\xF0\x8F\xBF\xBF", R"("\ufffd\ufffd\ufffd\ufffd")"},  // overlong, four bytes
      {"\xF4\x90\x80\x80", R"("\ufffd\ufffd\ufffd\ufffd")"},  // above U+10FFFF
      {"\xF5\x80", R"("\ufffd\ufffd")"},
      {"\xE2\x82", R"("\ufffd\ufffd")"},  // truncated at the end
      {"\xE2\x82<", R"("\ufffd\ufffd\u003c")"},
      {"\xF0\x9F\x94", R"("\ufffd\ufffd\ufffd")"},
      {"\xC3", R"("\ufffd")"},
      // Snippets cut by the table scan inside a character, "..." appended.
      {"a\xC3...", R"("a\ufffd...")"},
      {"\xE2\x9C...", R"("\ufffd\ufffd...")"},
  };
  for (const Case& c : cases) EXPECT_EQ(jsonString(c.in), c.want) << ::testing::PrintToString(c.in);
}

// Valid UTF-8 text, random code points across every range, control characters and the
// characters with escapes of their own included.
std::string randomValidUTF8(std::mt19937& rng) {
  static const char32_t kSpecial[] = {0,    1,    8,    9,    10,     12,     13,
                                      0x1f, '"',  '\\', '<',  '>',    '&',    '/',
                                      0x7f, 0x80, 0x9f, 0xe9, 0x2028, 0x2029, 0xfffd};
  std::uniform_int_distribution<int> length(0, 40), kind(0, 4);
  std::string s;
  for (int n = length(rng); n > 0; --n) {
    char32_t cp;
    switch (kind(rng)) {
      case 0:
        cp = kSpecial[rng() % std::size(kSpecial)];
        break;
      case 1:
        cp = rng() % 0x80;
        break;
      case 2:
        cp = 0x80 + rng() % (0x800 - 0x80);
        break;
      case 3:
        cp = 0x800 + rng() % (0x10000 - 0x800);
        break;
      default:
        cp = 0x10000 + rng() % (0x110000 - 0x10000);
        break;
    }
    if (cp >= 0xD800 && cp <= 0xDFFF) cp = 'x';
    if (cp < 0x80) {
      s += static_cast<char>(cp);
    } else if (cp < 0x800) {
      s += static_cast<char>(0xC0 | (cp >> 6));
      s += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
      s += static_cast<char>(0xE0 | (cp >> 12));
      s += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      s += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
      s += static_cast<char>(0xF0 | (cp >> 18));
      s += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
      s += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      s += static_cast<char>(0x80 | (cp & 0x3F));
    }
  }
  return s;
}

TEST(JSONString, ValidUTF8ComesBackUnchangedFromAParser) {
  std::mt19937 rng(20261221);
  for (int i = 0; i < 5000; ++i) {
    std::string s = randomValidUTF8(rng);
    std::string encoded = jsonString(s);
    ASSERT_EQ(nlohmann::json::parse(encoded).get<std::string>(), s) << encoded;
  }
}

// Arbitrary bytes always give a string a strict parser accepts, holding valid UTF-8 (the
// parser's own writer refuses anything else); that text encodes to the same string again, with
// U+FFFD written as itself instead of as an escape.
TEST(JSONString, ArbitraryBytesGiveValidJSON) {
  std::mt19937 rng(7);
  std::uniform_int_distribution<int> length(0, 24);
  for (int i = 0; i < 5000; ++i) {
    std::string s;
    for (int n = length(rng); n > 0; --n) {
      // Lean towards the bytes that begin and continue multi-byte sequences.
      unsigned b = rng() % 4 == 0 ? rng() % 0x80 : 0x80 + rng() % 0x80;
      s += static_cast<char>(b);
    }
    std::string encoded = jsonString(s);
    nlohmann::json parsed;
    ASSERT_NO_THROW(parsed = nlohmann::json::parse(encoded)) << encoded;
    std::string repaired = parsed.get<std::string>();
    ASSERT_NO_THROW((void)parsed.dump()) << encoded;
    std::string literal = encoded;
    for (size_t at; (at = literal.find("\\ufffd")) != std::string::npos;) {
      literal.replace(at, 6, "\xEF\xBF\xBD");
    }
    ASSERT_EQ(jsonString(repaired), literal);
  }
}

// Text that is ASCII up to some place and then valid or not: however far into a block of 16
// bytes or a chunk of 16 KB the first byte above 0x7F comes, the result is the ASCII part's
// escapes followed by the rest's, as each gives alone.
TEST(JSONString, AsciiThenOtherTextAtEveryKindOfPlace) {
  const std::string pattern = "ab<c\"d\n\x01&efgh";
  const auto unquoted = [](std::string s) { return s.substr(1, s.size() - 2); };
  for (size_t n : {0, 1, 15, 16, 17, 31, 32, 33, 16383, 16384, 16385, 40000}) {
    std::string ascii;
    while (ascii.size() < n) ascii += pattern;
    ascii.resize(n);
    for (std::string rest : {"\xC3\xA9 and <more>", "\xE2\x80\xA8x", "\xFF<", "\xC3"}) {
      rest += std::string(20, 'z');
      const std::string s = ascii + rest;
      EXPECT_EQ(jsonString(s),
                "\"" + unquoted(jsonString(ascii)) + unquoted(jsonString(rest)) + "\"")
          << n << " " << ::testing::PrintToString(rest);
    }
  }
}

// The document parses with a real parser; members, their order and values come back.
TEST(JSONDocument, ParsesWithMembersInOrder) {
  std::vector<Finding> findings = {
      Finding{"t\tab", "col\numn", "\x01id", "high", "eval_function", std::string(150, 'm'),
              "snip\x7f <>& \xE2\x80\xA8 caf\xC3\xA9"},
      Finding{"t", "c", "", "medium", "hex_encode", "\\x41", "a\xC3..."},
      Finding{"t", "c", "", "low", "malware_comment", "/* r57 */", "\xFF"},
  };
  Example r = resultOf("s\"hop", 3, findings);
  auto doc = nlohmann::ordered_json::parse(jsonDocument(r));

  std::vector<std::string> keys;
  for (const auto& [key, value] : doc.items()) keys.push_back(key);
  EXPECT_EQ(keys,
            (std::vector<std::string>{"database", "tables_scanned", "rows_scanned", "findings",
                                      "high_risk_count", "medium_risk_count", "low_risk_count"}));
  EXPECT_EQ(doc["database"], "s\"hop");
  EXPECT_EQ(doc["tables_scanned"], 3);
  EXPECT_EQ(doc["rows_scanned"], 3);
  EXPECT_EQ(doc["high_risk_count"], 1);
  EXPECT_EQ(doc["medium_risk_count"], 1);
  EXPECT_EQ(doc["low_risk_count"], 1);
  ASSERT_EQ(doc["findings"].size(), 3u);

  const auto& first = doc["findings"][0];
  keys.clear();
  for (const auto& [key, value] : first.items()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"table", "column", "row_id", "risk_level", "pattern",
                                            "match", "snippet"}));
  EXPECT_EQ(first["table"], findings[0].Table);
  EXPECT_EQ(first["column"], findings[0].Column);
  EXPECT_EQ(first["row_id"], findings[0].RowID);
  EXPECT_EQ(first["match"], findings[0].Match);  // never cut
  EXPECT_EQ(first["snippet"], findings[0].Snippet);
  EXPECT_EQ(doc["findings"][1]["snippet"], "a\xEF\xBF\xBD...");
  EXPECT_EQ(doc["findings"][2]["snippet"], "\xEF\xBF\xBD");
}

// The fatal message without its time stamp.
std::string logMessage(const std::string& err) { return testing::stripLogTimes(err); }

TEST(OutputJSON, StandardOutputGetsTheDocumentAndOneNewline) {
  Example r = scriptTagResult();
  auto run = runInChild([&] { outputJSON(r, ""); });
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.out, std::string(kJsonExampleDocument) + "\n");
  EXPECT_EQ(run.err, "");
}

struct FileCase {
  mode_t umask;
  mode_t want;
};

TEST(OutputJSON, NewFileHasTheDocumentWithoutNewline) {
  for (FileCase c : {FileCase{022, 0644}, FileCase{077, 0600}, FileCase{0, 0644}}) {
    TempDir dir;
    std::string path = dir.path() + "/report.json";
    Example r = scriptTagResult();
    auto run = runInChild([&] {
      ::umask(c.umask);
      outputJSON(r, path);
    });
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, "Results written to " + path + "\n");
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(readFile(path), kJsonExampleDocument);
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, c.want) << "umask " << c.umask;
  }
}

TEST(OutputJSON, ExistingLongerFileIsReplacedWhole) {
  TempDir dir;
  std::string path = dir.path() + "/report.json";
  {
    std::ofstream(path) << std::string(100000, 'x');
    ASSERT_EQ(::chmod(path.c_str(), 0600), 0);
  }
  Example r = resultOf("db", 1, {});
  auto run = runInChild([&] { outputJSON(r, path); });
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(readFile(path), jsonDocument(r));
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);  // an existing file keeps its permission bits
}

// Each failure ends the run with one log line naming the operation, the path and the reason;
// nothing goes to standard output.
TEST(OutputJSON, FileErrorsAreFatal) {
  TempDir dir;
  struct Case {
    std::string path, message;
  } cases[] = {
      {dir.path() + "/missing/x.json",
       "open " + dir.path() + "/missing/x.json: No such file or directory"},
      {dir.path(), "open " + dir.path() + ": Is a directory"},
      {"/dev/full", "write /dev/full: No space left on device"},
  };
  Example r = scriptTagResult();
  for (const Case& c : cases) {
    auto run = runInChild([&] { outputJSON(r, c.path); });
    EXPECT_EQ(run.status, 1) << c.path;
    EXPECT_EQ(run.out, "") << c.path;
    EXPECT_EQ(logMessage(run.err), "Failed to write output file: " + c.message + "\n");
    EXPECT_EQ(run.err.size(), logMessage(run.err).size() + 20) << "one time-stamped line";
  }
  EXPECT_FALSE(std::filesystem::exists(dir.path() + "/missing"));
}

// A finding mostly shares its table and column, its risk and pattern and its snippet with the
// one before it, and the sink escapes them once for such a run; each finding must still get
// its own, whatever buffer its value is in.
TEST(JSONSink, EachFindingGetsItsOwnMembers) {
  std::string buffer = "<b>x\xC3";  // ends in a sequence cut short
  const std::string other = buffer;
  struct Case {
    std::string_view table, column, risk, pattern, snippet;
    bool cut;
    std::string change;  // written over the buffer first, same size
  };
  const std::vector<Case> cases = {
      {"t", "c", "low", "p", buffer, false, ""},
      {"t", "c", "low", "p", buffer, false, ""},       // the same again
      {"t", "c", "low", "p", buffer, true, ""},        // the same bytes, cut
      {"t", "c", "low", "p", buffer, true, "<i>y"},    // the same buffer with other bytes in it
      {"t", "c", "low", "p", other, true, ""},         // the first bytes again, another buffer
      {"tc", "", "lowp", "", buffer, true, ""},        // the same bytes, split otherwise
      {"t", "c\"", "high", "p", std::string_view(buffer).substr(0, 3), true, ""},
      {"t", "c\"", "high", "q", std::string_view(), false, ""},
  };
  JsonSink sink;
  for (const Case& c : cases) {
    buffer.replace(0, c.change.size(), c.change);
    FindingBatch batch;
    sink.encode(FindingView{c.table, c.column, "1", c.risk, c.pattern, "m", c.snippet, c.cut},
                batch);
    std::string snippet = jsonString(c.snippet);
    if (c.cut) snippet.insert(snippet.size() - 1, "...");
    EXPECT_EQ(batch.Text, ",\n    {\n"
                          "      \"table\": " + jsonString(c.table) + ",\n"
                          "      \"column\": " + jsonString(c.column) + ",\n"
                          "      \"row_id\": \"1\",\n"
                          "      \"risk_level\": " + jsonString(c.risk) + ",\n"
                          "      \"pattern\": " + jsonString(c.pattern) + ",\n"
                          "      \"match\": \"m\",\n"
                          "      \"snippet\": " + snippet + "\n"
                          "    }");
  }
}

TEST(WriteJSONFile, ReportsTheOperation) {
  TempDir dir;
  Example r = scriptTagResult();
  JsonSink findings;
  reporttest::feed(findings, r.Findings);
  auto missing = writeJSONFile(r, findings, dir.path() + "/no/such");
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().message, "open " + dir.path() + "/no/such: No such file or directory");
  auto full = writeJSONFile(r, findings, "/dev/full");
  ASSERT_FALSE(full.has_value());
  EXPECT_EQ(full.error().message, "write /dev/full: No space left on device");
}

}  // namespace
}  // namespace sqlsift
