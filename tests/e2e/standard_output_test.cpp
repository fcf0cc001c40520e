// A report lost on standard output is a failure: a write to standard output that fails ends
// the run on the fatal path with one log line naming standard output and the system's reason,
// exit status 1, in both commands and both report modes. A pipe whose reader has gone still
// ends the run on SIGPIPE, or, where the signal is ignored, drops the output as before.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <map>
#include <string>
#include <vector>

#include "report/child.h"
#include "support/test_server.h"

namespace sqlsift {
namespace {

using reporttest::readFile;
using reporttest::TempDir;
using testing::adminSql;
using testing::freshSchema;
using testing::runProgram;
using testing::serverEnv;
using testing::stripLogTimes;

// Where the child's standard output goes.
enum class Target {
  kFull,         // /dev/full: every write fails with ENOSPC
  kLimitedFile,  // a file under a size limit: the writes past it fail with EFBIG
  kClosedPipe,   // a pipe whose reader has gone, SIGPIPE at its default
  kClosedPipeSignalIgnored,
};

struct Outcome {
  int status = -1;  // exit status, or 128 + signal number
  std::string out;  // what reached the limited file
  std::string err;
};

// Runs binary with args and exactly env, standard output into target. For kLimitedFile the
// file takes `limit` bytes, and SIGXFSZ is ignored so that a write past it fails instead.
Outcome runInto(Target target, const std::string& binary, const std::vector<std::string>& args,
                const std::map<std::string, std::string>& env, const std::string& dir,
                rlim_t limit = 0) {
  const std::string outPath = dir + "/stdout";
  const std::string errPath = dir + "/stderr";
  std::vector<std::string> argv = {binary};
  argv.insert(argv.end(), args.begin(), args.end());
  std::vector<std::string> envp = {"TZ=UTC"};
  for (const auto& [k, v] : env) envp.push_back(k + "=" + v);
  std::vector<char*> argp, envpp;
  for (auto& a : argv) argp.push_back(a.data());
  argp.push_back(nullptr);
  for (auto& e : envp) envpp.push_back(e.data());
  envpp.push_back(nullptr);

  int out = -1;
  if (target == Target::kFull) out = ::open("/dev/full", O_WRONLY | O_CLOEXEC);
  if (target == Target::kLimitedFile) {
    out = ::open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  }
  if (target == Target::kClosedPipe || target == Target::kClosedPipeSignalIgnored) {
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0) return {};
    ::close(ends[0]);
    out = ends[1];
  }
  const int err = ::open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (out < 0 || err < 0) {
    ADD_FAILURE() << "cannot set up the child's streams";
    return {};
  }
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::signal(SIGPIPE, target == Target::kClosedPipeSignalIgnored ? SIG_IGN : SIG_DFL);
    if (target == Target::kLimitedFile) {
      ::signal(SIGXFSZ, SIG_IGN);
      rlimit fsize{limit, limit};
      ::setrlimit(RLIMIT_FSIZE, &fsize);
    }
    const int in = ::open("/dev/null", O_RDONLY);
    ::dup2(in, 0);
    ::dup2(out, 1);
    ::dup2(err, 2);
    ::execve(argp[0], argp.data(), envpp.data());
    ::_exit(127);
  }
  ::close(out);
  ::close(err);
  int wstatus = 0;
  ::waitpid(pid, &wstatus, 0);
  Outcome o;
  o.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : 128 + WTERMSIG(wstatus);
  if (target == Target::kLimitedFile) o.out = readFile(outPath);
  o.err = readFile(errPath);
  return o;
}

const char* nameOf(Target t) {
  switch (t) {
    case Target::kFull:
      return "/dev/full";
    case Target::kLimitedFile:
      return "a file that fills";
    case Target::kClosedPipe:
      return "a closed pipe";
    case Target::kClosedPipeSignalIgnored:
      return "a closed pipe, SIGPIPE ignored";
  }
  return "";
}

