// Faults the scanner meets on a real server, through the binary as a user runs it or through
// scanDatabase on a real connection: a server restart between scans, tables that vanish or
// cannot be read after their columns were listed, values around the protocol's 16 MiB packet
// limit, awkward names, schemas without base tables and a standard output closed early.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "db/handle.h"
#include "detect/database_scan.h"
#include "detect/scan_fixtures.h"
#include "support/test_server.h"

namespace sqlsift {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using testing::adminSql;
using testing::Captured;
using testing::ScanRun;
using testing::scanWith;
using testing::captureStreams;
using testing::connectTo;
using testing::ensureCatalogue;
using testing::freshSchema;
using testing::serverConfig;
using testing::serverEnv;
using testing::stripLogTimes;
using testing::TestServer;

// A child's outcome under a time bound.
struct Bounded {
  std::string out;
  std::string err;
  int status = -1;  // exit status, or 128 + signal number
  bool timedOut = false;
};

// How a child's standard streams are set up beyond the usual (no input; output and errors
// captured).
struct Streams {
  // Close the read end of standard output as soon as the first line has arrived, as
  // `| head -n 1` does.
  bool firstLineOnly = false;
  // A standard descriptor (0, 1 or 2) that the child starts without, as after `>&-`.
  int closed = -1;
};

// Runs argv (argv[0] a path) with exactly envp, and waits at most `limit`; a child still
// running then is killed. SIGPIPE gets its default action in the child, as a shell leaves it
// for a pipeline.
Bounded runBounded(const std::vector<std::string>& argv, const std::vector<std::string>& envp,
                   std::chrono::milliseconds limit, Streams io = {}) {
  Bounded r;
  int outPipe[2], errPipe[2];
  if (pipe2(outPipe, O_CLOEXEC) != 0 || pipe2(errPipe, O_CLOEXEC) != 0) {
    ADD_FAILURE() << "pipe: " << std::strerror(errno);
    return r;
  }
  std::vector<char*> args, env;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  for (const auto& e : envp) env.push_back(const_cast<char*>(e.c_str()));
  env.push_back(nullptr);
  pid_t pid = fork();
  if (pid == 0) {
    ::signal(SIGPIPE, SIG_DFL);
    int in = ::open("/dev/null", O_RDONLY);
    ::dup2(in, 0);
    ::dup2(outPipe[1], 1);
    ::dup2(errPipe[1], 2);
    if (io.closed >= 0) ::close(io.closed);
    ::execve(args[0], args.data(), env.data());
    _exit(127);
  }
  ::close(outPipe[1]);
  ::close(errPipe[1]);
  const auto deadline = Clock::now() + limit;
  auto msLeft = [&] {
    return std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  };
  pollfd fds[2] = {{outPipe[0], POLLIN, 0}, {errPipe[0], POLLIN, 0}};
  while ((fds[0].fd >= 0 || fds[1].fd >= 0) && msLeft() > 0) {
    if (::poll(fds, 2, static_cast<int>(msLeft())) <= 0) continue;
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      char buf[65536];
      ssize_t n = ::read(fds[i].fd, buf, sizeof buf);
      if (n < 0 && errno == EINTR) continue;
      if (n > 0) (i == 0 ? r.out : r.err).append(buf, static_cast<size_t>(n));
      bool lineDone = i == 0 && io.firstLineOnly && r.out.find('\n') != std::string::npos;
      if (n <= 0 || lineDone) {
        ::close(fds[i].fd);
        fds[i].fd = -1;
      }
    }
  }
  for (pollfd& p : fds) {
    if (p.fd >= 0) ::close(p.fd);
  }
  int status = 0;
  while (::waitpid(pid, &status, WNOHANG) != pid) {
    if (msLeft() <= 0) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, &status, 0);
      r.timedOut = true;
      break;
    }
    std::this_thread::sleep_for(10ms);
  }
  r.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return r;
}

