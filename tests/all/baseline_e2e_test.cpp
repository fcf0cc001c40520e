// sqlsift-all -baseline against the throwaway server: a second run against the first run's
// reports finds nothing new and exits 0; a planted finding is the one new finding, in
// NAME.new.json, and the run exits 3; a broken baseline report is a failed row (exit 1, which
// wins over 3).

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "report/child.h"
#include "report/examples.h"
#include "support/test_server.h"

namespace sqlsift {
namespace {

using testing::adminSql;
using testing::runProgram;
using testing::RunResult;
using reporttest::readFile;

constexpr char kUser[] = "sift_baseline";
constexpr char kPassword[] = "baseline-pw";
const std::string kSite = "bl_site";
const std::string kQuiet = "bl_quiet";

Finding findingOf(const nlohmann::ordered_json& f) {
  return Finding{f["table"],   f["column"], f["row_id"], f["risk_level"],
                 f["pattern"], f["match"],  f["snippet"]};
}

// The document sqlsift writes for the findings of `report` that `baseline` does not hold,
// each baseline finding matching one at most: worked out from the two files on their own.
std::string expectedNewReport(const std::string& report, const std::string& baseline) {
  const auto key = [](const Finding& f) {
    return std::make_tuple(f.Table, f.Column, f.RowID, f.Pattern, f.Match);
  };
  std::multiset<std::tuple<std::string, std::string, std::string, std::string, std::string>> known;
  const nlohmann::ordered_json earlier = nlohmann::ordered_json::parse(baseline);
  for (const auto& f : earlier["findings"]) known.insert(key(findingOf(f)));
  const nlohmann::ordered_json scanned = nlohmann::ordered_json::parse(report);
  std::vector<Finding> fresh;
  for (const auto& f : scanned["findings"]) {
    auto it = known.find(key(findingOf(f)));
    if (it != known.end()) {
      known.erase(it);
    } else {
      fresh.push_back(findingOf(f));
    }
  }
  return reporttest::jsonDocument(
      reporttest::resultOf(scanned["database"], scanned["tables_scanned"], fresh));
}

class BaselineTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    std::string sql = "DROP USER IF EXISTS '" + std::string(kUser) + "'@'%';\n";
    for (const std::string& s : {kSite, kQuiet}) {
      sql +=
          "DROP DATABASE IF EXISTS " + s + "; CREATE DATABASE " + s + " CHARACTER SET utf8mb4;\n";
    }
    sql += "CREATE TABLE " + kSite +
           ".wp_options (id VARCHAR(8) PRIMARY KEY, option_value LONGTEXT);\n"
           // A tracking script kept on purpose, twice, and a known infection.
           "INSERT INTO " +
           kSite +
           ".wp_options VALUES ('1', '<script src=\"https://t.example/a.js\"></script>'), "
           "('2', '<script src=\"https://t.example/a.js\"></script>'), "
           "('3', '<?php eval($_POST[\"x\"]); ?>');\n"
           "CREATE TABLE " +
           kQuiet +
           ".posts (id INT PRIMARY KEY, body TEXT);\n"
           "INSERT INTO " +
           kQuiet +
           ".posts VALUES (1, '<script>var a = 1;</script>');\n"
           "CREATE USER '" +
           kUser + "'@'%' IDENTIFIED BY '" + kPassword +
           "';\n"
           "GRANT SELECT ON " +
           kSite + ".* TO '" + kUser +
           "'@'%';\n"
           "GRANT SELECT ON " +
           kQuiet + ".* TO '" + kUser + "'@'%';\n";
    adminSql(sql);
  }

  void SetUp() override {
    char tmpl[] = "/tmp/sqlsift-baseline-test.XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
  }
  void TearDown() override {
    adminSql("DELETE FROM " + kSite + ".wp_options WHERE id = '100';");
    std::filesystem::remove_all(dir_);
  }

