// sqlsift-all against the throwaway server, as an account that sees four schemas: one infected,
// one clean, one whose table it may see but not read, one with an awkward name. Each report must
// be the file `sqlsift -json -output` writes for the same schema.

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "support/child_process.h"
#include "support/test_server.h"

namespace sqlsift {
namespace {

using testing::adminSql;
using testing::RunResult;
using testing::runProgram;
using testing::runSqlsift;

constexpr char kUser[] = "sift_all";
constexpr char kPassword[] = "all-pw";
const std::string kInfected = "all_infected";
const std::string kClean = "all_clean";
const std::string kLocked = "all_locked";
const std::string kAwkward = "all_we`ird/na.me \xC3\xA9";  // backtick, slash, dot, blank, é

std::string quoted(const std::string& name) {
  std::string out = "`";
  for (char c : name) out += c == '`' ? std::string("``") : std::string(1, c);
  return out + "`";
}

std::string readFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

class AllTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    std::string sql = "DROP USER IF EXISTS '" + std::string(kUser) + "'@'%';\n";
    for (const std::string* s : {&kInfected, &kClean, &kLocked, &kAwkward}) {
      sql += "DROP DATABASE IF EXISTS " + quoted(*s) + "; CREATE DATABASE " + quoted(*s) +
             " CHARACTER SET utf8mb4;\n";
    }
    sql += "CREATE TABLE " + quoted(kInfected) +
           ".wp_options (option_id BIGINT PRIMARY KEY, option_name VARCHAR(64), option_value "
           "LONGTEXT);\n"
           "INSERT INTO " + quoted(kInfected) +
           ".wp_options VALUES (1, 'siteurl', 'https://example.invalid'), (2, 'widget', "
           "'<?php eval(base64_decode($_POST[\"x\"])); ?>');\n"
           "CREATE TABLE " + quoted(kInfected) +
           ".pages (id VARCHAR(8), body TEXT);\n"
           "INSERT INTO " + quoted(kInfected) +
           ".pages VALUES ('p1', '<script>alert(1)</script>');\n"
           "CREATE TABLE " + quoted(kClean) + ".posts (id VARCHAR(8), body TEXT);\n"
           "INSERT INTO " + quoted(kClean) + ".posts VALUES ('a', 'hello'), ('b', 'world');\n"
           "CREATE TABLE " + quoted(kLocked) + ".secret (id INT, body TEXT, tag VARCHAR(8));\n"
           "INSERT INTO " + quoted(kLocked) + ".secret VALUES (1, 'eval(1)', 'x');\n"
           "CREATE TABLE " + quoted(kLocked) + ".open (body TEXT);\n"
           "INSERT INTO " + quoted(kLocked) + ".open VALUES ('nothing here');\n"
           "CREATE TABLE " + quoted(kAwkward) + ".`t 1` (v TEXT);\n"
           "INSERT INTO " + quoted(kAwkward) + ".`t 1` VALUES ('<a href=\"javascript:go()\">');\n"
           "CREATE USER '" + kUser + "'@'%' IDENTIFIED BY '" + kPassword + "';\n"
           "GRANT SELECT ON " + quoted(kInfected) + ".* TO '" + kUser + "'@'%';\n"
           "GRANT SELECT ON " + quoted(kClean) + ".* TO '" + kUser + "'@'%';\n"
           "GRANT SELECT ON " + quoted(kAwkward) + ".* TO '" + kUser + "'@'%';\n"
           // It may see the table and two of its columns, but not read the whole rows.
           "GRANT SELECT (id, tag) ON " + quoted(kLocked) + ".secret TO '" + kUser + "'@'%';\n"
           "GRANT SELECT ON " + quoted(kLocked) + ".open TO '" + kUser + "'@'%';\n";
    adminSql(sql);
  }