// The binary against the test server as `user` (the test account when empty), for `database`.
Bounded runBinary(const std::vector<std::string>& args, std::string_view database,
                  std::chrono::milliseconds limit, Streams io = {}, std::string_view user = {},
                  std::string_view password = {}) {
  std::map<std::string, std::string> env = serverEnv(database);
  if (!user.empty()) {
    env["DB_USER"] = std::string(user);
    env["DB_PASSWORD"] = std::string(password);
  }
  env["TZ"] = "UTC";
  std::vector<std::string> envp;
  for (const auto& [k, v] : env) envp.push_back(k + "=" + v);
  std::vector<std::string> argv = {SQLSIFT_BINARY};
  argv.insert(argv.end(), args.begin(), args.end());
  return runBounded(argv, envp, limit, io);
}

std::string quoteIdent(std::string_view name) {
  std::string q = "`";
  for (char c : name) q += c == '`' ? std::string("``") : std::string(1, c);
  return q + "`";
}

std::string quoteText(std::string_view text) {
  std::string q = "'";
  for (char c : text) {
    if (c == '\'' || c == '\\') q += '\\';
    q += c;
  }
  return q + "'";
}

std::string connectedLine(std::string_view user, std::string_view database) {
  const TestServer& s = TestServer::get();
  return "Connected to " + std::string(user) + "@" + s.host + ":" + std::to_string(s.port) + "/" +
         std::string(database) + "\n";
}

// A file for the JSON report, removed at the end of the test.
struct ReportFile {
  std::string path;
  explicit ReportFile(std::string_view name)
      : path(std::string(::testing::TempDir()) + "sqlsift-" + std::to_string(::getpid()) + "-" +
             std::string(name) + ".json") {}
  ~ReportFile() { std::remove(path.c_str()); }
  nlohmann::json read() const {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    nlohmann::json doc = nlohmann::json::parse(text.str(), nullptr, /*allow_exceptions=*/false);
    if (!doc.is_discarded()) return doc;
    ADD_FAILURE() << "not a JSON report in " << path << ": " << text.str().substr(0, 200);
    return nlohmann::json::object();
  }
};

std::vector<std::string> describe(const std::vector<Finding>& findings) {
  std::vector<std::string> out;
  for (const Finding& f : findings) {
    out.push_back(f.Table + "|" + f.Column + "|" + f.RowID + "|" + f.RiskLevel + "|" + f.Pattern +
                  "|" + f.Match + "|" + f.Snippet);
  }
  return out;
}

// The server goes away between two scans on one handle and comes back on the same port: the
// next statement finds its idle connection closed, says so on standard error, opens a new one,
// and the scan comes out as before. Closing the handle after a second restart, on a connection
// the server has dropped, neither hangs nor kills the process.
TEST(ServerFaults, RestartBetweenScansReconnectsAndTheScanRepeats) {
  const char* script = std::getenv("SQLSIFT_SERVER_SCRIPT");
  const char* dir = std::getenv("SQLSIFT_SERVER_DIR");
  if (!script || !*script || !dir || !*dir) {
    GTEST_SKIP() << "SQLSIFT_SERVER_SCRIPT and SQLSIFT_SERVER_DIR are not set (scripts/test.sh "
                    "sets them), so the server cannot be restarted";
  }
  auto restart = [&] {
    const char* path = std::getenv("PATH");
    Bounded r = runBounded({script, "restart", dir},
                           {std::string("PATH=") + (path ? path : "/usr/bin:/bin")}, 120s);
    EXPECT_FALSE(r.timedOut);
    EXPECT_EQ(r.status, 0) << r.out << r.err;
  };
  ensureCatalogue();
  std::string schema = freshSchema("sqlsift_e2e_restart");
  adminSql(R"sql(
USE sqlsift_e2e_restart;
CREATE TABLE posts (id VARCHAR(10), body TEXT);
INSERT INTO posts VALUES ('p1', '<script>x</script>'), ('p2', 'eval(1) system(2)');
CREATE TABLE notes (note TEXT);
INSERT INTO notes VALUES ('/* c99 shell */');
)sql");
  Config config = serverConfig(schema);
  auto db = connectTo(config);
  ASSERT_TRUE(db) << db.error().message;

  ScanRun firstRun = scanWith(*db, config, 2);
  const std::expected<ScanResult, Error>& first = firstRun.result;
  const Captured& before = firstRun.streams;
  ASSERT_TRUE(first) << first.error().message;
  EXPECT_EQ(before.err, "");
  ASSERT_EQ(firstRun.findings.size(), 4u);

  restart();
  if (HasFailure()) return;

  ScanRun secondRun = scanWith(*db, config, 2);
  const std::expected<ScanResult, Error>& second = secondRun.result;
  const Captured& after = secondRun.streams;
  ASSERT_TRUE(second) << second.error().message;
  EXPECT_EQ(after.out, before.out);
  EXPECT_EQ(describe(secondRun.findings), describe(firstRun.findings));
  EXPECT_EQ(second->Tables, first->Tables);
  EXPECT_EQ(second->Rows, first->Rows);
  // One diagnostic line of the client's own, for the idle connection it dropped; no warning.
  EXPECT_TRUE(after.err.starts_with("mysql: closing bad idle connection: ")) << after.err;
  EXPECT_EQ(std::count(after.err.begin(), after.err.end(), '\n'), 1) << after.err;

  restart();
  captureStreams([&] { db->close(); });
}

