#include "detect/database_scan.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "db/catalog.h"
#include "detect/scan_fixtures.h"
#include "detect/matcher_pool.h"
#include "detect/scan_log.h"
#include "detect/table_scan.h"
#include "support/test_server.h"

namespace sqlsift {
namespace {

using testing::adminSql;
using testing::Captured;
using testing::ScanRun;
using testing::scanWith;
using testing::captureStreams;
using testing::connectTo;
using testing::ensureCatalogue;
using testing::freshSchema;
using testing::serverConfig;

ScanRun runScan(const Config& config, bool merged = false) {
  auto db = connectTo(config);
  EXPECT_TRUE(db) << db.error().message;
  if (!db) return ScanRun{};
  ScanRun run = scanWith(*db, config, 2, merged);
  db->close();
  return run;
}

// The tables in the order the catalog lists them, which the progress lines follow.
std::vector<std::string> listedTables(const Config& config) {
  auto db = connectTo(config);
  EXPECT_TRUE(db) << db.error().message;
  if (!db) return {};
  auto tables = getTables(*db, config.Database);
  EXPECT_TRUE(tables) << tables.error().message;
  db->close();
  return tables ? *tables : std::vector<std::string>{};
}

// The first value of the first row of a statement's result, empty when there is none.
std::string firstValue(db::Db& db, const std::string& statement) {
  auto cursor = db.query(statement);
  EXPECT_TRUE(cursor) << statement << ": " << cursor.error().message;
  if (!cursor || !cursor->next() || cursor->row().empty() || !cursor->row()[0]) return {};
  std::string value(*cursor->row()[0]);
  cursor->close();
  return value;
}

class DatabaseScanTest : public ::testing::Test {
 protected:
  void SetUp() override { ensureCatalogue(); }
};

TEST_F(DatabaseScanTest, ProgressLinesCountersAndTallies) {
  std::string schema = freshSchema("sqlsift_db_scan");
  adminSql(R"sql(
USE sqlsift_db_scan;
CREATE TABLE posts (id INT PRIMARY KEY, title VARCHAR(100), views INT, body TEXT);
INSERT INTO posts VALUES (1, '/* shell */', 3, '<script>a</script> eval(1)'), (2, 'x', 4, 'clean');
CREATE TABLE nums (a INT, b BLOB);
INSERT INTO nums VALUES (1, '<script>a</script>');
CREATE TABLE notes (body MEDIUMTEXT);
INSERT INTO notes VALUES ('nothing here');
CREATE VIEW v_posts AS SELECT * FROM posts;
)sql");
  Config config = serverConfig(schema);
  std::vector<std::string> tables = listedTables(config);
  ASSERT_EQ(tables.size(), 3u);

  std::string expectedOut = "Found 3 tables\n";
  for (const std::string& t : tables) {
    expectedOut += "Scanning table: " + t + "\n";
    if (t == "posts") expectedOut += "  Scanning 2 text columns: [title body]\n";
    if (t == "nums") expectedOut += "  No text columns, skipping\n";
    if (t == "notes") expectedOut += "  Scanning 1 text columns: [body]\n";
  }

  ScanRun run = runScan(config);
  ASSERT_TRUE(run.result) << run.result.error().message;
  EXPECT_EQ(run.streams.out, expectedOut);
  EXPECT_EQ(run.streams.err, "");
  const ScanResult& r = *run.result;
  EXPECT_EQ(r.Database, schema);
  EXPECT_EQ(r.Tables, 2);  // the table without text columns is not counted
  ASSERT_EQ(run.findings.size(), 3u);
  EXPECT_EQ(r.Rows, 3);
  EXPECT_EQ(r.HighRisk, 1);
  EXPECT_EQ(r.MedRisk, 1);
  EXPECT_EQ(r.LowRisk, 1);
  EXPECT_EQ(run.findings[0].Pattern, "malware_comment");
  EXPECT_EQ(run.findings[0].RowID, "");
  EXPECT_EQ(run.findings[1].Pattern, "eval_function");
  EXPECT_EQ(run.findings[2].Pattern, "script_tag");
}

TEST_F(DatabaseScanTest, EmptyDatabase) {
  std::string schema = freshSchema("sqlsift_db_empty");
  ScanRun run = runScan(serverConfig(schema));
  ASSERT_TRUE(run.result) << run.result.error().message;
  EXPECT_EQ(run.streams.out, "Found 0 tables\n");
  EXPECT_EQ(run.result->Tables, 0);
  EXPECT_EQ(run.result->Rows, 0);
  EXPECT_TRUE(run.findings.empty());
  EXPECT_EQ(run.result->HighRisk + run.result->MedRisk + run.result->LowRisk, 0);
}

TEST_F(DatabaseScanTest, SelectionOfNothingStillReadsAndCounts) {
  std::string schema = freshSchema("sqlsift_db_none");
  adminSql(
      "CREATE TABLE sqlsift_db_none.t (body TEXT); "
      "INSERT INTO sqlsift_db_none.t VALUES ('eval(1)');");
  Config config = serverConfig(schema);
  config.Patterns = {"nothing_like_this"};
  ScanRun run = runScan(config);
  ASSERT_TRUE(run.result) << run.result.error().message;
  EXPECT_EQ(run.result->Tables, 1);
  EXPECT_EQ(run.result->Rows, 0);
  EXPECT_EQ(run.streams.err, "Warning: unknown pattern \"nothing_like_this\" ignored\n");
}

TEST_F(DatabaseScanTest, UnknownPatternsWarnedOnceBeforeTheTableList) {
  std::string schema = freshSchema("sqlsift_db_unknown");
  adminSql(
      "CREATE TABLE sqlsift_db_unknown.t (body TEXT); "
      "INSERT INTO sqlsift_db_unknown.t VALUES ('<script>x</script> eval(1) system(1)');");
  Config config = serverConfig(schema);
  config.Patterns = {"EVAL_FUNCTION", "evil",         "", "EVIL",
                     "ev\til",        "Script_Tag",   "", "\u212Aelvin",
                     "kELVIN",        "eval_function"};
  ScanRun run = runScan(config, /*merged=*/true);
  ASSERT_TRUE(run.result) << run.result.error().message;
  EXPECT_EQ(run.streams.out,
            "Warning: unknown pattern \"evil\" ignored\n"
            "Warning: unknown pattern \"\" ignored\n"
            "Warning: unknown pattern \"ev\\til\" ignored\n"
            "Warning: unknown pattern \"\u212Aelvin\" ignored\n"
            "Found 1 tables\n"
            "Scanning table: t\n"
            "  Scanning 1 text columns: [body]\n");
  std::vector<std::string> got;
  for (const Finding& f : run.findings) got.push_back(f.Pattern);
  EXPECT_EQ(got, (std::vector<std::string>{"eval_function", "script_tag"}));
}

TEST_F(DatabaseScanTest, TableThatCannotBeReadWarnsAndRunGoesOn) {
  std::string schema = freshSchema("sqlsift_db_denied");
  // The limited account sees both tables and their columns but may read only one.
  adminSql(R"sql(
USE sqlsift_db_denied;
CREATE TABLE a_secret (body TEXT);
INSERT INTO a_secret VALUES ('eval(1)');
CREATE TABLE b_open (body TEXT);
INSERT INTO b_open VALUES ('system(1)');
CREATE TABLE c_secret (body TEXT);
INSERT INTO c_secret VALUES ('eval(2)');
DROP USER IF EXISTS 'sift_limited'@'%';
CREATE USER 'sift_limited'@'%' IDENTIFIED BY 'limited-pw';
GRANT INSERT ON sqlsift_db_denied.a_secret TO 'sift_limited'@'%';
GRANT SELECT ON sqlsift_db_denied.b_open TO 'sift_limited'@'%';
GRANT INSERT ON sqlsift_db_denied.c_secret TO 'sift_limited'@'%';
)sql");
  Config config = serverConfig(schema, "sift_limited", "limited-pw");
  ScanRun run = runScan(config);
  ASSERT_TRUE(run.result) << run.result.error().message;
  for (std::string table : {"a_secret", "c_secret"}) {
    std::string warning = "Warning: failed to scan table " + table +
                          ": Error 1142 (42000): SELECT command denied to user 'sift_limited'@'";
    EXPECT_NE(run.streams.err.find(warning), std::string::npos) << run.streams.err;
    EXPECT_NE(
        run.streams.out.find("Scanning table: " + table + "\n  Scanning 1 text columns: [body]\n"),
        std::string::npos)
        << run.streams.out;
  }
  EXPECT_EQ(std::count(run.streams.err.begin(), run.streams.err.end(), '\n'), 2);
  EXPECT_EQ(run.result->Tables, 1);
  ASSERT_EQ(run.findings.size(), 1u);
  EXPECT_EQ(run.findings[0].Table, "b_open");
  EXPECT_EQ(run.result->Rows, 1);
  adminSql("DROP USER 'sift_limited'@'%';");
}

TEST_F(DatabaseScanTest, TableListFailureIsReturnedWithPrefix) {
  std::string schema = freshSchema("sqlsift_db_doomed");
  adminSql(
      "DROP USER IF EXISTS 'sift_doomed'@'%';"
      "CREATE USER 'sift_doomed'@'%' IDENTIFIED BY 'doomed-pw';"
      "GRANT SELECT ON sqlsift_db_doomed.* TO 'sift_doomed'@'%';");
  Config config = serverConfig(schema, "sift_doomed", "doomed-pw");
  auto db = connectTo(config);
  ASSERT_TRUE(db) << db.error().message;
  // With its connection killed and its account gone, the handle cannot log in again.
  std::string id =
      adminSql("SELECT ID FROM information_schema.processlist WHERE USER = 'sift_doomed'");
  ASSERT_FALSE(id.empty());
  adminSql("DROP USER 'sift_doomed'@'%'; KILL " + id + ";");
  ScanRun run = scanWith(*db, config, 0);
  const std::expected<ScanResult, Error>& result = run.result;
  const Captured& streams = run.streams;
  ASSERT_FALSE(result);
  // The server answers 1045 or 1698 for an account that is gone, depending on its state.
  const std::string& message = result.error().message;
  EXPECT_TRUE(message.starts_with("failed to get tables: Error 1"));
  EXPECT_NE(message.find(" (28000): Access denied for user 'sift_doomed'@"), std::string::npos)
      << message;
  EXPECT_EQ(streams.out, "");
  db->close();
}

// Scans two large tables while another connection kills the scanner's connection in the middle
// of the first one read; the second is then read whole on a new connection. How far the scan has
// got when the kill lands depends on timing, so the delay is adjusted and the scan repeated until
// a kill lands between the first finding of the table and its last, within a time bound.
TEST_F(DatabaseScanTest, ConnectionKilledMidTableKeepsFindingsAndReconnects) {
  std::string schema = freshSchema("sqlsift_db_kill");
  constexpr int kRows = 50000;  // every 10th row holds a finding
  std::string fill =
      "(n INT PRIMARY KEY, body TEXT) SELECT seq AS n, IF(seq % 10 = 0, "
      "CONCAT('eval(', seq, ')'), REPEAT('.', 500)) AS body FROM seq_1_to_" +
      std::to_string(kRows) + ";";
  adminSql("USE sqlsift_db_kill; CREATE TABLE big_a " + fill + "CREATE TABLE big_b " + fill);
  Config config = serverConfig(schema);
  auto db = connectTo(config);
  ASSERT_TRUE(db) << db.error().message;

  // The killer uses a connection of its own rather than the command-line client: forking from
  // a second thread while the scan allocates can leave the child stuck on a lock.
  auto admin = connectTo(config);
  ASSERT_TRUE(admin) << admin.error().message;
  auto connectionId = [&] { return firstValue(*db, "SELECT CONNECTION_ID()"); };

  const size_t total = kRows / 10;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  std::chrono::milliseconds delay(20);
  bool landed = false;
  while (!landed && std::chrono::steady_clock::now() < deadline) {
    std::string scannerId = connectionId();
    ASSERT_FALSE(scannerId.empty());
    std::atomic<bool> done = false;
    std::string killedTable;  // set by the killer, read after join
    std::thread killer([&] {
      // Wait for the first table's read to show up, give it some rows, then kill it.
      while (!done) {
        std::string info = firstValue(
            *admin,
            "SELECT SUBSTRING(INFO, 16, 5) FROM information_schema.processlist WHERE ID = " +
                scannerId + " AND INFO LIKE 'SELECT * FROM `big\\__`'");
        if (!info.empty()) {
          killedTable = info;
          break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
      }
      std::this_thread::sleep_for(delay);
      if (!done) firstValue(*admin, "KILL " + scannerId);
    });
    // With the matcher pool running: the reader is ahead of the matching when the cut comes.
    ScanRun run = scanWith(*db, config, 4);
    const std::expected<ScanResult, Error>& result = run.result;
    const Captured& streams = run.streams;
    done = true;
    killer.join();
    ASSERT_TRUE(result) << result.error().message;
    ASSERT_TRUE(killedTable == "big_a" || killedTable == "big_b") << killedTable;
    std::string otherTable = killedTable == "big_a" ? "big_b" : "big_a";
    std::vector<const Finding*> killed;
    size_t other = 0;
    for (const Finding& f : run.findings) {
      if (f.Table == killedTable) killed.push_back(&f);
      if (f.Table == otherTable) ++other;
    }
    if (killed.size() == total) {
      // Too late: the table was read whole. Kill sooner.
      EXPECT_EQ(streams.err.find("ended early"), std::string::npos) << streams.err;
      delay = std::max(delay / 2, std::chrono::milliseconds(1));
      continue;
    }
    EXPECT_NE(streams.err.find("Warning: reading table " + killedTable + " ended early: "),
              std::string::npos)
        << streams.err;
    if (killed.empty()) {
      delay *= 2;
      continue;
    }
    landed = true;
    // The findings read before the kill are kept, in order, and the table counts as scanned.
    for (size_t i = 0; i < killed.size(); ++i) {
      ASSERT_EQ(killed[i]->Match, "eval(");
      ASSERT_EQ(killed[i]->Snippet, "eval(" + std::to_string((i + 1) * 10) + ")");
    }
    EXPECT_EQ(result->Tables, 2);
    EXPECT_EQ(result->Rows, static_cast<int64_t>(run.findings.size()));
    // The table listed after it is read whole, on a new connection.
    EXPECT_EQ(other, total);
    EXPECT_EQ(streams.err.find("Warning: failed"), std::string::npos) << streams.err;
    EXPECT_NE(connectionId(), scannerId);
  }
  EXPECT_TRUE(landed) << "no kill landed in the middle of the table";
  admin->close();
  db->close();
}

}  // namespace
}  // namespace sqlsift
