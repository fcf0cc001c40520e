// The nightly timer of the package: its units pass systemd-analyze verify, the example alert
// rules pass promtool, and its script (packaging/sqlsift-all-nightly) runs as the service runs
// it, with the settings file the package ships, in a temporary directory: against a stand-in
// for sqlsift-all that records its arguments, and against the throwaway server with the real
// one.

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "report/child.h"
#include "support/test_server.h"

namespace sqlsift {
namespace {

namespace fs = std::filesystem;
using reporttest::readFile;
using reporttest::TempDir;
using testing::adminSql;
using testing::runProgram;
using testing::RunResult;

const std::string kPackaging = std::string(SQLSIFT_SOURCE_DIR) + "/packaging";
const std::string kScript = kPackaging + "/sqlsift-all-nightly";

void writeFile(const fs::path& path, const std::string& text) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

// The settings file of the package with these lines added, as an administrator edits it.
std::string settings(const std::string& lines) {
  return readFile(kPackaging + "/sqlsift-all.default") + lines;
}

// The run directories under `scans`, in name order.
std::vector<std::string> runsIn(const fs::path& scans) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(scans)) {
    names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

// 2026-12-26T0312Z, or 2026-12-26T0312Z_02 for a second run in the minute.
bool isRunName(const std::string& name) {
  const std::string shape = name.size() == 19 ? "dddd-dd-ddTddddZ_dd" : "dddd-dd-ddTddddZ";
  if (name.size() != shape.size()) return false;
  for (size_t i = 0; i < name.size(); ++i) {
    if (shape[i] == 'd' ? !std::isdigit(static_cast<unsigned char>(name[i]))
                        : name[i] != shape[i]) {
      return false;
    }
  }
  return true;
}

// Every path of the script in a directory of the test, as the service's would be.
class NightlyTest : public ::testing::Test {
 protected:
  fs::path root() const { return dir_.path(); }
  fs::path scans() const { return root() / "scans"; }
  fs::path baseline() const { return root() / "baseline"; }
  fs::path textfiles() const { return root() / "node-exporter"; }
  fs::path defaults() const { return root() / "sqlsift-all"; }

  RunResult runNightly(const std::string& binary,
                       std::map<std::string, std::string> extra = {}) const {
    std::map<std::string, std::string> env = {{"PATH", "/usr/bin:/bin"},
                                              {"HOME", (root() / "home").string()},
                                              {"SQLSIFT_ALL_DEFAULTS", defaults().string()},
                                              {"SQLSIFT_ALL_BINARY", binary},
                                              {"SQLSIFT_ALL_SCANS", scans().string()},
                                              {"SQLSIFT_ALL_BASELINE", baseline().string()},
                                              {"SQLSIFT_ALL_TEXTFILE_DIR", textfiles().string()}};
    env.merge(extra);
    return runProgram(kScript, {}, env);
  }

  // The run directory the last run made: the one name that `before` did not have.
  std::string newRun(const std::vector<std::string>& before) const {
    std::vector<std::string> added;
    for (const std::string& name : runsIn(scans())) {
      if (std::find(before.begin(), before.end(), name) == before.end()) added.push_back(name);
    }
    EXPECT_EQ(added.size(), 1u) << "runs added: " << added.size();
    if (added.empty()) return "";
    EXPECT_TRUE(isRunName(added[0])) << added[0];
    return added[0];
  }

  TempDir dir_;
};

TEST(NightlyUnitsTest, PassSystemdAnalyzeVerify) {
  const std::string analyze = "/usr/bin/systemd-analyze";
  if (!fs::exists(analyze)) GTEST_SKIP() << "no " << analyze;
  // verify wants the ExecStart program to exist: the script of the tree stands in for the
  // installed one. The man page of Documentation= is checked on the installed package.
  TempDir dir;
  std::string service = readFile(kPackaging + "/sqlsift-all.service");
  const std::string exec = "ExecStart=/usr/lib/sqlsift/sqlsift-all-nightly\n";
  const size_t at = service.find(exec);
  ASSERT_NE(at, std::string::npos) << service;
  service.replace(at, exec.size(), "ExecStart=" + kScript + "\n");
  writeFile(dir.path() + "/sqlsift-all.service", service);
  fs::copy_file(kPackaging + "/sqlsift-all.timer", dir.path() + "/sqlsift-all.timer");

  RunResult r = runProgram(analyze,
                           {"verify", "--man=no", dir.path() + "/sqlsift-all.service",
                            dir.path() + "/sqlsift-all.timer"},
                           {{"PATH", "/usr/bin:/bin"}});
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  // An unknown key or a bad value is only a warning, with status 0.
  EXPECT_EQ(r.out + r.err, "");
}

// The example alerting rules of the documentation parse, and fire on the series of
// tests/packaging/sqlsift-alerts-test.yml as that file expects, and on nothing else.
TEST(NightlyAlertsTest, PromtoolChecksAndTestsTheRules) {
  const std::string promtool = "/usr/bin/promtool";
  if (!fs::exists(promtool)) GTEST_SKIP() << "no " << promtool;
  const std::map<std::string, std::string> env = {{"PATH", "/usr/bin:/bin"}};
  RunResult check =
      runProgram(promtool, {"check", "rules", kPackaging + "/sqlsift-alerts.yml"}, env);
  EXPECT_EQ(check.status, 0) << check.out << check.err;
  RunResult test =
      runProgram(promtool,
                 {"test", "rules",
                  std::string(SQLSIFT_SOURCE_DIR) + "/tests/packaging/sqlsift-alerts-test.yml"},
                 env);
  EXPECT_EQ(test.status, 0) << test.out << test.err;
}

// A stand-in for sqlsift-all: its arguments one a line into ARGS_FILE, a file into its output
// directory, and the exit status of STATUS.
constexpr char kFakeAll[] = R"(#!/bin/sh
printf '%s\n' "$@" >"$ARGS_FILE"
while [ $# -gt 0 ]; do
  if [ "$1" = -output-dir ]; then echo '{}' >"$2/run.summary.json"; fi
  shift
done
exit "${STATUS:-0}"
)";

class NightlyScriptTest : public NightlyTest {
 protected:
  void SetUp() override {
    writeFile(fake(), kFakeAll);
    fs::permissions(fake(), fs::perms::owner_all);
  }
  std::string fake() const { return (root() / "fake-all").string(); }
  std::string args() const { return (root() / "args").string(); }
  RunResult run(const std::string& status = "0") const {
    return runNightly(fake(), {{"ARGS_FILE", args()}, {"STATUS", status}});
  }
};

TEST_F(NightlyScriptTest, PassesTheSettingsTheRunDirTheBaselineAndTheMetricsFile) {
  writeFile(defaults(), settings("SQLSIFT_ALL_OPTS=\" -jobs 2  -exclude 'a,b*' \"\n"));
  for (bool metrics : {false, true}) {
    SCOPED_TRACE(metrics ? "with the textfile directory" : "without it");
    if (metrics) fs::create_directory(textfiles());
    const std::vector<std::string> before =
        fs::exists(scans()) ? runsIn(scans()) : std::vector<std::string>{};
    RunResult r = run();
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    const std::string name = newRun(before);
    const fs::path run = scans() / name;
    // Split at blanks, quotes and file-name patterns left as they are.
    std::string expected = "-jobs\n2\n-exclude\n'a,b*'\n-output-dir\n" + run.string() +
                           "\n-baseline\n" + baseline().string() + "\n";
    if (metrics) expected += "-metrics\n" + (textfiles() / "sqlsift.prom").string() + "\n";
    EXPECT_EQ(readFile(args()), expected);
    EXPECT_TRUE(fs::exists(run / "run.summary.json"));
    EXPECT_TRUE(fs::is_directory(baseline()));
  }
}

TEST_F(NightlyScriptTest, EndsWithTheScanStatusAndKeepsTheNewestRuns) {
  writeFile(defaults(), settings(""));
  // Fifteen runs of the past (the last one of them twice in its minute), and what is no run.
  fs::create_directories(scans());
  std::vector<std::string> old;
  for (int day = 1; day <= 14; ++day) {
    old.push_back("2020-01-" + std::string(day < 10 ? "0" : "") + std::to_string(day) + "T0300Z");
  }
  old.push_back("2020-01-14T0300Z_02");
  for (const std::string& name : old) fs::create_directory(scans() / name);
  fs::create_directory(scans() / "kept-by-hand");
  writeFile(scans() / "notes.txt", "mine\n");

  // A run with new findings, then a failed one: each one's status, and 14 runs left each time.
  for (const std::string status : {"3", "1"}) {
    SCOPED_TRACE("status " + status);
    const std::vector<std::string> before = runsIn(scans());
    RunResult r = run(status);
    EXPECT_EQ(r.status, std::stoi(status)) << r.out << r.err;
    const std::string name = newRun(before);
    std::vector<std::string> runs;
    for (const std::string& n : runsIn(scans())) {
      if (isRunName(n)) runs.push_back(n);
    }
    ASSERT_EQ(runs.size(), 14u);
    EXPECT_EQ(runs.back(), name);
  }
  // Of the past, the newest twelve are left, and the two runs of the test.
  std::vector<std::string> left = runsIn(scans());
  EXPECT_EQ(std::vector<std::string>(left.begin(), left.begin() + 12),
            std::vector<std::string>(old.begin() + 3, old.end()));
  EXPECT_TRUE(fs::exists(scans() / "kept-by-hand"));
  EXPECT_TRUE(fs::exists(scans() / "notes.txt"));
  const std::string out = run().out;
  EXPECT_NE(
      out.find("Removed " + (scans() / old[3]).string() + ": only the newest 14 runs are kept\n"),
      std::string::npos)
      << out;
}

TEST_F(NightlyScriptTest, ABadNumberOfRunsToKeepRunsNothing) {
  for (const std::string keep : {"0", "", "two", "-1", "07"}) {
    SCOPED_TRACE("keep \"" + keep + "\"");
    writeFile(defaults(), settings("SQLSIFT_ALL_KEEP=" + keep + "\n"));
    RunResult r = run();
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err,
              "sqlsift-all-nightly: SQLSIFT_ALL_KEEP must be a number of at least 1, not \"" +
                  keep + "\"\n");
    EXPECT_FALSE(fs::exists(args()));
  }
}

constexpr char kUser[] = "sift_nightly";
constexpr char kPassword[] = "nightly-pw";
const std::string kSite = "nightly_site";

class NightlyServerTest : public NightlyTest {
 protected:
  static void SetUpTestSuite() {
    adminSql("DROP USER IF EXISTS '" + std::string(kUser) +
             "'@'%';\n"
             "DROP DATABASE IF EXISTS " +
             kSite + "; CREATE DATABASE " + kSite +
             " CHARACTER SET utf8mb4;\n"
             "CREATE TABLE " +
             kSite +
             ".wp_options (id VARCHAR(8) PRIMARY KEY, option_value LONGTEXT);\n"
             "INSERT INTO " +
             kSite +
             ".wp_options VALUES ('1', '<script src=\"https://t.example/a.js\"></script>'), "
             "('2', 'plain text');\n"
             "CREATE USER '" +
             kUser + "'@'%' IDENTIFIED BY '" + kPassword +
             "';\n"
             "GRANT SELECT ON " +
             kSite + ".* TO '" + kUser + "'@'%';\n");
  }
  void TearDown() override { adminSql("DELETE FROM " + kSite + ".wp_options WHERE id = '9';"); }
};

// The login from [sqlsift] of ~/.my.cnf, as root's on the server; the first run finds all new,
// its report accepted into the baseline quiets the next, a planted script is new again.
TEST_F(NightlyServerTest, ComparesWithTheAcceptedReportsAndKeepsTheNewest) {
  const testing::TestServer& s = testing::TestServer::get();
  fs::create_directories(root() / "home");
  writeFile(root() / "home/.my.cnf",
            "[sqlsift]\nuser = " + std::string(kUser) + "\npassword = " + kPassword + "\nhost = " +
                s.host + "\nport = " + std::to_string(s.port) + "\nssl-mode = disabled\n");
  writeFile(defaults(), settings("SQLSIFT_ALL_OPTS=\"-include " + kSite + " -jobs 1\"\n"));
  // A past that fills the 14 runs kept.
  for (int day = 10; day <= 23; ++day) {
    fs::create_directories(scans() / ("2020-02-" + std::to_string(day) + "T0100Z"));
  }

  std::vector<std::string> before = runsIn(scans());
  RunResult first = runNightly(SQLSIFT_ALL_BINARY);
  EXPECT_EQ(first.status, 3) << first.out << first.err;
  const fs::path run1 = scans() / newRun(before);
  EXPECT_NE(first.out.find("Connected to " + std::string(kUser) + "@" + s.host + ":" +
                           std::to_string(s.port) + ": 1 schema to scan, 1 at a time, reports in " +
                           run1.string() + "\n"),
            std::string::npos)
      << first.out;
  EXPECT_EQ(readFile((run1 / (kSite + ".new.json")).string()),
            readFile((run1 / (kSite + ".json")).string()));
  EXPECT_NE(readFile((run1 / "run.summary.json").string()).find("\"exit_status\": 3,"),
            std::string::npos);
  EXPECT_EQ(runsIn(scans()).size(), 14u);
  EXPECT_FALSE(fs::exists(scans() / "2020-02-10T0100Z"));

  // Reviewed and accepted: the report goes into the baseline.
  fs::copy_file(run1 / (kSite + ".json"), baseline() / (kSite + ".json"));
  before = runsIn(scans());
  RunResult second = runNightly(SQLSIFT_ALL_BINARY);
  EXPECT_EQ(second.status, 0) << second.out << second.err;
  const fs::path run2 = scans() / newRun(before);
  EXPECT_NE(second.out.find("] " + kSite + ": 1 table, 1 finding (high 0, medium 1, low 0), 0 new"),
            std::string::npos)
      << second.out;
  EXPECT_FALSE(fs::exists(run2 / (kSite + ".new.json")));

  adminSql("INSERT INTO " + kSite +
           ".wp_options VALUES ('9', '<script src=\"https://evil.example/x.js\"></script>');");
  // With node_exporter's textfile directory there, the run's metrics go into it.
  fs::create_directory(textfiles());
  before = runsIn(scans());
  RunResult third = runNightly(SQLSIFT_ALL_BINARY);
  EXPECT_EQ(third.status, 3) << third.out << third.err;
  const fs::path run3 = scans() / newRun(before);
  const std::string fresh = readFile((run3 / (kSite + ".new.json")).string());
  EXPECT_NE(fresh.find("\"row_id\": \"9\""), std::string::npos) << fresh;
  EXPECT_EQ(fresh.find("\"row_id\": \"1\""), std::string::npos) << fresh;
  const std::string metrics = readFile((textfiles() / "sqlsift.prom").string());
  EXPECT_NE(metrics.find("\nsqlsift_schema_new_findings{schema=\"" + kSite + "\"} 1\n"),
            std::string::npos)
      << metrics;
  EXPECT_NE(metrics.find("\nsqlsift_run_exit_status 3\n"), std::string::npos) << metrics;

  const std::vector<std::string> runs = runsIn(scans());
  EXPECT_EQ(runs.size(), 14u);
  EXPECT_EQ(runs.front(), "2020-02-13T0100Z");
  EXPECT_EQ(runs.back(), run3.filename().string());
}

}  // namespace
}  // namespace sqlsift