// The column listing and the read of a table disagree: the table is dropped after its columns
// were listed, or the account may see a column but not read the whole table. Each gives one
// warning and the run goes on with the next table. The drop is made deterministic with a
// table lock: the scanner's SELECT waits on it (the catalog query does not), and the table is
// dropped while it waits.
TEST(ServerFaults, TableUnreadableAfterItsColumnsWereListedWarnsAndTheRunGoesOn) {
  std::string schema = freshSchema("sqlsift_e2e_vanish");
  adminSql(R"sql(
USE sqlsift_e2e_vanish;
CREATE TABLE a_dropped (body TEXT);
INSERT INTO a_dropped VALUES ('eval(1)');
CREATE TABLE b_columns (body TEXT, secret TEXT);
INSERT INTO b_columns VALUES ('eval(2)', 'system(2)');
CREATE TABLE c_ok (body TEXT);
INSERT INTO c_ok VALUES ('system(3)');
DROP USER IF EXISTS 'sift_vanish'@'%';
CREATE USER 'sift_vanish'@'%' IDENTIFIED BY 'vanish-pw';
GRANT SELECT ON sqlsift_e2e_vanish.a_dropped TO 'sift_vanish'@'%';
GRANT SELECT (body) ON sqlsift_e2e_vanish.b_columns TO 'sift_vanish'@'%';
GRANT SELECT ON sqlsift_e2e_vanish.c_ok TO 'sift_vanish'@'%';
)sql");
  auto locker = connectTo(serverConfig(schema));
  ASSERT_TRUE(locker) << locker.error().message;
  auto run = [&](std::string_view sql) {
    auto cursor = locker->query(sql);
    EXPECT_TRUE(cursor) << sql << ": " << cursor.error().message;
    if (cursor) cursor->close();
  };
  run("LOCK TABLES a_dropped WRITE");

  ReportFile report("vanish");
  Bounded r;
  std::thread scanner([&] {
    r = runBinary({"-json", "-output", report.path}, schema, 60s, {}, "sift_vanish", "vanish-pw");
  });
  bool waiting = false;
  for (auto deadline = Clock::now() + 30s; !waiting && Clock::now() < deadline;) {
    waiting = !adminSql(
                   "SELECT ID FROM information_schema.processlist WHERE USER = 'sift_vanish' "
                   "AND STATE = 'Waiting for table metadata lock' "
                   "AND INFO = 'SELECT * FROM `a_dropped`'")
                   .empty();
    if (!waiting) std::this_thread::sleep_for(20ms);
  }
  EXPECT_TRUE(waiting) << "the scan never reached a_dropped";
  if (waiting) run("DROP TABLE a_dropped");
  run("UNLOCK TABLES");
  scanner.join();
  locker->close();

  ASSERT_FALSE(r.timedOut);
  EXPECT_EQ(r.status, 0) << r.err;
  for (std::string table : {"a_dropped", "b_columns", "c_ok"}) {
    EXPECT_NE(r.out.find("Scanning table: " + table + "\n  Scanning 1 text columns: [body]\n"),
              std::string::npos)
        << r.out;
  }
  std::string err = stripLogTimes(r.err);
  for (std::string warning :
       {"Warning: failed to scan table a_dropped: Error 1146 (42S02): Table "
        "'sqlsift_e2e_vanish.a_dropped' doesn't exist\n",
        "Warning: failed to scan table b_columns: Error 1142 (42000): SELECT command denied to "
        "user 'sift_vanish'@'127.0.0.1' for table `sqlsift_e2e_vanish`.`b_columns`\n"}) {
    EXPECT_NE(err.find(warning), std::string::npos) << err;
  }
  EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 2) << err;

  nlohmann::json doc = report.read();
  EXPECT_EQ(doc["tables_scanned"], 1);
  ASSERT_EQ(doc["findings"].size(), 1u);
  EXPECT_EQ(doc["findings"][0]["table"], "c_ok");
  EXPECT_EQ(doc["findings"][0]["match"], "system(");
  adminSql("DROP USER 'sift_vanish'@'%';");
}