  void SetUp() override {
    char tmpl[] = "/tmp/sqlsift-all-test.XXXXXX";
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
  RunResult runAll(std::vector<std::string> args) const {
    return runProgram(SQLSIFT_ALL_BINARY, args, env());
  }

  std::filesystem::path dir_;
};

TEST_F(AllTest, ScansEverySchemaAndWritesSqlsiftsReports) {
  const std::string out = (dir_ / "reports").string();  // created by the run
  RunResult run = runAll({"-jobs", "3", "-output-dir", out});
  ASSERT_EQ(run.status, 0) << run.out << run.err;

  const testing::TestServer& server = testing::TestServer::get();
  EXPECT_TRUE(run.out.starts_with("Connected to sift_all@" + server.host + ":" +
                                  std::to_string(server.port) +
                                  ": 4 schemas to scan, 3 at once, reports in " + out + "\n"))
      << run.out;
  // The unreadable table is the one warning, and it names its schema.
  EXPECT_EQ(testing::stripLogTimes(run.err),
            "[all_locked] Warning: failed to scan table secret: Error 1142 (42000): SELECT "
            "command denied to user 'sift_all'@'127.0.0.1' for table `all_locked`.`secret`\n");

  const std::map<std::string, std::string> files = {
      {kInfected, "all_infected.json"},
      {kClean, "all_clean.json"},
      {kLocked, "all_locked.json"},
      {kAwkward, "all_we%60ird%2Fna%2Eme%20%C3%A9.json"}};
  // The four reports and the run's summary file.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(out),
                          std::filesystem::directory_iterator()),
            5);
  for (const auto& [schema, file] : files) {
    // The line of its end, in whatever order the scans ended.
    EXPECT_NE(run.out.find("] " + schema + ": "), std::string::npos) << schema;
    auto e = env();
    e["DB_NAME"] = schema;
    const std::string reference = (dir_ / "reference.json").string();
    RunResult single = runSqlsift({"-json", "-output", reference}, e);
    ASSERT_EQ(single.status, 0) << single.err;
    EXPECT_EQ(readFile(std::filesystem::path(out) / file), readFile(reference)) << schema;
  }

  // Findings first (most high ones first), then the incomplete one, then the clean one.
  const std::string rows = run.out.substr(run.out.find("\nSCHEMA "));
  size_t infected = rows.find("\nall_infected "), awkward = rows.find("\nall_we`ird"),
         clean = rows.find("\nall_clean "), locked = rows.find("\nall_locked ");
  ASSERT_NE(infected, std::string::npos) << rows;
  EXPECT_LT(infected, awkward) << rows;
  EXPECT_LT(awkward, locked) << rows;
  EXPECT_LT(locked, clean) << rows;
  // The table it may not read makes the schema incomplete, not "ok".
  EXPECT_NE(rows.find(" incomplete, 1 table not read  " + out + "/all_locked.json\n"),
            std::string::npos)
      << rows;
  EXPECT_TRUE(rows.ends_with(
      "\n4 schemas: 4 scanned, 0 not scanned; 2 with findings (high 2, medium 2, low 0)\n"))
      << rows;
}

// With one job the schemas end in name order, so the whole output is fixed.
TEST_F(AllTest, OneJobWritesLinesInNameOrderAndTheSummary) {
  const std::string out = dir_.string();
  RunResult run = runAll({"-jobs=1", "-output-dir", out, "-exclude", "all_infected, all_locked"});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.err, "");
  const testing::TestServer& server = testing::TestServer::get();
  EXPECT_EQ(run.out,
            "Connected to sift_all@" + server.host + ":" + std::to_string(server.port) +
                ": 2 schemas to scan, 1 at a time, reports in " + out + "\n"
                "[1/2] all_clean: 1 table, 0 findings (high 0, medium 0, low 0) -> " + out +
                "/all_clean.json\n"
                "[2/2] all_we`ird/na.me \xC3\xA9: 1 table, 1 finding (high 0, medium 1, low 0) -> " +
                out + "/all_we%60ird%2Fna%2Eme%20%C3%A9.json\n"
                "\n"
                "SCHEMA              TABLES  HIGH  MEDIUM  LOW  STATUS  REPORT\n"
                "all_we`ird/na.me \xC3\xA9       1     0       1    0  ok      " + out +
                "/all_we%60ird%2Fna%2Eme%20%C3%A9.json\n"
                "all_clean                1     0       0    0  ok      " + out +
                "/all_clean.json\n"
                "2 schemas: 2 scanned, 0 not scanned; 1 with findings (high 0, medium 1, low 0)\n");
}

