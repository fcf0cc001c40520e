// sqlsift-all -metrics against the throwaway server: the file passes `promtool check metrics`
// and a real node_exporter, its textfile directory pointed at the file's, serves its series on
// a loopback port; a metrics file that cannot be written at the end fails the run (status 1),
// and one that could not be written at all is found before the first scan.

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "detect/scan_fixtures.h"
#include "report/child.h"
#include "support/child_process.h"
#include "support/test_server.h"

namespace sqlsift {
namespace {

using namespace std::chrono_literals;
using reporttest::readFile;
using testing::adminSql;
using testing::runProgram;
using testing::RunResult;

constexpr char kUser[] = "sift_metrics";
constexpr char kPassword[] = "metrics-pw";
const std::string kSite = "me_site";
const std::string kAwkward = "me_q\"b\\s\nnl";  // each of the three escapes of a label value
const std::string kMissing = "me_missing";
constexpr char kPromtool[] = "/usr/bin/promtool";
constexpr char kNodeExporter[] = "/usr/bin/prometheus-node-exporter";
constexpr char kCurl[] = "/usr/bin/curl";

std::string quoted(const std::string& name) {
  std::string out = "`";
  for (char c : name) out += c == '`' ? std::string("``") : std::string(1, c);
  return out + "`";
}

double now() {
  return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
}

// The number after `series ` on its line of `text`, or NaN when no line begins so.
double valueOf(const std::string& text, const std::string& series) {
  const size_t at = text.starts_with(series + " ") ? 0 : text.find("\n" + series + " ");
  if (at == std::string::npos) return std::nan("");
  return std::strtod(text.c_str() + at + (at == 0 ? 0 : 1) + series.size() + 1, nullptr);
}

// A TCP port on loopback that nothing listens on just now.
int freePort() {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  int port = 0;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) == 0) {
    port = ntohs(addr.sin_port);
  }
  ::close(fd);
  return port;
}

class MetricsTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    std::string sql = "DROP USER IF EXISTS '" + std::string(kUser) + "'@'%';\n";
    for (const std::string* s : {&kSite, &kAwkward}) {
      sql += "DROP DATABASE IF EXISTS " + quoted(*s) + "; CREATE DATABASE " + quoted(*s) +
             " CHARACTER SET utf8mb4;\n";
    }
    sql += "CREATE TABLE " + kSite + ".wp_options (id VARCHAR(8) PRIMARY KEY, value LONGTEXT);\n"
           "INSERT INTO " + kSite + ".wp_options VALUES ('1', '<script>a()</script>'), "
           "('2', '<?php eval($_POST[\"x\"]); ?>');\n"
           "CREATE TABLE " + kSite + ".posts (id VARCHAR(8), body TEXT);\n"
           "INSERT INTO " + kSite + ".posts VALUES ('1', 'hello');\n"
           "CREATE TABLE " + quoted(kAwkward) + ".t (body TEXT);\n"
           "INSERT INTO " + quoted(kAwkward) + ".t VALUES ('nothing here');\n"
           "CREATE USER '" + kUser + "'@'%' IDENTIFIED BY '" + kPassword + "';\n"
           "GRANT SELECT ON " + kSite + ".* TO '" + kUser + "'@'%';\n"
           // A grant's schema is a pattern, in which a backslash escapes.
           "GRANT SELECT ON `me_q\"b\\\\s\nnl`.* TO '" + kUser + "'@'%';\n";
    adminSql(sql);
  }
  // A name with a line feed in it would be two to the tests that read the server's list of
  // schemas line by line.
  static void TearDownTestSuite() {
    adminSql("DROP DATABASE " + quoted(kSite) + "; DROP DATABASE " + quoted(kAwkward) +
             "; DROP USER '" + kUser + "'@'%';");
  }

  std::vector<std::string> args(std::vector<std::string> more) const {
    std::vector<std::string> all = {"-include", kSite + "," + kAwkward + "," + kMissing,
                                    "-output-dir", dir("out")};
    all.insert(all.end(), more.begin(), more.end());
    return all;
  }
  std::map<std::string, std::string> env() const {
    const testing::TestServer& s = testing::TestServer::get();
    return {{"DB_HOST", s.host},
            {"DB_PORT", std::to_string(s.port)},
            {"DB_USER", kUser},
            {"DB_PASSWORD", kPassword},
            {"TZ", "UTC"}};
  }
  RunResult runAll(std::vector<std::string> more) const {
    return runProgram(SQLSIFT_ALL_BINARY, args(std::move(more)), env());
  }

  // Runs sqlsift-all while its scan of me_site.posts waits on a table lock, calls `meanwhile`
  // once it waits, then lets it end.
  testing::Finished runHeld(std::vector<std::string> more,
                            const std::function<void()>& meanwhile) const {
    auto locker = testing::connectTo(testing::serverConfig(kSite));
    EXPECT_TRUE(locker) << locker.error().message;
    if (!locker) return {};
    auto run = [&](std::string_view sql) {
      auto cursor = locker->query(sql);
      EXPECT_TRUE(cursor) << sql << ": " << cursor.error().message;
      if (cursor) cursor->close();
    };
    run("LOCK TABLES posts WRITE");
    std::vector<std::string> argv = {SQLSIFT_ALL_BINARY};
    for (std::string& a : args(std::move(more))) argv.push_back(std::move(a));
    std::vector<std::string> envp;
    for (const auto& [k, v] : env()) envp.push_back(k + "=" + v);
    testing::ChildProcess child(argv, envp);
    bool waiting = false;
    for (auto deadline = std::chrono::steady_clock::now() + 30s;
         !waiting && std::chrono::steady_clock::now() < deadline;) {
      waiting = !adminSql("SELECT ID FROM information_schema.processlist WHERE USER = '" +
                          std::string(kUser) + "' AND STATE = 'Waiting for table metadata lock'")
                     .empty();
      if (!waiting) std::this_thread::sleep_for(20ms);
    }
    EXPECT_TRUE(waiting) << "the scan never reached the locked table";
    if (waiting) meanwhile();
    run("UNLOCK TABLES");
    locker->close();
    EXPECT_TRUE(child.wait(60s));
    return {child.status(), child.out(), testing::stripLogTimes(child.err())};
  }

  std::string dir(const std::string& name) const { return dir_.path() + "/" + name; }

  reporttest::TempDir dir_;
};

