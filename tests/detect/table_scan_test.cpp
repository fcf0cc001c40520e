/*
 * Checks the scan of a single table: first the query builder and the truncation, which need no
 * server, then scanTable on real tables. The fixture creates its schema once for the suite, and
 * the tests only read from it. Most of them go through scan(), which repeats the same scan with
 * different numbers of matcher threads and returns the findings of the unthreaded run. An expected
 * list therefore covers the threaded runs too, including the order of the findings.
 */
#include "detect/table_scan.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <tuple>
#include <vector>

#include "detect/matcher_pool.h"
#include "detect/scan_fixtures.h"
#include "detect/scan_log.h"
#include "support/test_server.h"

namespace sqlsift {
namespace {

using testing::adminSql;
using testing::captureStreams;
using testing::CollectingSink;
using testing::connectTo;
using testing::ensureCatalogue;
using testing::freshSchema;
using testing::serverConfig;

// The cases that choose the identifier column and quote the table name.
TEST(BuildSelectQuery, ChoosesCandidateAndQuotesName) {
  // The quoted name is wrapped in backticks and each backtick inside it is doubled, so a name of
  // two backticks becomes four plus the outer two, six in all. An empty identifier means that no
  // candidate was among the columns.
  struct Case {
    std::string table;
    std::vector<std::string> columns;
    std::string text;
    std::string identifier;
  } cases[] = {
      {"wp_posts", {"post_title", "id"}, "SELECT * FROM `wp_posts`", "id"},
      {"we`ird", {"body"}, "SELECT * FROM `we``ird`", ""},
      {"``", {}, "SELECT * FROM ``````", ""},
      {"a b?é", {"body"}, "SELECT * FROM `a b?é`", ""},
      // The candidates' order decides, not the columns' order.
      {"t", {"post_id", "id"}, "SELECT * FROM `t`", "id"},
      {"t", {"term_id", "user_id", "comment_id"}, "SELECT * FROM `t`", "comment_id"},
      {"t", {"option_id", "term_id"}, "SELECT * FROM `t`", "option_id"},
      // Spelled as the candidate, not as the column.
      {"t", {"ID"}, "SELECT * FROM `t`", "id"},
      {"t", {"Id"}, "SELECT * FROM `t`", "id"},
      {"t", {"POST_ID"}, "SELECT * FROM `t`", "post_id"},
      {"t", {"po\u017Ft_id"}, "SELECT * FROM `t`", "post_id"},  // long s folds to s
      // Only text columns are passed in: a numeric id is not among them.
      {"t", {"title", "body"}, "SELECT * FROM `t`", ""},
      {"t", {"identifier", "ids", "post_ids"}, "SELECT * FROM `t`", ""},
  };
  for (const Case& c : cases) {
    SelectQuery query = buildSelectQuery(c.table, c.columns);
    EXPECT_EQ(query.text, c.text) << c.table;
    EXPECT_EQ(query.identifierColumn, c.identifier)
        << c.table << " " << ::testing::PrintToString(c.columns);
  }
}

// The limit counts the bytes kept, and the three dots come on top of it: 201 bytes cut at 200 give
// 203. The last case passes explicit lengths because a plain literal would end at its NUL byte;
// two bytes kept plus the dots make 5.
TEST(Truncate, CutsAtByteCount) {
  struct Case {
    std::string s;
    size_t maxLen;
    std::string expected;
  } cases[] = {
      {"", 200, ""},
      {std::string(200, 'a'), 200, std::string(200, 'a')},
      {std::string(201, 'a'), 200, std::string(200, 'a') + "..."},
      {"\u00E9", 1, "\xC3..."},  // the cut may fall inside a character
      {"ab", 0, "..."},
      {std::string("a\0b", 3), 2, std::string("a\0...", 5)},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(truncate(c.s, c.maxLen), c.expected) << c.s.size() << " " << c.maxLen;
  }
}

// The fields of a finding that differ from case to case. Risk level and snippet are left out here
// and checked in tests of their own.
struct Expected {
  std::string column;
  std::string rowId;
  std::string pattern;
  std::string match;
};

void expectFindings(const std::vector<Finding>& got, std::string_view table,
                    const std::vector<Expected>& want) {
  // A size mismatch has to stop here, since the loop indexes got by want's positions. It leaves
  // only this helper; the calling test goes on.
  ASSERT_EQ(got.size(), want.size()) << table;
  for (size_t i = 0; i < want.size(); ++i) {
    SCOPED_TRACE(std::string(table) + " finding " + std::to_string(i));
    EXPECT_EQ(got[i].Table, table);
    EXPECT_EQ(got[i].Column, want[i].column);
    EXPECT_EQ(got[i].RowID, want[i].rowId);
    EXPECT_EQ(got[i].Pattern, want[i].pattern);
    EXPECT_EQ(got[i].Match, want[i].match);
  }
}

bool sameFindings(const std::vector<Finding>& a, const std::vector<Finding>& b) {
  // std::tie holds references, so the key is valid only while the finding it was made from lives.
  // Taking f by reference keeps that true for the comparison below.
  auto key = [](const Finding& f) {
    return std::tie(f.Table, f.Column, f.RowID, f.RiskLevel, f.Pattern, f.Match, f.Snippet);
  };
  // Given both end iterators, std::equal also returns false when the lengths differ.
  return std::equal(a.begin(), a.end(), b.begin(), b.end(),
                    [&](const Finding& x, const Finding& y) { return key(x) == key(y); });
}

class TableScanTest : public ::testing::Test {
 protected:
  // The script below spells this name out in its USE statement, so the two must change together.
  static constexpr const char* kSchema = "sqlsift_table_scan";