// A schema whose report cannot be written keeps the counts of its scan in its line, its row and
// the totals; the others go on, no temporary file stays, and the run ends with status 1.
TEST_F(AllTest, ReportThatCannotBeWrittenKeepsTheCounts) {
  // A directory where the file goes, and in it a file, so that nothing can replace it.
  std::filesystem::create_directories(dir_ / "all_infected.json" / "keep");
  RunResult run = runAll({"-output-dir", dir_.string(), "-exclude", kAwkward});
  EXPECT_EQ(run.status, 1) << run.out << run.err;
  const std::string failure = "Failed to write output file: replace " + dir_.string() +
                              "/all_infected.json: Is a directory";
  EXPECT_NE(run.out.find("] all_infected: 2 tables, 3 findings (high 2, medium 1, low 0); report "
                         "not written: " + failure + "\n"),
            std::string::npos)
      << run.out;
  EXPECT_NE(run.out.find("\nall_infected       2     2       1    0  scanned, report not "
                         "written   " + failure + "\n"),
            std::string::npos)
      << run.out;
  EXPECT_TRUE(std::filesystem::is_regular_file(dir_ / "all_clean.json"));
  EXPECT_TRUE(std::filesystem::is_regular_file(dir_ / "all_locked.json"));
  EXPECT_NE(run.out.find("3 schemas: 3 scanned, 0 not scanned; 1 with findings (high 2, medium "
                         "1, low 0)\n"),
            std::string::npos)
      << run.out;
  for (const auto& entry : std::filesystem::directory_iterator(dir_)) {
    EXPECT_FALSE(entry.path().filename().string().starts_with(".")) << entry.path();
  }
  const std::string summary = readFile(dir_ / "run.summary.json");
  EXPECT_NE(summary.find("\"schema\": \"all_infected\",\n      \"status\": \"scanned, report "
                         "not written\",\n      \"failure\": \"" + failure +
                         "\",\n      \"report\": null,\n      \"tables\": 2,\n      \"high\": 2,"),
            std::string::npos)
      << summary;
  EXPECT_NE(summary.find("\"exit_status\": 1,"), std::string::npos) << summary;
}

// Reports of an earlier run stay in the directory, but the summary file lists exactly this
// run's schemas, and replaces the earlier one.
TEST_F(AllTest, SummaryFileListsOnlyThisRunsSchemas) {
  std::ofstream(dir_ / "all_infected.json") << "an earlier run's report";
  std::ofstream(dir_ / "run.summary.json") << "an earlier run's summary";
  RunResult run =
      runAll({"-jobs=2", "-output-dir", dir_.string(), "-exclude", "all_infected,all_locked"});
  ASSERT_EQ(run.status, 0) << run.out << run.err;
  EXPECT_EQ(readFile(dir_ / "all_infected.json"), "an earlier run's report");
  const std::string wanted =
      "{\n"
      "  \"exit_status\": 0,\n"
      "  \"schemas\": [\n"
      "    {\n"
      "      \"schema\": \"all_clean\",\n"
      "      \"status\": \"ok\",\n"
      "      \"failure\": null,\n"
      "      \"report\": \"all_clean.json\",\n"
      "      \"tables\": 1,\n"
      "      \"high\": 0,\n"
      "      \"medium\": 0,\n"
      "      \"low\": 0,\n"
      "      \"warnings\": 0,\n"
      "      \"tables_not_read\": 0,\n"
      "      \"new_findings\": null,\n"
      "      \"new_report\": null\n"
      "    },\n"
      "    {\n"
      "      \"schema\": \"all_we`ird/na.me \xC3\xA9\",\n"
      "      \"status\": \"ok\",\n"
      "      \"failure\": null,\n"
      "      \"report\": \"all_we%60ird%2Fna%2Eme%20%C3%A9.json\",\n"
      "      \"tables\": 1,\n"
      "      \"high\": 0,\n"
      "      \"medium\": 1,\n"
      "      \"low\": 0,\n"
      "      \"warnings\": 0,\n"
      "      \"tables_not_read\": 0,\n"
      "      \"new_findings\": null,\n"
      "      \"new_report\": null\n"
      "    }\n"
      "  ]\n"
      "}\n";
  EXPECT_EQ(readFile(dir_ / "run.summary.json"), wanted);
}