// Values whose row packets reach, straddle and far exceed the protocol's 16 MiB packet size,
// each ending in a script element; in the first four it crosses the first packet boundary. The
// value comes first in its row, so from 16 MiB up the row packet starts with 0xFE, the byte that
// also starts the end-of-rows marker; the rows after them still have to be read.
TEST(ServerFaults, ValuesAroundTheSixteenMebibytePacketLimitAreMatchedWhole) {
  constexpr size_t k16M = size_t{1} << 24;
  struct Big {
    std::string id;
    size_t size;
  } const bigs[] = {
      {"16M-1", k16M - 1},
      {"16M", k16M},
      {"16M+1", k16M + 1},
      {"64M", 4 * k16M},
      // A row payload of exactly 0xFFFFFF bytes (4-byte length, value, 1-byte length, this
      // identifier), which the server follows with an empty packet.
      {"full-frame", 0xFFFFFF - 4 - 1 - 10},
  };
  // Dashes inside, so that no other entry (a long base64 run, say) matches the tail.
  const std::string tail = "<script>" + std::string(300, '-') + "</script>";

  std::string schema = freshSchema("sqlsift_e2e_big");
  std::string sql = "USE sqlsift_e2e_big; CREATE TABLE big (body LONGTEXT, id VARCHAR(16));";
  for (const Big& b : bigs) {
    sql += "INSERT INTO big VALUES (CONCAT(REPEAT('.', " + std::to_string(b.size - tail.size()) +
           "), " + quoteText(tail) + "), " + quoteText(b.id) + ");";
  }
  sql += "INSERT INTO big VALUES ('eval(1)', 'after');";
  adminSql(sql);
  std::string stored = adminSql("SELECT id, LENGTH(body) FROM sqlsift_e2e_big.big");
  std::string expectedStored;
  for (const Big& b : bigs) expectedStored += b.id + "\t" + std::to_string(b.size) + "\n";
  ASSERT_EQ(stored, expectedStored + "after\t7\n");

  ReportFile report("big");
  Bounded r = runBinary({"-json", "-output", report.path}, schema, 240s);
  ASSERT_FALSE(r.timedOut);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  nlohmann::json doc = report.read();
  const nlohmann::json& findings = doc["findings"];
  ASSERT_EQ(findings.size(), std::size(bigs) + 1) << r.out;
  for (size_t i = 0; i < std::size(bigs); ++i) {
    SCOPED_TRACE(bigs[i].id);
    const nlohmann::json& f = findings[i];
    EXPECT_EQ(f["table"], "big");
    EXPECT_EQ(f["column"], "body");
    EXPECT_EQ(f["row_id"], bigs[i].id);
    EXPECT_EQ(f["pattern"], "script_tag");
    EXPECT_EQ(f["match"], tail);
    EXPECT_EQ(f["snippet"], std::string(200, '.') + "...");
  }
  EXPECT_EQ(findings.back()["row_id"], "after");
  EXPECT_EQ(findings.back()["match"], "eval(");
  EXPECT_EQ(doc["rows_scanned"], std::size(bigs) + 1);
  adminSql("DROP DATABASE sqlsift_e2e_big;");
}