  static void SetUpTestSuite() {
    freshSchema(kSchema);
    // Row sizes matter in some tables. In snippets, "eval(" is 5 bytes, so rows 1 and 2 are 200
    // and 201 bytes long, one at the cut and one past it. In large, b and c of row 1 hold about
    // 1.6 million bytes each, over a MiB, while b and c of row 3 hold about 700,000 each and pass
    // a MiB only together.
    adminSql(R"sql(
USE sqlsift_table_scan;
CREATE TABLE text_id (id VARCHAR(20) NULL, body TEXT);
INSERT INTO text_id VALUES ('r1', 'eval(1)'), (NULL, 'eval(2)'), ('eval(3)', 'clean'), ('', 'eval(4)');
CREATE TABLE text_upper_id (`ID` VARCHAR(20), body TEXT);
INSERT INTO text_upper_id VALUES ('eval(9)', 'system(1)');
CREATE TABLE numeric_id (id INT PRIMARY KEY, body TEXT);
INSERT INTO numeric_id VALUES (7, 'eval(1)');
CREATE TABLE numeric_id_post (id INT PRIMARY KEY, post_id VARCHAR(20), body TEXT);
INSERT INTO numeric_id_post VALUES (1, 'p9', 'eval(1)'), (2, 'eval(2)', 'assert(2)');
CREATE TABLE non_text (id INT PRIMARY KEY, title VARCHAR(50), payload BLOB, raw VARBINARY(50),
  kind ENUM('a', 'exec(1)'), stamp DATETIME, d DATE, n DECIMAL(10,2), tiny TINYTEXT);
INSERT INTO non_text VALUES (1, 't', '<script>alert(1)</script>', 'gzinflate(x)', 'exec(1)',
  '2024-01-02 03:04:05', '2024-01-02', 12.5, 'str_rot13(x)');
CREATE TABLE empty_table (id VARCHAR(10), body TEXT);
CREATE TABLE snippets (n INT PRIMARY KEY, body TEXT);
INSERT INTO snippets VALUES
  (1, CONCAT('eval(', REPEAT('.', 195))),
  (2, CONCAT('eval(', REPEAT('.', 196))),
  (3, CONCAT(REPEAT('.', 250), 'eval(')),
  (4, CONCAT('eval(', REPEAT('.', 194), _utf8mb4 x'C3A9'));
CREATE TABLE many (n INT PRIMARY KEY, body TEXT);
INSERT INTO many VALUES (1, REPEAT('eval(1) ', 25)),
  (2, '<script>x</script> base64_decode($a) eval(1)');
CREATE TABLE `we``ird` (body TEXT);
INSERT INTO `we``ird` VALUES ('eval(1)');
CREATE TABLE large (n INT PRIMARY KEY, a TEXT, b LONGBLOB, c LONGBLOB, d TEXT);
INSERT INTO large VALUES
  (1, 'eval(1)', REPEAT('eval(x) <script>a</script> ', 60000),
   CONCAT(REPEAT('QUJD', 400000), ' system(1) ', x'FF', ' <iframe hidden src=x> /* shell */'), 'assert(1)'),
  (2, NULL, CONCAT(x'FFFE', REPEAT('$_GET[a]($f); $g(1); ', 60000)), 'exec(2)', NULL),
  (3, NULL, CONCAT(REPEAT('. ', 350000), ' javascript:go()'),
   CONCAT(REPEAT('- ', 350000), ' system(3)'), 'eval(3)');
CREATE TABLE ordered (k INT PRIMARY KEY, b TEXT, a TEXT);
INSERT INTO ordered VALUES (2, 'gzinflate(', 'str_rot13('), (1, 'x eval(1)', 'y system(1)');
)sql");
  }