TEST_F(MetricsTest, CheckedByPromtoolAndServedByNodeExporter) {
  for (const char* tool : {kPromtool, kNodeExporter, kCurl}) {
    if (::access(tool, X_OK) != 0) GTEST_SKIP() << tool << " is not installed";
  }
  std::filesystem::create_directory(dir("textfiles"));
  std::filesystem::create_directory(dir("baseline"));  // empty: every finding is new
  const std::string metrics = dir("textfiles") + "/sqlsift.prom";
  // What a killed run may leave beside the file, and another program's file in the middle of
  // being written.
  const std::string leftover = dir("textfiles/.sqlsift.prom.tmp-Ab12Cd");
  std::ofstream(leftover) << "sqlsift_run_";
  std::ofstream(dir("textfiles/.apt.prom.tmp-Ab12Cd")) << "apt_";
  const double before = now();
  RunResult run = runAll({"-jobs", "2", "-baseline", dir("baseline"), "-metrics", metrics});
  const double after = now();
  // The schema -include names that the server does not list makes it 1, over the new findings.
  ASSERT_EQ(run.status, 1) << run.out << run.err;
  EXPECT_EQ(testing::stripLogTimes(run.err),
            "Removed " + leftover + ", left by a run that did not finish\n");
  EXPECT_NE(run.out.find("] me_site: 2 tables, 2 findings (high 1, medium 1, low 0), 2 new -> "),
            std::string::npos)
      << run.out;

  const std::string text = readFile(metrics);
  testing::Finished check = testing::runToEnd(
      {"/bin/sh", "-c", std::string("exec ") + kPromtool + " check metrics < \"$0\"", metrics},
      {"PATH=/usr/bin:/bin"}, 1min);
  EXPECT_EQ(check.status, 0) << check.out << check.err << text;
  EXPECT_EQ(check.out + check.err, "") << text;
  // Nothing else of its own in the directory: the file was written under a temporary name and
  // renamed.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir("textfiles")),
                          std::filesystem::directory_iterator()),
            2);
  EXPECT_TRUE(std::filesystem::exists(dir("textfiles/.apt.prom.tmp-Ab12Cd")));

  // node_exporter reads every *.prom file of its textfile directory at each scrape. The port is
  // free when chosen; should another process take it first, the exporter ends and another is
  // tried.
  std::string scraped, exporterErr;
  for (int attempt = 0; attempt < 3 && scraped.empty(); ++attempt) {
    const std::string address = "127.0.0.1:" + std::to_string(freePort());
    testing::ChildProcess exporter(
        {kNodeExporter, "--web.listen-address=" + address, "--collector.disable-defaults",
         "--collector.textfile", "--collector.textfile.directory=" + dir("textfiles"),
         "--web.disable-exporter-metrics"},
        {"PATH=/usr/bin:/bin"});
    for (auto deadline = std::chrono::steady_clock::now() + 30s;
         scraped.empty() && std::chrono::steady_clock::now() < deadline;) {
      testing::Finished got = testing::runToEnd(
          {kCurl, "-sSf", "--noproxy", "*", "--max-time", "10", "http://" + address + "/metrics"},
          {"PATH=/usr/bin:/bin"}, 30s);
      if (exporter.wait(got.status == 0 ? 0ms : 100ms)) {
        exporterErr = exporter.err();  // the port taken meanwhile, say: try another
        break;
      }
      // Still running, so the answer was this exporter's.
      if (got.status == 0) scraped = got.out;
    }
  }
  ASSERT_FALSE(scraped.empty()) << "no scrape of node_exporter: " << exporterErr;
  EXPECT_NE(scraped.find("\nnode_textfile_scrape_error 0\n"), std::string::npos) << scraped;

  // As node_exporter serves them: label names in order, numbers in Go's shortest form.
  const std::string awkward = "schema=\"me_q\\\"b\\\\s\\nnl\"";
  for (const std::string& line : std::vector<std::string>{
           "sqlsift_run_exit_status 1",
           "sqlsift_schema_scanned{schema=\"me_site\"} 1",
           "sqlsift_schema_scanned{" + awkward + "} 1",
           "sqlsift_schema_scanned{schema=\"me_missing\"} 0",
           "sqlsift_schema_findings{risk=\"high\",schema=\"me_site\"} 1",
           "sqlsift_schema_findings{risk=\"medium\",schema=\"me_site\"} 1",
           "sqlsift_schema_findings{risk=\"low\",schema=\"me_site\"} 0",
           "sqlsift_schema_findings{risk=\"high\"," + awkward + "} 0",
           "sqlsift_schema_new_findings{schema=\"me_site\"} 2",
           "sqlsift_schema_new_findings{" + awkward + "} 0",
           "sqlsift_schema_tables_scanned{schema=\"me_site\"} 2",
           "sqlsift_schema_tables_scanned{" + awkward + "} 1",
       }) {
    EXPECT_NE(scraped.find("\n" + line + "\n"), std::string::npos) << line << "\n" << scraped;
  }
  // A schema that was not scanned has no counts; one of each kind of series, and no others.
  EXPECT_EQ(scraped.find("sqlsift_schema_findings{risk=\"high\",schema=\"me_missing\"}"),
            std::string::npos)
      << scraped;
  size_t series = 0;
  for (size_t at = scraped.find("\nsqlsift_"); at != std::string::npos;
       at = scraped.find("\nsqlsift_", at + 1)) {
    ++series;
  }
  EXPECT_EQ(series, 3 + 3 + 3 + 2 * 3 + 2 + 2) << scraped;

  // The times, served and as written.
  const double start = valueOf(scraped, "sqlsift_run_start_time_seconds");
  EXPECT_GE(start, before - 1) << scraped;
  EXPECT_LE(start, after + 1) << scraped;
  EXPECT_DOUBLE_EQ(start, valueOf(text, "sqlsift_run_start_time_seconds")) << text;
  const double duration = valueOf(scraped, "sqlsift_run_duration_seconds");
  EXPECT_GE(duration, 0) << scraped;
  EXPECT_LE(duration, after - before + 1) << scraped;
  const double siteSeconds =
      valueOf(text, "sqlsift_schema_scan_duration_seconds{schema=\"me_site\"}");
  EXPECT_GT(siteSeconds, 0) << text;
  EXPECT_LE(siteSeconds, duration) << text;
  EXPECT_EQ(valueOf(text, "sqlsift_schema_scan_duration_seconds{schema=\"me_missing\"}"), 0)
      << text;
}

