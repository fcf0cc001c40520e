// The scanner only reads: with the server's general log on, a full scan of the sample database
// leaves in the log nothing but its login, the two catalog statements (prepared, executed,
// closed), one whole-table read per table with text columns, and its quit.

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "support/test_server.h"

namespace sqlsift {
namespace {

using testing::adminSql;
using testing::RunResult;
using testing::runSqlsift;
using testing::serverEnv;

constexpr std::string_view kTablesStatement =
    "SELECT table_name FROM information_schema.tables\n"
    "\t\tWHERE table_schema = ? AND table_type = 'BASE TABLE'";
constexpr std::string_view kColumnsStatement =
    "SELECT column_name FROM information_schema.columns\n"
    "\t\tWHERE table_schema = ? AND table_name = ?\n"
    "\t\tAND data_type IN ('text', 'longtext', 'mediumtext', 'varchar', 'char')\n"
    "\t\tORDER BY ordinal_position";

// The statement as the general log shows its execution: each ? replaced by a quoted argument.
std::string executed(std::string_view statement, const std::vector<std::string>& args) {
  std::string out;
  size_t next = 0;
  for (char c : statement) {
    if (c == '?' && next < args.size()) {
      out += "'" + args[next++] + "'";
    } else {
      out += c;
    }
  }
  return out;
}

std::string unhex(std::string_view hex) {
  std::string out;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) {
    out += static_cast<char>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16));
  }
  return out;
}

std::vector<std::string> fields(const std::string& line) {
  std::vector<std::string> out;
  std::istringstream in(line);
  for (std::string f; std::getline(in, f, '\t');) out.push_back(f);
  return out;
}

using Entry = std::pair<std::string, std::string>;  // command type, argument

// Turns the general log on for the test and restores the server's settings afterwards.
class ReadOnlyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    saved_ = fields(adminSql("SELECT @@global.general_log, @@global.log_output"));
    ASSERT_EQ(saved_.size(), 2u);
    saved_[1].erase(saved_[1].find_last_not_of('\n') + 1);
    adminSql(
        "SET GLOBAL general_log = 0; TRUNCATE mysql.general_log; "
        "SET GLOBAL log_output = 'TABLE'; SET GLOBAL general_log = 1;");
  }
  void TearDown() override {
    if (saved_.size() != 2) return;
    adminSql("SET GLOBAL general_log = 0; SET GLOBAL log_output = '" + saved_[1] +
             "'; SET GLOBAL general_log = " + saved_[0] + ";");
  }
  std::vector<std::string> saved_;
};

TEST_F(ReadOnlyTest, FullScanOfTheSampleSendsOnlyReads) {
  std::ifstream file(std::string(SQLSIFT_SOURCE_DIR) + "/sample/sample.sql");
  std::stringstream sample;
  sample << file.rdbuf();
  ASSERT_FALSE(sample.str().empty());
  adminSql(sample.str());

  std::map<std::string, std::string> env = serverEnv("sample");
  env["DB_USER"] = "sample_reader";
  env["DB_PASSWORD"] = "sample-pw";
  RunResult run = runSqlsift({}, env);
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.err, "");

  // Everything the scanner's connections did, in the order the log recorded it. The server
  // may log the quit a moment after the program has ended, so the log is read until it shows.
  std::string log;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  do {
    log = adminSql(
        "SELECT thread_id, command_type, HEX(argument) FROM mysql.general_log WHERE thread_id IN "
        "(SELECT thread_id FROM mysql.general_log WHERE command_type = 'Connect' "
        "AND argument LIKE 'sample\\_reader@%')");
    if (log.find("\tQuit") != std::string::npos) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  } while (std::chrono::steady_clock::now() < deadline);
  std::vector<Entry> got;
  std::string thread;
  std::istringstream lines(log);
  for (std::string line; std::getline(lines, line);) {
    std::vector<std::string> f = fields(line);
    ASSERT_GE(f.size(), 2u) << line;
    if (thread.empty()) thread = f[0];
    EXPECT_EQ(f[0], thread) << "more than one connection";
    // The ping that opens the run, if this server logs pings at all (MariaDB does not).
    if (f[1] == "Ping" && got.size() == 1) continue;
    got.emplace_back(f[1], f.size() > 2 ? unhex(f[2]) : "");
  }

  // What the scan should have sent, from the tables its progress lines name.
  std::vector<Entry> want = {{"Connect", "sample_reader@127.0.0.1 on sample using TCP/IP"},
                             {"Prepare", std::string(kTablesStatement)},
                             {"Execute", executed(kTablesStatement, {"sample"})},
                             {"Close stmt", ""}};
  std::istringstream out(run.out);
  std::string table;
  int tables = 0;
  for (std::string line; std::getline(out, line);) {
    if (line.starts_with("Scanning table: ")) {
      table = line.substr(16);
      ++tables;
      want.push_back({"Prepare", std::string(kColumnsStatement)});
      want.push_back({"Execute", executed(kColumnsStatement, {"sample", table})});
      want.push_back({"Close stmt", ""});
    } else if (line.starts_with("  Scanning ")) {
      want.push_back({"Query", "SELECT * FROM `" + table + "`"});
    }
  }
  want.push_back({"Quit", ""});
  EXPECT_EQ(tables, 4) << run.out;
  EXPECT_EQ(got, want);
}

}  // namespace
}  // namespace sqlsift