// Backticks, quotes, spaces and multi-byte characters in the schema, table and column names
// reach the report exactly. The server refuses 4-byte UTF-8 in identifiers (they may hold the
// Basic Multilingual Plane only), so the emoji travel in the row identifier and the value.
TEST(ServerFaults, AwkwardNamesAndFourByteCharactersAreReportedExactly) {
  const std::string schema = "sqlsift e2e `q' \"d\" \xC3\xA9\xE5\x90\x8D";
  const std::string table = "t `b' \"q\" \xC3\xA9\xE5\x90\x8D x";
  const std::string column = "c `b' \"q\" \xE2\x82\xAC x";
  const std::string rowId = "\xF0\x9F\x99\x82-1";                         // U+1F642
  const std::string value = "\xF0\x9F\x98\x80 eval(1) \xF0\x9F\x98\x80";  // U+1F600
  freshSchema(schema);
  adminSql("USE " + quoteIdent(schema) + "; CREATE TABLE " + quoteIdent(table) +
           " (id VARCHAR(20), " + quoteIdent(column) + " TEXT); INSERT INTO " + quoteIdent(table) +
           " VALUES (" + quoteText(rowId) + ", " + quoteText(value) + ");");

  ReportFile report("names");
  Bounded r = runBinary({"-json", "-output", report.path}, schema, 60s);
  ASSERT_FALSE(r.timedOut);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  const TestServer& s = TestServer::get();
  EXPECT_EQ(r.out, connectedLine(s.user, schema) + "Found 1 tables\nScanning table: " + table +
                       "\n  Scanning 2 text columns: [id " + column + "]\nResults written to " +
                       report.path + "\n");
  nlohmann::json doc = report.read();
  EXPECT_EQ(doc["database"], schema);
  ASSERT_EQ(doc["findings"].size(), 1u);
  const nlohmann::json& f = doc["findings"][0];
  EXPECT_EQ(f["table"], table);
  EXPECT_EQ(f["column"], column);
  EXPECT_EQ(f["row_id"], rowId);
  EXPECT_EQ(f["match"], "eval(");
  EXPECT_EQ(f["snippet"], value);
  adminSql("DROP DATABASE " + quoteIdent(schema) + ";");
}

// A schema without base tables, empty or holding only views (which would match if they were
// read), gives the clean report in both forms.
TEST(ServerFaults, SchemaWithoutBaseTablesGivesACleanReport) {
  struct Case {
    std::string schema;
    std::string setup;
  } const cases[] = {
      {"sqlsift_e2e_empty", ""},
      {"sqlsift_e2e_views",
       "CREATE VIEW v AS SELECT 'eval(1)' AS body, 'x' AS id; CREATE VIEW w AS SELECT * FROM v;"},
  };
  const TestServer& s = TestServer::get();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.schema);
    freshSchema(c.schema);
    if (!c.setup.empty()) adminSql("USE " + c.schema + ";" + c.setup);
    const std::string head = connectedLine(s.user, c.schema) + "Found 0 tables\n";

    Bounded human = runBinary({}, c.schema, 60s);
    ASSERT_FALSE(human.timedOut);
    EXPECT_EQ(human.status, 0);
    EXPECT_EQ(human.err, "");
    EXPECT_EQ(human.out, head + "\n=== SCAN RESULTS ===\nDatabase: " + c.schema +
                             "\nTables scanned: 0\nFindings: 0 total (High: 0, Medium: 0, Low: "
                             "0)\n\n\xE2\x9C\x93 No suspicious patterns detected\n");

    Bounded json = runBinary({"-json"}, c.schema, 60s);
    ASSERT_FALSE(json.timedOut);
    EXPECT_EQ(json.status, 0);
    EXPECT_EQ(json.err, "");
    ASSERT_TRUE(json.out.starts_with(head)) << json.out;
    nlohmann::json doc = nlohmann::json::parse(json.out.substr(head.size()));
    EXPECT_EQ(doc, nlohmann::json::parse(R"({"database": ")" + c.schema + R"(",
        "tables_scanned": 0, "rows_scanned": 0, "findings": [],
        "high_risk_count": 0, "medium_risk_count": 0, "low_risk_count": 0})"));
  }
}