// The metrics are written after the summary file, so they hold the status the run ends with
// when the summary file could not be written: 1, where the summary would have said 0.
TEST_F(MetricsTest, HoldTheStatusOfARunWhoseSummaryFileFailed) {
  const std::string metrics = dir("sqlsift.prom");
  testing::Finished run = runHeld({"-include", kSite, "-metrics", metrics}, [&] {
    std::filesystem::create_directories(dir("out/run.summary.json/keep"));
  });
  EXPECT_EQ(run.status, 1) << run.out << run.err;
  EXPECT_EQ(run.err, "Failed to write the run's summary file: replace " + dir("out") +
                         "/run.summary.json: Is a directory\n");
  const std::string text = readFile(metrics);
  EXPECT_NE(text.find("\nsqlsift_run_exit_status 1\n"), std::string::npos) << text;
  EXPECT_NE(text.find("\nsqlsift_schema_scanned{schema=\"me_site\"} 1\n"), std::string::npos)
      << text;
}

// A metrics file that cannot be put in place at the end: the run ends with status 1 and says
// why, after its summary file (which holds the status before it).
TEST_F(MetricsTest, AMetricsFileThatCannotBeWrittenFailsTheRun) {
  const std::string metrics = dir("textfiles/sqlsift.prom");
  std::filesystem::create_directory(dir("textfiles"));
  testing::Finished run = runHeld({"-include", kSite, "-metrics", metrics},
                                  [&] { std::filesystem::create_directories(metrics + "/keep"); });
  EXPECT_EQ(run.status, 1) << run.out << run.err;
  EXPECT_EQ(run.err, "Failed to write the metrics file: replace " + metrics + ": Is a directory\n");
  EXPECT_TRUE(
      run.out.ends_with("1 schema: 1 scanned, 0 not scanned; 1 with findings (high 1, "
                        "medium 1, low 0)\n"))
      << run.out;
  EXPECT_NE(readFile(dir("out/run.summary.json")).find("\"exit_status\": 0,"), std::string::npos);
  // No temporary file is left beside it.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir("textfiles")),
                          std::filesystem::directory_iterator()),
            1);
}