  RunResult runAll(std::vector<std::string> args) const {
    const testing::TestServer& s = testing::TestServer::get();
    args.insert(args.end(), {"-jobs", "1", "-exclude", excluded()});
    return runProgram(SQLSIFT_ALL_BINARY, args,
                      {{"DB_HOST", s.host},
                       {"DB_PORT", std::to_string(s.port)},
                       {"DB_USER", kUser},
                       {"DB_PASSWORD", kPassword}});
  }

  // Every schema the account can see besides this test's: none, unless a grant to all.
  static std::string excluded() { return "all_infected,all_clean,all_locked"; }

  std::string path(const std::string& name) const { return (dir_ / name).string(); }

  std::filesystem::path dir_;
};

TEST_F(BaselineTest, NothingNewThenOnePlantedFinding) {
  RunResult first = runAll({"-output-dir", path("first")});
  ASSERT_EQ(first.status, 0) << first.out << first.err;

  RunResult second = runAll({"-output-dir", path("second"), "-baseline", path("first")});
  EXPECT_EQ(second.status, 0) << second.out << second.err;
  EXPECT_NE(second.out.find("] bl_site: 1 table, 3 findings (high 1, medium 2, low 0), 0 new -> " +
                            path("second") + "/bl_site.json\n"),
            std::string::npos)
      << second.out;
  EXPECT_NE(second.out.find("\nSCHEMA    TABLES  HIGH  MEDIUM  LOW  NEW  STATUS  REPORT\n"),
            std::string::npos)
      << second.out;
  EXPECT_TRUE(second.out.ends_with("; 0 new\n")) << second.out;
  EXPECT_FALSE(std::filesystem::exists(path("second/bl_site.new.json")));
  // The reports themselves are what they are without a baseline.
  EXPECT_EQ(readFile(path("second/bl_site.json")), readFile(path("first/bl_site.json")));

  // The same script once more, in another row: new, although its match is known.
  adminSql("INSERT INTO " + kSite +
           ".wp_options VALUES ('100', '<script src=\"https://t.example/a.js\"></script>');");
  RunResult third = runAll({"-output-dir", path("third"), "-baseline", path("first")});
  EXPECT_EQ(third.status, 3) << third.out << third.err;
  EXPECT_NE(third.out.find("] bl_site: 1 table, 4 findings (high 1, medium 3, low 0), 1 new -> " +
                           path("third") + "/bl_site.json, new in " + path("third") +
                           "/bl_site.new.json\n"),
            std::string::npos)
      << third.out;
  EXPECT_NE(third.out.find("] bl_quiet: 1 table, 1 finding (high 0, medium 1, low 0), 0 new"),
            std::string::npos)
      << third.out;
  const std::string fresh = readFile(path("third/bl_site.new.json"));
  EXPECT_EQ(fresh, expectedNewReport(readFile(path("third/bl_site.json")),
                                     readFile(path("first/bl_site.json"))));
  EXPECT_NE(fresh.find("\"row_id\": \"100\""), std::string::npos) << fresh;
  EXPECT_NE(fresh.find("\"rows_scanned\": 1,"), std::string::npos) << fresh;
  EXPECT_FALSE(std::filesystem::exists(path("third/bl_quiet.new.json")));
  // The run's summary file gives each schema's new count and names the file of the new ones.
  const std::string summary = readFile(path("third/run.summary.json"));
  EXPECT_NE(summary.find("\"exit_status\": 3,"), std::string::npos) << summary;
  EXPECT_NE(summary.find("\"new_findings\": 1,\n      \"new_report\": \"bl_site.new.json\"\n"),
            std::string::npos)
      << summary;
  EXPECT_NE(summary.find("\"new_findings\": 0,\n      \"new_report\": null\n"), std::string::npos)
      << summary;
  // Written under a temporary name and renamed, as the reports are: none is left behind.
  for (const auto& entry : std::filesystem::directory_iterator(path("third"))) {
    EXPECT_FALSE(entry.path().filename().string().starts_with('.')) << entry.path();
  }

  // Once the row is gone again, a run into the same directory leaves no earlier new findings.
  adminSql("DELETE FROM " + kSite + ".wp_options WHERE id = '100';");
  RunResult fourth = runAll({"-output-dir", path("third"), "-baseline", path("first")});
  EXPECT_EQ(fourth.status, 0) << fourth.out << fourth.err;
  EXPECT_FALSE(std::filesystem::exists(path("third/bl_site.new.json")));
}

