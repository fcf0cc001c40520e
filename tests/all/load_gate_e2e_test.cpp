// sqlsift-all -max-load against the throwaway server kept busy by the test: connections that
// sleep in a statement hold Threads_running up, and the run waits for them before its first
// table, says so once, and then writes what it writes without the option.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "db/handle.h"
#include "support/test_server.h"

namespace sqlsift {
namespace {

using testing::adminSql;
using testing::runProgram;
using testing::RunResult;

const std::string kSchema = "ml_site";

std::string readFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

std::string replaceAll(std::string text, const std::string& from, const std::string& to) {
  for (size_t at = 0; (at = text.find(from, at)) != std::string::npos; at += to.size()) {
    text.replace(at, from.size(), to);
  }
  return text;
}

int64_t threadsRunning() {
  std::string row = adminSql("SHOW GLOBAL STATUS LIKE 'Threads_running'");
  return std::stoll(row.substr(row.find('\t') + 1));
}

TEST(MaxLoad, WaitsForABusyServerAndReportsTheSame) {
  testing::freshSchema(kSchema);
  adminSql("CREATE TABLE " + kSchema + ".wp_options (id VARCHAR(8), v LONGTEXT);\n"
           "INSERT INTO " + kSchema + ".wp_options VALUES ('1', '<?php eval($_GET[1]); ?>');\n"
           "CREATE TABLE " + kSchema + ".pages (id VARCHAR(8), body TEXT);\n"
           "INSERT INTO " + kSchema + ".pages VALUES ('p', '<script>go()</script>');\n");
  char tmpl[] = "/tmp/sqlsift-max-load.XXXXXX";
  ASSERT_NE(mkdtemp(tmpl), nullptr);
  const std::filesystem::path dir = tmpl;
  const std::string plainDir = (dir / "plain").string(), pausedDir = (dir / "paused").string();
  const std::map<std::string, std::string> env = testing::serverEnv("");
  auto runAll = [&](const std::string& out, const char* jobs, std::vector<std::string> more) {
    std::vector<std::string> args = {"-jobs", jobs, "-include", kSchema, "-output-dir", out};
    args.insert(args.end(), more.begin(), more.end());
    return runProgram(SQLSIFT_ALL_BINARY, args, env);
  };
  const RunResult plain = runAll(plainDir, "1", {});
  ASSERT_EQ(plain.status, 0) << plain.out << plain.err;

  // With one job, and with idle jobs that join the schema's scan on connections of their own.
  for (const char* jobs : {"1", "4"}) {
    SCOPED_TRACE(std::string("-jobs ") + jobs);
    // Three connections sleep in a statement: three threads running besides any other.
    constexpr int kSleepers = 3;
    constexpr auto kSleep = std::chrono::seconds(3);
    const testing::TestServer& server = testing::TestServer::get();
    Config admin;
    admin.Host = server.host;
    admin.Port = server.port;
    admin.User = server.user;
    admin.Password = server.password;
    const auto start = std::chrono::steady_clock::now();
    std::vector<std::thread> sleepers;
    for (int i = 0; i < kSleepers; ++i) {
      sleepers.emplace_back([&] {
        std::expected<db::Db, Error> db = db::connectDB(admin);
        ASSERT_TRUE(db.has_value()) << db.error().message;
        auto cursor = db->query("SELECT SLEEP(" + std::to_string(kSleep.count()) + ")");
        ASSERT_TRUE(cursor.has_value()) << cursor.error().message;
        while (cursor->next()) {
        }
        cursor->close();
        db->close();
      });
    }
    // They, and the question itself, are running before the run starts.
    for (int i = 0; i < 200 && threadsRunning() < kSleepers + 1; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    const RunResult paused = runAll(pausedDir, jobs, {"-max-load", "Threads_running=3"});
    const auto took = std::chrono::steady_clock::now() - start;
    for (std::thread& t : sleepers) t.join();

    ASSERT_EQ(paused.status, 0) << paused.out << paused.err;
    // One line however often it waited; the count is the sleepers' at least.
    const std::string err = testing::stripLogTimes(paused.err);
    EXPECT_TRUE(err.starts_with("[ml_site] paused: Threads_running ")) << err;
    EXPECT_TRUE(err.ends_with(" >= 3\n")) << err;
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
    // Its first table came after the sleepers were done: it cannot have ended before.
    EXPECT_GE(took, kSleep);

    EXPECT_EQ(replaceAll(paused.out, pausedDir, plainDir), plain.out);
    EXPECT_EQ(plain.err, "");
    EXPECT_EQ(readFile(dir / "paused" / "ml_site.json"), readFile(dir / "plain" / "ml_site.json"));
  }
  EXPECT_NE(readFile(dir / "plain" / "ml_site.json").find("\"tables_scanned\": 2"),
            std::string::npos);
  std::filesystem::remove_all(dir);
  adminSql("DROP DATABASE " + kSchema + ";");
}

}  // namespace
}  // namespace sqlsift