// A metrics file that could not be written is found before the first scan (nothing on standard
// output); a missing value is an option error.
TEST_F(MetricsTest, FatalErrorsAndOptionErrors) {
  std::filesystem::create_directory(dir("textfiles"));
  std::ofstream(dir("file")) << "x";
  struct Case {
    std::string metrics;
    int status;
    std::string err;  // the start of standard error, log times removed
  } cases[] = {
      {dir("missing/sqlsift.prom"), 1,
       "Failed to write the metrics file: create a temporary file in " + dir("missing") +
           ": No such file or directory\n"},
      {dir("file/sqlsift.prom"), 1,
       "Failed to write the metrics file: create a temporary file in " + dir("file") +
           ": Not a directory\n"},
      {dir("textfiles"), 1,
       "Failed to write the metrics file: " + dir("textfiles") + ": Is a directory\n"},
      {"/proc/sqlsift.prom", 1,
       "Failed to write the metrics file: create a temporary file in /proc: "},
      {"", 2, "flag needs an argument: -metrics\nUsage of "},
  };
  for (const Case& c : cases) {
    RunResult run = c.metrics.empty() ? runAll({"-metrics"}) : runAll({"-metrics", c.metrics});
    EXPECT_EQ(run.status, c.status) << c.err;
    EXPECT_EQ(run.out, "") << c.err;
    const std::string err = testing::stripLogTimes(run.err);
    if (c.err.ends_with('\n')) {
      EXPECT_EQ(err, c.err);
    } else {
      EXPECT_TRUE(err.starts_with(c.err)) << err;
    }
  }
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir("textfiles")),
                          std::filesystem::directory_iterator()),
            0);
}

}  // namespace
}  // namespace sqlsift