// -include scans just the schemas named; a name the list does not hold is a failed row with
// the reason, and the run ends with status 1.
TEST_F(AllTest, IncludeScansOnlyThoseNamedAndReportsTheUnknown) {
  RunResult run = runAll({"-jobs=1", "-output-dir", dir_.string(), "-include",
                          "all_clean,no_such_schema,all_clean,mysql,all_locked", "-exclude",
                          "all_locked"});
  EXPECT_EQ(run.status, 1) << run.out << run.err;
  EXPECT_NE(run.out.find(": 4 schemas to scan, 1 at a time,"), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("[1/4] all_locked: not scanned: left out by -exclude\n"
                         "[2/4] mysql: not scanned: the server's own schema, never scanned\n"
                         "[3/4] no_such_schema: not scanned: no such schema, or the account has "
                         "no right on it\n"
                         "[4/4] all_clean: 1 table, 0 findings"),
            std::string::npos)
      << run.out;
  EXPECT_TRUE(run.out.ends_with(
      "\n4 schemas: 1 scanned, 3 not scanned; 0 with findings (high 0, medium 0, low 0)\n"))
      << run.out;
  std::vector<std::string> files;
  for (const auto& entry : std::filesystem::directory_iterator(dir_)) {
    files.push_back(entry.path().filename().string());
  }
  std::sort(files.begin(), files.end());
  EXPECT_EQ(files, (std::vector<std::string>{"all_clean.json", "run.summary.json"}));
  const std::string summary = readFile(dir_ / "run.summary.json");
  EXPECT_NE(summary.find("\"schema\": \"no_such_schema\",\n      \"status\": \"failed\",\n      "
                         "\"failure\": \"no such schema, or the account has no right on it\",\n"
                         "      \"report\": null,\n      \"tables\": null,"),
            std::string::npos)
      << summary;
}

// A run killed while it writes reports leaves whole reports only: each file that carries a
// report's name is the whole report sqlsift writes, and no summary file (the earlier one went at
// the start). The next run removes the temporary files.
TEST_F(AllTest, KillDuringTheReportsLeavesOnlyWholeReports) {
  constexpr int kSchemas = 12;
  std::string sql, include;
  std::vector<std::string> names;
  for (int i = 0; i < kSchemas; ++i) {
    const std::string name = "all_kill_" + std::to_string(i);
    names.push_back(name);
    include += (i ? "," : "") + name;
    sql += "DROP DATABASE IF EXISTS " + name + "; CREATE DATABASE " + name + ";\n"
           "CREATE TABLE " + name + ".t (id VARCHAR(8), body TEXT);\n"
           "INSERT INTO " + name + ".t SELECT seq, CONCAT('<script>eval(', seq, ')</script>') "
           "FROM mysql.seq_1_to_20000;\n"
           "GRANT SELECT ON " + name + ".* TO '" + kUser + "'@'%';\n";
  }
  adminSql(sql);
  std::ofstream(dir_ / "run.summary.json") << "an earlier run's summary";

  std::vector<std::string> envp = {"TZ=UTC"};
  for (const auto& [k, v] : env()) envp.push_back(k + "=" + v);
  {
    testing::ChildProcess child({SQLSIFT_ALL_BINARY, "-jobs", "4", "-include", include,
                                 "-output-dir", dir_.string()},
                                envp);
    // Killed as soon as the first report is there, while the others are being written.
    for (int i = 0; i < 2000 && !std::filesystem::exists(dir_ / "all_kill_0.json") &&
                    !std::filesystem::exists(dir_ / "all_kill_1.json");
         ++i) {
      usleep(5000);
    }
    child.kill();
  }
  int whole = 0;
  for (const std::string& name : names) {
    const std::filesystem::path file = dir_ / (name + ".json");
    if (!std::filesystem::exists(file)) continue;
    auto e = env();
    e["DB_NAME"] = name;
    const std::string reference = (dir_ / "reference.out").string();
    RunResult single = runSqlsift({"-json", "-output", reference}, e);
    ASSERT_EQ(single.status, 0) << single.err;
    EXPECT_EQ(readFile(file), readFile(reference)) << name;
    ++whole;
  }
  EXPECT_GE(whole, 1);
  EXPECT_LT(whole, kSchemas) << "the run ended before it was killed";
  // The earlier run's summary is gone, so it cannot pass for this run's.
  EXPECT_FALSE(std::filesystem::exists(dir_ / "run.summary.json"));
  // What a killed run may leave besides: a temporary file of a report being written (made here,
  // as the kill does not always fall inside a write).
  std::ofstream(dir_ / ".all_kill_0.json.tmp-Ab12Cd") << "{\"database\": \"all_ki";

  RunResult again =
      runAll({"-jobs", "4", "-include", include, "-output-dir", dir_.string()});
  ASSERT_EQ(again.status, 0) << again.out << again.err;
  EXPECT_NE(testing::stripLogTimes(again.err)
                .find("Removed " + (dir_ / ".all_kill_0.json.tmp-Ab12Cd").string() +
                      ", left by a run that did not finish\n"),
            std::string::npos)
      << again.err;
  for (const auto& entry : std::filesystem::directory_iterator(dir_)) {
    EXPECT_FALSE(entry.path().filename().string().starts_with(".")) << entry.path();
  }
  std::string drop;
  for (const std::string& name : names) drop += "DROP DATABASE " + name + ";\n";
  adminSql(drop);
}