// For one command line: what a run into each target gives. `reportStart` is where in the
// output the first write after the connected line (and the progress lines) begins; the file
// takes a few bytes more, so that the write that fails is that one. Into the file, what was
// written is the output as far as the limit.
void expectEachTarget(const std::string& binary, const std::vector<std::string>& args,
                      const std::map<std::string, std::string>& env, const TempDir& dir,
                      const std::string& wholeOut, size_t reportStart) {
  const rlim_t limit = reportStart + 5;
  ASSERT_LT(limit, wholeOut.size()) << wholeOut;
  struct Case {
    Target target;
    int status;
    std::string err;
  } cases[] = {
      {Target::kFull, 1, "Failed to write to standard output: No space left on device\n"},
      {Target::kLimitedFile, 1, "Failed to write to standard output: File too large\n"},
      {Target::kClosedPipe, 128 + SIGPIPE, ""},
      {Target::kClosedPipeSignalIgnored, 0, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(nameOf(c.target));
    Outcome o = runInto(c.target, binary, args, env, dir.path(), limit);
    EXPECT_EQ(o.status, c.status) << o.err;
    EXPECT_EQ(stripLogTimes(o.err), c.err);
    if (!c.err.empty()) {
      EXPECT_EQ(o.err.size(), c.err.size() + 20) << "one time-stamped line";
    }
    if (c.target == Target::kLimitedFile) {
      EXPECT_EQ(o.out, wholeOut.substr(0, limit));
    }
  }
}

class StandardOutput : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    freshSchema(kSchema);
    adminSql(std::string("USE ") + kSchema +
             "; CREATE TABLE t (body TEXT);"
             "INSERT INTO t VALUES ('eval(1)'), ('<script>x</script>'), ('plain');"
             "DROP USER IF EXISTS 'sift_stdout'@'%';"
             "CREATE USER 'sift_stdout'@'%' IDENTIFIED BY 'stdout-pw';"
             "GRANT SELECT ON " + kSchema + ".* TO 'sift_stdout'@'%';");
  }
  static void TearDownTestSuite() {
    adminSql(std::string("DROP USER IF EXISTS 'sift_stdout'@'%'; DROP DATABASE IF EXISTS ") +
             kSchema);
  }
  static constexpr char kSchema[] = "sqlsift_e2e_stdout";
};

TEST_F(StandardOutput, SqlsiftInBothReportModes) {
  const auto env = serverEnv(kSchema);
  for (std::vector<std::string> args : {std::vector<std::string>{}, {"-json"}}) {
    SCOPED_TRACE(args.empty() ? "human" : "-json");
    testing::RunResult whole = runProgram(SQLSIFT_BINARY, args, env);
    ASSERT_EQ(whole.status, 0) << whole.err;
    const size_t report = whole.out.find(args.empty() ? "\n=== SCAN RESULTS" : "{\n");
    ASSERT_NE(report, std::string::npos) << whole.out;
    TempDir dir;
    expectEachTarget(SQLSIFT_BINARY, args, env, dir, whole.out, report);
  }
}

// The first line after the connected one is the schema's finished line. The file's limit
// holds for the report files too, so the schema's report cannot be written either; that is
// told in the finished line, which is what fails to reach standard output.
TEST_F(StandardOutput, SqlsiftAll) {
  const testing::TestServer& s = testing::TestServer::get();
  const std::map<std::string, std::string> env = {{"DB_HOST", s.host},
                                                  {"DB_PORT", std::to_string(s.port)},
                                                  {"DB_USER", "sift_stdout"},
                                                  {"DB_PASSWORD", "stdout-pw"}};
  TempDir dir;
  const std::vector<std::string> args = {"-output-dir", dir.path() + "/reports"};
  testing::RunResult whole = runProgram(SQLSIFT_ALL_BINARY, args, env);
  ASSERT_EQ(whole.status, 0) << whole.err;
  ASSERT_NE(whole.out.find("[1/1] "), std::string::npos) << whole.out;
  expectEachTarget(SQLSIFT_ALL_BINARY, args, env, dir, whole.out, whole.out.find('\n') + 1);
}

}  // namespace
}  // namespace sqlsift