// Standard output is a pipe whose reader goes away after the first line, as with
// `sqlsift -json | head -n 1`. The report is far larger than a pipe holds, so the program must
// write after the reader is gone. It ends the way command-line tools do, killed by SIGPIPE
// (status 141 as a shell shows it), without hanging and without a crash report.
TEST(ServerFaults, StandardOutputClosedEarlyEndsOnSigpipe) {
  std::string schema = freshSchema("sqlsift_e2e_pipe");
  adminSql(
      "USE sqlsift_e2e_pipe; CREATE TABLE t (body TEXT);"
      "INSERT INTO t SELECT CONCAT('eval(', seq, ') ', REPEAT('.', 150)) "
      "FROM seq_1_to_5000;");
  Bounded r = runBinary({"-json"}, schema, 60s, {.firstLineOnly = true});
  ASSERT_FALSE(r.timedOut) << "the program hung with its standard output closed";
  EXPECT_EQ(r.status, 128 + SIGPIPE) << r.err;
  EXPECT_TRUE(r.out.starts_with(connectedLine(TestServer::get().user, schema))) << r.out;
  EXPECT_EQ(r.err, "");
}

// The program started with standard input, output or error closed. The first socket it opens
// would take the lowest free descriptor, and the progress lines or warnings meant for the
// closed stream would be written into the database connection. The run has to come out as
// with the stream open: the catalog statements and reads intact, the report in its file.
TEST(ServerFaults, StartedWithAStandardStreamClosed) {
  std::string schema = freshSchema("sqlsift_e2e_closed");
  adminSql(R"sql(
USE sqlsift_e2e_closed;
CREATE TABLE a (body TEXT);
INSERT INTO a VALUES ('eval(1)');
CREATE TABLE b (body TEXT);
INSERT INTO b VALUES ('system(2)');
)sql");
  for (int closed : {0, 1, 2}) {
    SCOPED_TRACE("descriptor " + std::to_string(closed) + " closed");
    ReportFile report("closed");
    // Bytes written into the connection make the server drop it and the handle open another,
    // so the run is also held to one connection. The server's count of connections includes
    // the one that reads it.
    auto connections = [] {
      return std::stol(
          adminSql("SELECT VARIABLE_VALUE FROM information_schema.GLOBAL_STATUS "
                   "WHERE VARIABLE_NAME = 'CONNECTIONS'"));
    };
    long before = connections();
    // The unknown pattern is warned about before the first catalog statement, and the
    // "Connected to" line is written before it too.
    Bounded r = runBinary({"-json", "-output", report.path, "-patterns",
                           "eval_function,nothing_like_this,exec_function"},
                          schema, 60s, {.closed = closed});
    ASSERT_FALSE(r.timedOut);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(connections() - before, 2);
    if (closed != 1) {
      EXPECT_NE(r.out.find("Results written to "), std::string::npos) << r.out;
    }
    if (closed != 2) {
      EXPECT_EQ(stripLogTimes(r.err), "Warning: unknown pattern \"nothing_like_this\" ignored\n");
    }
    nlohmann::json doc = report.read();
    EXPECT_EQ(doc["tables_scanned"], 2);
    std::set<std::string> patterns;
    for (const nlohmann::json& f : doc["findings"]) patterns.insert(f["pattern"]);
    EXPECT_EQ(patterns, (std::set<std::string>{"eval_function", "exec_function"}));
  }
}

}  // namespace
}  // namespace sqlsift