TEST_F(BaselineTest, ABrokenBaselineIsAFailedRowAndWinsOverNewFindings) {
  RunResult first = runAll({"-output-dir", path("base")});
  ASSERT_EQ(first.status, 0) << first.out << first.err;
  const std::string report = readFile(path("base/bl_quiet.json"));
  std::ofstream(path("base/bl_quiet.json"), std::ios::trunc) << report.substr(0, 100);
  std::filesystem::remove(path("base/bl_site.json"));  // no baseline: all its findings new

  RunResult run = runAll({"-output-dir", path("out"), "-baseline", path("base")});
  EXPECT_EQ(run.status, 1) << run.out << run.err;
  const std::string failure = "Failed to read baseline: " + path("base") +
                              "/bl_quiet.json: not a sqlsift report: truncated at byte 100";
  EXPECT_NE(run.out.find("] bl_quiet: not scanned: " + failure + "\n"), std::string::npos)
      << run.out;
  EXPECT_NE(run.out.find("  failed  " + failure + "\n"), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("] bl_site: 1 table, 3 findings (high 1, medium 2, low 0), 3 new"),
            std::string::npos)
      << run.out;
  EXPECT_EQ(readFile(path("out/bl_site.new.json")), readFile(path("out/bl_site.json")));
}

// New findings whose file cannot be written: the schema keeps its counts and its report, its row
// says why, and the failure wins over the new findings (exit 1).
TEST_F(BaselineTest, NewFindingsThatCannotBeWrittenKeepTheCounts) {
  RunResult first = runAll({"-output-dir", path("base")});
  ASSERT_EQ(first.status, 0) << first.out << first.err;
  adminSql("INSERT INTO " + kSite +
           ".wp_options VALUES ('100', '<script src=\"https://t.example/a.js\"></script>');");
  // A directory where the file goes, and in it a file, so that nothing can replace it.
  std::filesystem::create_directories(path("out/bl_site.new.json/keep"));

  RunResult run = runAll({"-output-dir", path("out"), "-baseline", path("base")});
  EXPECT_EQ(run.status, 1) << run.out << run.err;
  const std::string failure = "Failed to write new findings file: replace " + path("out") +
                              "/bl_site.new.json: Is a directory";
  EXPECT_NE(run.out.find("] bl_site: 1 table, 4 findings (high 1, medium 3, low 0), 1 new; report "
                         "not written: " +
                         failure + "\n"),
            std::string::npos)
      << run.out;
  EXPECT_NE(run.out.find("  scanned, report not written  " + failure + "\n"), std::string::npos)
      << run.out;
  EXPECT_TRUE(run.out.ends_with("; 1 new\n")) << run.out;
  EXPECT_TRUE(std::filesystem::is_regular_file(path("out/bl_site.json")));
}

TEST_F(BaselineTest, ABaselineDirectoryThatIsNotThereIsFatal) {
  std::ofstream(path("file")) << "x";
  struct Case {
    std::string dir;
    std::string reason;
  } cases[] = {
      {path("missing"), "No such file or directory"},
      {path("file"), "Not a directory"},
  };
  for (const Case& c : cases) {
    RunResult run = runAll({"-output-dir", path("out"), "-baseline", c.dir});
    EXPECT_EQ(run.status, 1) << run.out << run.err;
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(testing::stripLogTimes(run.err),
              "Failed to read baseline directory: " + c.dir + ": " + c.reason + "\n");
  }
}

}  // namespace
}  // namespace sqlsift
