// Text planted in the database must not drive the terminal of whoever reads the report: on a
// terminal, control characters from the data are shown as visible escapes; to a pipe every byte
// goes out unchanged. The binary runs with standard output, standard error or both on a
// pseudo-terminal.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "e2e/e2e_fixture.h"
#include "report/child.h"
#include "support/test_server.h"

namespace sqlsift {
namespace {

using e2e::binaryLiteral;
using e2e::progressLines;
using e2e::textLiteral;
using testing::adminSql;
using testing::freshSchema;
using testing::serverEnv;
using testing::stripLogTimes;

enum class Terminal { kNone, kOut, kErr, kBoth };

struct TerminalRun {
  std::string out;  // with kBoth, both streams in the order written
  std::string err;
  int status = -1;
};

// Runs the binary with the chosen streams on a pseudo-terminal and the others on pipes. The
// terminal is raw, so that what the program writes is read back byte for byte (no line-feed
// translation).
TerminalRun runOnTerminal(Terminal which, const std::vector<std::string>& args,
                          const std::map<std::string, std::string>& env) {
  TerminalRun run;
  int master = -1, slave = -1;
  if (::openpty(&master, &slave, nullptr, nullptr, nullptr) != 0) {
    ADD_FAILURE() << "openpty: " << std::strerror(errno);
    return run;
  }
  termios raw{};
  ::tcgetattr(slave, &raw);
  ::cfmakeraw(&raw);
  ::tcsetattr(slave, TCSANOW, &raw);
  int outPipe[2], errPipe[2];
  if (::pipe(outPipe) != 0 || ::pipe(errPipe) != 0) {
    ADD_FAILURE() << "pipe: " << std::strerror(errno);
    return run;
  }

  std::vector<std::string> argv = {SQLSIFT_BINARY};
  argv.insert(argv.end(), args.begin(), args.end());
  std::vector<std::string> envp = {"TZ=UTC"};
  for (const auto& [k, v] : env) envp.push_back(k + "=" + v);

  pid_t pid = ::fork();
  if (pid == 0) {
    int devNull = ::open("/dev/null", O_RDONLY);
    ::dup2(devNull, 0);
    bool outTty = which == Terminal::kOut || which == Terminal::kBoth;
    bool errTty = which == Terminal::kErr || which == Terminal::kBoth;
    ::dup2(outTty ? slave : outPipe[1], 1);
    ::dup2(errTty ? slave : errPipe[1], 2);
    for (int fd : {devNull, master, slave, outPipe[0], outPipe[1], errPipe[0], errPipe[1]}) {
      ::close(fd);
    }
    std::vector<char*> a, e;
    for (auto& s : argv) a.push_back(s.data());
    a.push_back(nullptr);
    for (auto& s : envp) e.push_back(s.data());
    e.push_back(nullptr);
    ::execve(a[0], a.data(), e.data());
    ::_exit(127);
  }
  ::close(slave);
  ::close(outPipe[1]);
  ::close(errPipe[1]);

  // The terminal's bytes belong to standard output unless only standard error is on it.
  std::string& fromTerminal = which == Terminal::kErr ? run.err : run.out;
  std::pair<int, std::string*> sources[] = {
      {master, &fromTerminal}, {outPipe[0], &run.out}, {errPipe[0], &run.err}};
  pollfd fds[3];
  for (int i = 0; i < 3; ++i) fds[i] = {sources[i].first, POLLIN, 0};
  int open = 3;
  while (open > 0) {
    if (::poll(fds, 3, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    for (int i = 0; i < 3; ++i) {
      if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      char buf[65536];
      ssize_t n = ::read(fds[i].fd, buf, sizeof buf);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {  // the terminal's master side reads EIO once no process holds the slave
        ::close(fds[i].fd);
        fds[i].fd = -1;
        --open;
        continue;
      }
      sources[i].second->append(buf, static_cast<size_t>(n));
    }
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  run.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  run.out = stripLogTimes(run.out);
  run.err = stripLogTimes(run.err);
  return run;
}

// How the control characters planted below look on a terminal.
std::string visible(std::string text) {
  static const std::pair<std::string_view, std::string_view> kShown[] = {{"\x1b", "\\x1b"},
                                                                         {"\x07", "\\x07"},
                                                                         {"\r", "\\x0d"},
                                                                         {"\xC2\x9B", "\\u009b"},
                                                                         {"\x9b", "\\x9b"}};
  for (const auto& [raw, shown] : kShown) {
    for (size_t at = text.find(raw); at != std::string::npos;
         at = text.find(raw, at + shown.size())) {
      text.replace(at, raw.size(), shown);
    }
  }
  return text;
}

constexpr std::string_view kSchema = "sqlsift_e2e_tty";
constexpr std::string_view kUser = "sift_e2e_tty";
// Cursor up, erase line, carriage return, a window title (OSC ... BEL) and the C1 control
// sequence introducer U+009B.
const std::string kTable = "page\x1b[1A";
const std::string kColumn = "body\x07";
const std::string kRowId = "r\x1b[2K1";
const std::string kDenied = "denied\x1b[2K";
const std::string kMatch =
    "/* hack \x1b[2K\r\x1b]0;title\x07\xC2\x9B\xC2\x9B"
    "2J */";
// Line feed and tab keep their meaning on a terminal too.
const std::string kValue = kMatch + "\ttail\nnext";
// A lone 0x9B is the 8-bit form of the control sequence introducer to a terminal that is not
// in UTF-8 mode; it can only come from a byte-string column.
const std::string kRawMatch =
    "/* hack \x9b"
    "2J */";

class TerminalTest : public ::testing::Test {
 protected:
  void SetUp() override {
    freshSchema(kSchema);
    // The scanning account may read one table; the other it sees but cannot read, which gives a
    // warning that names it on standard error.
    const std::string table = "sqlsift_e2e_tty.`" + kTable + "`";
    const std::string denied = "sqlsift_e2e_tty.`" + kDenied + "`";
    const std::string user = "'sift_e2e_tty'@'%'";
    std::string sql;
    sql +=
        "CREATE TABLE " + table + " (id VARCHAR(16), `" + kColumn + "` TEXT, raw VARBINARY(32));";
    sql += "INSERT INTO " + table + " VALUES (" + textLiteral(kRowId) + ", " + textLiteral(kValue) +
           ", " + binaryLiteral(kRawMatch) + ");";
    sql += "CREATE TABLE " + denied + " (body TEXT);";
    sql += "DROP USER IF EXISTS " + user + "; CREATE USER " + user + " IDENTIFIED BY 'tty-pw';";
    sql += "GRANT SELECT ON " + table + " TO " + user + ";";
    sql += "GRANT INSERT ON " + denied + " TO " + user + ";";
    adminSql(sql);
    env_ = serverEnv(kSchema);
    env_["DB_USER"] = kUser;
    env_["DB_PASSWORD"] = "tty-pw";
    progress_ =
        progressLines(kSchema, {{kTable, "[id " + kColumn + "]"}, {kDenied, "[body]"}}, kUser);
  }
  void TearDown() override { adminSql("DROP USER IF EXISTS 'sift_e2e_tty'@'%';"); }

  std::map<std::string, std::string> env_;
  std::string progress_;
};

TEST_F(TerminalTest, ControlCharactersFromTheDataAreShownOnlyOnATerminal) {
  const std::string warning =
      "Warning: failed to scan table " + kDenied +
      ": Error 1142 (42000): SELECT command denied to user 'sift_e2e_tty'@'127.0.0.1' for table "
      "`sqlsift_e2e_tty`.`denied\\001B[2K`\n";
  const std::string report =
      "\n=== SCAN RESULTS ===\nDatabase: sqlsift_e2e_tty\nTables scanned: 1\n"
      "Findings: 2 total (High: 0, Medium: 0, Low: 2)\n\n"
      "\n\xF0\x9F\x9F\xA2 LOW RISK (2)\n"
      "\n  [low] " +
      kTable + "." + kColumn + " (ID: " + kRowId +
      ")\n"
      "  Pattern: malware_comment\n"
      "  Match: " +
      kMatch +
      "\n"
      "  Snippet: " +
      kValue +
      "\n"
      "\n  [low] " +
      kTable + ".raw (ID: " + kRowId +
      ")\n"
      "  Pattern: malware_comment\n"
      "  Match: " +
      kRawMatch +
      "\n"
      "  Snippet: " +
      kRawMatch + "\n";
  const std::string out = progress_ + report;
  // Both streams on one terminal: the warning comes right after the progress lines of the table
  // it is about.
  std::string merged = out;
  std::string deniedLines = "Scanning table: " + kDenied + "\n  Scanning 1 text columns: [body]\n";
  ASSERT_NE(merged.find(deniedLines), std::string::npos) << merged;
  merged.insert(merged.find(deniedLines) + deniedLines.size(), warning);

  struct Case {
    std::string name;
    Terminal which;
    std::string out, err;
  } cases[] = {
      {"pipes only: every byte unchanged", Terminal::kNone, out, warning},
      {"standard output on a terminal", Terminal::kOut, visible(out), warning},
      {"standard error on a terminal", Terminal::kErr, out, visible(warning)},
      {"both on one terminal", Terminal::kBoth, visible(merged), ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TerminalRun r = runOnTerminal(c.which, {}, env_);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, c.err);
  }
}

// The JSON writer escapes C0 controls itself, but writes U+009B (valid UTF-8) as it is: only
// the terminal makes it visible. The progress lines before the document are data too.
TEST_F(TerminalTest, JsonDocumentOnATerminal) {
  const std::string document =
      "{\n"
      "  \"database\": \"sqlsift_e2e_tty\",\n"
      "  \"tables_scanned\": 1,\n"
      "  \"rows_scanned\": 2,\n"
      "  \"findings\": [\n"
      "    {\n"
      "      \"table\": \"page\\u001b[1A\",\n"
      "      \"column\": \"body\\u0007\",\n"
      "      \"row_id\": \"r\\u001b[2K1\",\n"
      "      \"risk_level\": \"low\",\n"
      "      \"pattern\": \"malware_comment\",\n"
      "      \"match\": \"/* hack \\u001b[2K\\r\\u001b]0;title\\u0007\xC2\x9B\xC2\x9B"
      "2J */\",\n"
      "      \"snippet\": \"/* hack \\u001b[2K\\r\\u001b]0;title\\u0007\xC2\x9B\xC2\x9B"
      "2J */\\ttail\\nnext\"\n"
      "    },\n"
      "    {\n"
      "      \"table\": \"page\\u001b[1A\",\n"
      "      \"column\": \"raw\",\n"
      "      \"row_id\": \"r\\u001b[2K1\",\n"
      "      \"risk_level\": \"low\",\n"
      "      \"pattern\": \"malware_comment\",\n"
      "      \"match\": \"/* hack \\ufffd2J */\",\n"
      "      \"snippet\": \"/* hack \\ufffd2J */\"\n"
      "    }\n"
      "  ],\n"
      "  \"high_risk_count\": 0,\n"
      "  \"medium_risk_count\": 0,\n"
      "  \"low_risk_count\": 2\n"
      "}\n";
  TerminalRun piped = runOnTerminal(Terminal::kNone, {"-json"}, env_);
  EXPECT_EQ(piped.status, 0);
  EXPECT_EQ(piped.out, progress_ + document);

  TerminalRun shown = runOnTerminal(Terminal::kOut, {"-json"}, env_);
  EXPECT_EQ(shown.status, 0);
  EXPECT_EQ(shown.out, visible(progress_ + document));
  EXPECT_EQ(shown.err, piped.err);
  EXPECT_NE(shown.out.find("title\\u0007\\u009b\\u009b2J"), std::string::npos) << shown.out;

  // A file is no terminal: it gets the document's bytes, whatever standard output is.
  reporttest::TempDir dir;
  const std::string path = dir.path() + "/report.json";
  TerminalRun toFile = runOnTerminal(Terminal::kOut, {"-json", "-output", path}, env_);
  EXPECT_EQ(toFile.status, 0);
  EXPECT_EQ(toFile.out, visible(progress_) + "Results written to " + path + "\n");
  EXPECT_EQ(reporttest::readFile(path), document.substr(0, document.size() - 1));
}

}  // namespace
}  // namespace sqlsift