  void SetUp() override { ensureCatalogue(); }

  // The table's findings, matched on the reading thread and on pools of 1, 2 and 8 threads;
  // all four must be the same.
  std::vector<Finding> scan(std::string_view table, const std::vector<std::string>& columns,
                            const std::vector<std::string>& active = {}) {
    auto db = connectTo(serverConfig(kSchema));
    EXPECT_TRUE(db) << db.error().message;
    if (!db) return {};
    std::vector<Finding> first;
    // Zero has to come first: its findings are the reference for the other three runs.
    for (size_t threads : {0, 1, 2, 8}) {
      SCOPED_TRACE("matcher threads: " + std::to_string(threads));
      CollectingSink sink;
      ScanLog log;
      MatcherPool pool(threads);
      auto tally = scanTable(*db, table, columns, active, ScanContext{sink, log, pool});
      EXPECT_TRUE(tally) << tally.error().message;
      // Without a tally there is nothing to compare. The failure is already recorded, and the
      // break still leads to the close below.
      if (!tally) break;
      // This has to read the sink before the branch below moves its findings away.
      EXPECT_EQ(tally->findings, static_cast<int64_t>(sink.findings.size()));
      if (threads == 0) {
        first = std::move(sink.findings);
      } else {
        EXPECT_TRUE(sameFindings(sink.findings, first)) << table;
      }
    }
    db->close();
    return first;
  }
};

// The table has four rows but gives three findings: 'eval(3)' stands in the identifier column,
// which is not searched, and its body is clean. A NULL id and an empty one both come out as an
// empty row identifier.
TEST_F(TableScanTest, TextIdIdentifiesRowsAndIsNotSearched) {
  expectFindings(scan("text_id", {"id", "body"}), "text_id",
                 {{"body", "r1", "eval_function", "eval("},
                  {"body", "", "eval_function", "eval("},
                  {"body", "", "eval_function", "eval("}});
}

// With no identifier column recognised in the result, ID is searched like the others, which is why
// its 'eval(9)' is a finding here.
TEST_F(TableScanTest, UpperCaseIdIsScannedAndGivesNoRowId) {
  // "ID" selects the candidate "id", which no result column is named exactly.
  expectFindings(scan("text_upper_id", {"ID", "body"}), "text_upper_id",
                 {{"ID", "", "eval_function", "eval("}, {"body", "", "exec_function", "system("}});
}

TEST_F(TableScanTest, NumericIdIsNeverTheIdentifier) {
  expectFindings(scan("numeric_id", {"body"}), "numeric_id",
                 {{"body", "", "eval_function", "eval("}});
  // The numeric id is not passed in, so post_id is the candidate chosen. In row 2 its 'eval(2)'
  // appears as the row identifier and not as a finding.
  expectFindings(scan("numeric_id_post", {"post_id", "body"}), "numeric_id_post",
                 {{"body", "p9", "eval_function", "eval("},
                  {"body", "eval(2)", "assert_function", "assert("}});
}

// Only title is passed in, yet the findings come from four other columns: the list given to
// scanTable serves to choose the identifier and does not limit the search.
TEST_F(TableScanTest, NonTextColumnsAreSearched) {
  expectFindings(scan("non_text", {"title"}), "non_text",
                 {{"payload", "", "script_tag", "<script>alert(1)</script>"},
                  {"raw", "", "gzinflate", "gzinflate("},
                  {"kind", "", "exec_function", "exec("},
                  {"tiny", "", "str_rot13", "str_rot13("}});
}

TEST_F(TableScanTest, EmptyTableYieldsNothing) {
  EXPECT_TRUE(scan("empty_table", {"id", "body"}).empty());
}

TEST_F(TableScanTest, SnippetIsTheValueCutAt200Bytes) {
  std::vector<Finding> findings = scan("snippets", {"body"});
  // The indexing below needs all four findings, one per row.
  ASSERT_EQ(findings.size(), 4u);
  std::string v200 = "eval(" + std::string(195, '.');
  EXPECT_EQ(findings[0].Snippet, v200);
  EXPECT_EQ(findings[1].Snippet, v200 + "...");
  // A match beyond byte 200 still has the value's start as snippet.
  EXPECT_EQ(findings[2].Snippet, std::string(200, '.') + "...");
  EXPECT_EQ(findings[2].Match, "eval(");
  // "eval(" and 194 dots make 199 bytes, so the 200th is the first byte of the two-byte character
  // and its second byte is cut off.
  EXPECT_EQ(findings[3].Snippet, "eval(" + std::string(194, '.') + "\xC3...");
  for (const Finding& f : findings) {
    EXPECT_EQ(f.RiskLevel, "high");
  }
}

TEST_F(TableScanTest, TenMatchesPerEntryAndCatalogueOrder) {
  std::vector<Finding> findings = scan("many", {"body"});
  // Row 1 holds 25 matches of one entry, of which 10 are kept. Row 2 adds one match for each of
  // three entries, so the limit starts afresh with each value.
  ASSERT_EQ(findings.size(), 13u);
  for (size_t i = 0; i < 10; ++i) {
    EXPECT_EQ(findings[i].Pattern, "eval_function");
    EXPECT_EQ(findings[i].Match, "eval(");
  }
  // Catalogue order, not the order of the matches in the value.
  EXPECT_EQ(findings[10].Pattern, "eval_function");
  EXPECT_EQ(findings[11].Pattern, "base64_decode");
  EXPECT_EQ(findings[11].RiskLevel, "high");
  EXPECT_EQ(findings[12].Pattern, "script_tag");
  EXPECT_EQ(findings[12].RiskLevel, "medium");
  // The match is the whole element, and the snippet below has no dots because the value is shorter
  // than 200 bytes.
  EXPECT_EQ(findings[12].Match, "<script>x</script>");
  EXPECT_EQ(findings[12].Snippet, "<script>x</script> base64_decode($a) eval(1)");
}

// An empty list selects every entry, whereas a list holding only unknown names, the empty name
// included, selects none. The second case names its entries in reverse, and the findings still
// follow the catalogue.
TEST_F(TableScanTest, SelectionByFoldedName) {
  struct Case {
    std::vector<std::string> active;
    std::vector<std::string> patterns;
  } cases[] = {
      {{"EVAL_FUNCTION"}, {"eval_function"}},
      {{"Script_Tag", "base64_DECODE"}, {"base64_decode", "script_tag"}},
      {{"nope"}, {}},
      {{""}, {}},
      {{}, {"eval_function", "base64_decode", "script_tag"}},
  };
  for (const Case& c : cases) {
    std::vector<std::string> got;
    for (const Finding& f : scan("many", {"body"}, c.active)) {
      // Neither row has an identifier, so the start of the snippet is what singles out row 2. Row
      // 1 would add ten more eval_function findings.
      if (f.RowID.empty() && f.Snippet.starts_with("<script>")) got.push_back(f.Pattern);
    }
    EXPECT_EQ(got, c.patterns) << ::testing::PrintToString(c.active);
  }
}

// Doubling the backtick belongs to the query text only; the finding carries the table's name as it
// was passed in.
TEST_F(TableScanTest, BacktickInTableName) {
  expectFindings(scan("we`ird", {"body"}), "we`ird", {{"body", "", "eval_function", "eval("}});
}

// Row 2 is inserted first, but the expected list starts with row 1, as the rows are read in the
// order of the primary key k.
TEST_F(TableScanTest, FindingsFollowRowsThenResultColumns) {
  // The text columns passed in are in another order; the result's column order decides.
  expectFindings(scan("ordered", {"a", "b"}), "ordered",
                 {{"b", "", "eval_function", "eval("},
                  {"a", "", "exec_function", "system("},
                  {"b", "", "gzinflate", "gzinflate("},
                  {"a", "", "str_rot13", "str_rot13("}});
}

// Values over a MiB are matched entry by entry on several threads; their findings keep the
// order of one value's: entries in catalogue order, each entry's matches by position, and the
// row's smaller values before and after them. Smaller values that together fill more than a MiB
// (row 3) are each matched whole.
TEST_F(TableScanTest, LargeValuesKeepTheOrderOfTheirFindings) {
  std::vector<Finding> got = scan("large", {"a", "b", "d"});
  std::vector<std::string> order;
  for (const Finding& f : got) {
    // Repeats of the same column and entry in a row collapse to one key, so the list shows the
    // order and the total below checks the counts.
    std::string key = f.Column + ":" + f.Pattern;
    if (order.empty() || order.back() != key) order.push_back(key);
  }
  EXPECT_EQ(order, (std::vector<std::string>{
                       "a:eval_function", "b:eval_function", "b:script_tag", "c:exec_function",
                       "c:long_base64", "c:iframe_tag", "c:malware_comment", "d:assert_function",
                       "b:superglobal_eval", "b:variable_function", "c:exec_function",
                       "b:javascript_protocol", "c:exec_function", "d:eval_function"}));
  // The terms follow the keys above, with the last three keys summed as 3. The tens are entries
  // whose matches in b reach the limit, and the total is 41.
  EXPECT_EQ(got.size(), 1u + 10 + 10 + 1 + 1 + 1 + 1 + 1 + 1 + 10 + 1 + 3);
  for (const Finding& f : got) {
    if (f.Pattern == "long_base64") {
      // 400,000 repeats of four characters: the run is matched in one piece, and Match is not cut
      // the way Snippet is.
      EXPECT_EQ(f.Match.size(), 1600000u);
    }
  }
}

TEST_F(TableScanTest, QueryErrorIsReturnedUnchanged) {
  auto db = connectTo(serverConfig(kSchema));
  ASSERT_TRUE(db) << db.error().message;
  CollectingSink sink;
  ScanLog log;
  MatcherPool pool(2);
  const ScanContext context{sink, log, pool};
  // The table does not exist, so the server refuses the SELECT before any row is read.
  auto findings = scanTable(*db, "missing", {"body"}, {}, context);
  ASSERT_FALSE(findings);
  EXPECT_EQ(findings.error().message,
            "Error 1146 (42S02): Table 'sqlsift_table_scan.missing' doesn't exist");
  // The connection stays usable for the next table.
  auto next = scanTable(*db, "numeric_id", {"body"}, {}, context);
  ASSERT_TRUE(next) << next.error().message;
  EXPECT_EQ(next->findings, 1);
  // The sink served both calls, so a count of one also shows that the failed scan left nothing in
  // it.
  EXPECT_EQ(sink.findings.size(), 1u);
  db->close();
}

}  // namespace
}  // namespace sqlsift
