// One schema of many tables read by several jobs at once, against the throwaway server: the
// report, the warnings and the counts must be those of one connection reading the tables in
// turn, with and without a baseline.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/child_process.h"
#include "support/test_server.h"

namespace sqlsift {
namespace {

using testing::adminSql;
using testing::RunResult;
using testing::runProgram;
using testing::runSqlsift;
using testing::stripLogTimes;

constexpr char kUser[] = "sift_shared";
constexpr char kPassword[] = "shared-pw";
constexpr char kSchema[] = "shared_many";
constexpr int kTables = 150;

std::string readFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// The output of a run into directory `from` as a run into `to` would print it.
std::string movedTo(std::string text, const std::string& from, const std::string& to) {
  for (size_t at = 0; (at = text.find(from, at)) != std::string::npos; at += to.size()) {
    text.replace(at, from.size(), to);
  }
  return text;
}

std::string tableName(int i) { return "t" + std::to_string(1000 + i); }
bool withoutText(int i) { return i % 11 == 5; }
bool refused(int i) { return i % 17 == 3 && !withoutText(i); }

// Table i: findings in most (their number varies), one large value now and then, no text column
// in some, and every 17th readable in two columns only, so that its whole-row read is refused.
std::string schemaSql() {
  std::string sql = "DROP USER IF EXISTS '" + std::string(kUser) + "'@'%';\n" +
                    "DROP DATABASE IF EXISTS " + kSchema + "; CREATE DATABASE " + kSchema +
                    ";\nUSE " + kSchema + ";\nCREATE USER '" + kUser + "'@'%' IDENTIFIED BY '" +
                    kPassword + "';\n";
  for (int i = 0; i < kTables; ++i) {
    const std::string t = tableName(i);
    if (withoutText(i)) {
      sql += "CREATE TABLE " + t + " (n INT);\nINSERT INTO " + t + " VALUES (1);\n";
    } else {
      sql += "CREATE TABLE " + t + " (id VARCHAR(8), body LONGTEXT, tag VARCHAR(8));\n";
      sql += "INSERT INTO " + t +
             " SELECT CONCAT('r', seq), IF(seq % 3 = 0, CONCAT('eval($_POST[', seq, '])'), "
             "'plain text'), 'x' FROM seq_1_to_" +
             std::to_string(1 + (i * 7) % 40) + ";\n";
      if (i % 13 == 0) {
        sql += "INSERT INTO " + t + " VALUES ('big', CONCAT('<script>', REPEAT('QUJD', " +
               "300000), '</script>'), 'y');\n";
      }
    }
    if (refused(i)) {
      sql += "GRANT SELECT (id, tag) ON " + t + " TO '" + kUser + "'@'%';\n";
    } else {
      sql += "GRANT SELECT ON " + t + " TO '" + kUser + "'@'%';\n";
    }
  }
  return sql;
}

class SharedScanTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { adminSql(schemaSql()); }

  void SetUp() override {
    char tmpl[] = "/tmp/sqlsift-shared-test.XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  std::map<std::string, std::string> env() const {
    const testing::TestServer& s = testing::TestServer::get();
    return {{"DB_HOST", s.host},
            {"DB_PORT", std::to_string(s.port)},
            {"DB_USER", kUser},
            {"DB_PASSWORD", kPassword}};
  }
  RunResult runAll(const std::string& jobs, const std::string& out,
                   std::vector<std::string> more = {}) const {
    std::vector<std::string> args = {"-jobs", jobs, "-include", kSchema, "-output-dir", out};
    args.insert(args.end(), more.begin(), more.end());
    return runProgram(SQLSIFT_ALL_BINARY, args, env());
  }