// As root on a Debian server, with nothing but the directory: the account is the system user's,
// the socket comes from ~/.my.cnf, and the server lets root in through unix_socket.
TEST_F(AllTest, AsRootWithNothingButTheDirectoryThroughTheSocketOfMyCnf) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root, whom the server lets in through unix_socket";
  const testing::TestServer& server = testing::TestServer::get();
  std::ofstream(dir_ / ".my.cnf") << "[client]\nsocket=" << server.socket << "\n";
  const std::string out = (dir_ / "reports").string();
  RunResult run = runProgram(SQLSIFT_ALL_BINARY, {"-output-dir", out}, {{"HOME", dir_.string()}});
  ASSERT_EQ(run.status, 0) << run.out << run.err;

  std::vector<std::string> schemas;
  std::stringstream names(adminSql(
      "SELECT SCHEMA_NAME FROM information_schema.SCHEMATA WHERE SCHEMA_NAME NOT IN "
      "('mysql', 'information_schema', 'performance_schema', 'sys')"));
  for (std::string name; std::getline(names, name);) schemas.push_back(name);
  ASSERT_GE(schemas.size(), 4u);
  const std::string total = std::to_string(schemas.size());
  EXPECT_TRUE(run.out.starts_with("Connected to root@localhost via " + server.socket + ": " +
                                  total + " schemas to scan, "))
      << run.out;
  for (const std::string& schema : schemas) {
    EXPECT_NE(run.out.find("] " + schema + ": "), std::string::npos) << schema << run.out;
  }
  EXPECT_NE(run.out.find("\n" + total + " schemas: " + total + " scanned, 0 not scanned;"),
            std::string::npos)
      << run.out;
}

TEST_F(AllTest, FatalErrorsAndOptionErrors) {
  struct Case {
    std::vector<std::string> args;
    std::string password;
    int status;
    std::string err;  // the start of standard error, log times removed
  } cases[] = {
      {{}, kPassword, 1, "Error: --output-dir is required\n"},
      {{"-output-dir", "/proc/no/such/dir"}, kPassword, 1,
       "Failed to create output directory: /proc/no/such/dir: "},
      {{"-output-dir", "x"}, "wrong", 1,
       "Failed to connect to database: Error 1045 (28000): Access denied for user "
       "'sift_all'@'127.0.0.1' (using password: YES)\n"},
      {{"-jobs", "0", "-output-dir", "x"}, kPassword, 2,
       "invalid value \"0\" for flag -jobs: must be at least 1\nUsage of "},
      {{"-output-dir", "/proc"}, kPassword, 1,
       "Failed to write to output directory: create a temporary file in /proc: "},
      {{"-include", " , ", "-output-dir", "x"}, kPassword, 2,
       "invalid value \" , \" for flag -include: names no schema\nUsage of "},
      {{"-output-dir", "x", "-include"}, kPassword, 2, "flag needs an argument: -include\n"},
      {{"-version=maybe"}, kPassword, 2, "invalid boolean value \"maybe\" for -version: "},
      {{"-max-load", "Threads_running=0", "-output-dir", "x"}, kPassword, 2,
       "invalid value \"Threads_running=0\" for flag -max-load: must be Threads_running=N with "
       "N at least 1\nUsage of "},
  };
  for (const Case& c : cases) {
    auto e = env();
    e["DB_PASSWORD"] = c.password;
    std::vector<std::string> args = c.args;
    for (std::string& a : args) {
      if (a == "x") a = (dir_ / "never").string();
    }
    RunResult run = runProgram(SQLSIFT_ALL_BINARY, args, e);
    EXPECT_EQ(run.status, c.status) << c.err;
    EXPECT_EQ(run.out, "") << c.err;
    EXPECT_TRUE(testing::stripLogTimes(run.err).starts_with(c.err)) << run.err;
  }
  EXPECT_FALSE(std::filesystem::exists(dir_ / "never"));
}

// -version answers before anything else is read or reached, even with a wrong password.
TEST_F(AllTest, VersionIsPrinted) {
  auto e = env();
  e["DB_PASSWORD"] = "wrong";
  RunResult run =
      runProgram(SQLSIFT_ALL_BINARY, {"-version", "-defaults-file", "/no/such/file"}, e);
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out, "sqlsift-all 0.1.0\n");
  EXPECT_EQ(run.err, "");
}

}  // namespace
}  // namespace sqlsift