  std::filesystem::path dir_;
};

TEST_F(SharedScanTest, ManyJobsOnOneSchemaGiveSqlsiftsReportAndWarnings) {
  auto e = env();
  e["DB_NAME"] = kSchema;
  const std::filesystem::path reference = dir_ / "reference.json";
  RunResult single = runSqlsift({"-json", "-output", reference.string()}, e);
  ASSERT_EQ(single.status, 0) << single.err;

  RunResult one = runAll("1", (dir_ / "one").string());
  ASSERT_EQ(one.status, 0) << one.err;
  const std::string report = readFile(reference);
  ASSERT_GT(report.size(), size_t{4} << 20);  // the large values' findings go through spools
  EXPECT_EQ(readFile(dir_ / "one" / "shared_many.json"), report);

  // The refused tables' warnings, in the order of the server's table list.
  std::vector<std::string> expected;
  for (int i = 0; i < kTables; ++i) {
    if (!refused(i)) continue;
    expected.push_back("[shared_many] Warning: failed to scan table " + tableName(i) +
                       ": Error 1142 (42000): SELECT command denied to user "
                       "'sift_shared'@'127.0.0.1' for table `shared_many`.`" +
                       tableName(i) + "`");
  }
  const std::string warnings = stripLogTimes(one.err);
  std::vector<std::string> lines;
  std::istringstream in(warnings);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  std::sort(lines.begin(), lines.end());
  EXPECT_EQ(lines, expected);

  for (int round = 0; round < 3; ++round) {
    const std::filesystem::path out = dir_ / ("many" + std::to_string(round));
    RunResult many = runAll("8", out.string());
    ASSERT_EQ(many.status, 0) << many.err;
    EXPECT_EQ(readFile(out / "shared_many.json"), report) << "round " << round;
    EXPECT_EQ(stripLogTimes(many.err), warnings) << "round " << round;
    // The same line, row and summary file: only the directory differs. One schema: the first
    // line says one at a time, as before.
    EXPECT_EQ(many.out, movedTo(one.out, (dir_ / "one").string(), out.string()))
        << "round " << round;
    EXPECT_EQ(readFile(out / "run.summary.json"), readFile(dir_ / "one" / "run.summary.json"));
  }
}

TEST_F(SharedScanTest, BaselineComparisonIsTheSameOnManyJobs) {
  const std::filesystem::path base = dir_ / "base";
  ASSERT_EQ(runAll("1", base.string()).status, 0);
  // New findings in the first table, some in the middle and the last; equal ones too, which
  // the baseline knows once only.
  std::string sql = std::string("USE ") + kSchema + ";\n";
  for (int i : {0, 40, 41, 77, kTables - 1}) {
    sql += "INSERT INTO " + tableName(i) +
           " VALUES ('r3', 'eval($_POST[3])', 'x'), ('n1', 'new <iframe src=x>', 'x');\n";
  }
  adminSql(sql);

  RunResult one = runAll("1", (dir_ / "one").string(), {"-baseline", base.string()});
  RunResult many = runAll("8", (dir_ / "many").string(), {"-baseline", base.string()});
  adminSql(schemaSql());  // as the other tests expect it
  ASSERT_EQ(one.status, 3) << one.out << one.err;
  ASSERT_EQ(many.status, 3) << many.out << many.err;
  EXPECT_EQ(many.out, movedTo(one.out, (dir_ / "one").string(), (dir_ / "many").string()));
  for (const char* file : {"shared_many.json", "shared_many.new.json"}) {
    const std::string expected = readFile(dir_ / "one" / file);
    EXPECT_FALSE(expected.empty()) << file;
    EXPECT_EQ(readFile(dir_ / "many" / file), expected) << file;
  }
}

// The connections of one run killed in the middle of a table's rows, whichever job's they are:
// the table keeps what was read, as with sqlsift, and says so. How far a read has got when the
// kill lands depends on timing, so the check is what must hold whatever was cut: every table
// whose findings differ from the whole scan's is named by a warning, every warning is counted,
// and the schema is not reported as read whole.
TEST_F(SharedScanTest, ConnectionKilledMidTableIsTheSchemasWarning) {
  std::string sql =
      "DROP DATABASE IF EXISTS shared_kill; CREATE DATABASE shared_kill; USE shared_kill;\n"
      "GRANT SELECT ON shared_kill.* TO '" + std::string(kUser) + "'@'%';\n";
  for (int i = 0; i < 8; ++i) {
    sql += "CREATE TABLE big_" + std::to_string(i) +
           " (id VARCHAR(8), body TEXT) SELECT CONCAT('r', seq) AS id, IF(seq % 10 = 0, "
           "CONCAT('eval(', seq, ')'), REPEAT('.', 500)) AS body FROM seq_1_to_20000;\n";
  }
  adminSql(sql);
  auto count = [](const std::string& report, const std::string& table) {
    const std::string key = "\"table\": \"" + table + "\"";
    size_t n = 0;
    for (size_t at = 0; (at = report.find(key, at)) != std::string::npos; at += key.size()) ++n;
    return n;
  };

  bool cut = false;
  for (int attempt = 0; attempt < 5 && !cut; ++attempt) {
    const std::filesystem::path out = dir_ / ("kill" + std::to_string(attempt));
    // The server looks for a table's read itself, every few milliseconds, for ten seconds at
    // most, and kills the first it sees; a client started for each look would come too late.
    std::thread killer([] {
      adminSql(
          "DELIMITER //\n"
          "BEGIN NOT ATOMIC\n"
          "  DECLARE victim BIGINT DEFAULT NULL; DECLARE tries INT DEFAULT 0;\n"
          "  DECLARE CONTINUE HANDLER FOR SQLEXCEPTION BEGIN END;\n"
          "  WHILE victim IS NULL AND tries < 2000 DO\n"
          "    SET victim = (SELECT ID FROM information_schema.processlist WHERE USER = '" +
          std::string(kUser) +
          "' AND INFO LIKE 'SELECT * FROM `big\\_%' LIMIT 1);\n"
          "    IF victim IS NOT NULL THEN KILL victim; END IF;\n"
          "    DO SLEEP(0.005); SET tries = tries + 1;\n"
          "  END WHILE;\n"
          "END//\n"
          "DELIMITER ;\n");
    });
    RunResult run = runProgram(SQLSIFT_ALL_BINARY,
                               {"-jobs", "4", "-include", "shared_kill", "-output-dir",
                                out.string()},
                               env());
    killer.join();
    ASSERT_EQ(run.status, 0) << run.out << run.err;
    const std::string report = readFile(out / "shared_kill.json");
    const std::string err = stripLogTimes(run.err);
    size_t warnings = 0;
    for (char c : err) warnings += c == '\n';
    bool cutHere = false;
    for (int i = 0; i < 8; ++i) {
      const std::string table = "big_" + std::to_string(i);
      if (count(report, table) == 2000) continue;
      cutHere = cut = true;
      EXPECT_NE(err.find("[shared_kill] Warning: reading table " + table + " ended early: "),
                std::string::npos)
          << table << "\n" << err;
    }
    const std::string summary = readFile(out / "run.summary.json");
    EXPECT_NE(summary.find("\"warnings\": " + std::to_string(warnings) + ","),
              std::string::npos)
        << summary << err;
    if (cutHere) {
      EXPECT_NE(run.out.find(" incomplete, "), std::string::npos) << run.out;
    }
  }
  adminSql("DROP DATABASE shared_kill");
}

}  // namespace
}  // namespace sqlsift
