/*
 * Runs programs for the tests and tells them where the database server is. Every run ends in
 * runProcess, which forks a child, feeds its standard input, collects both outputs and turns its
 * end into one status number. adminSql drives the mariadb client that way and freshSchema builds
 * on it, while runSqlsift and runProgram pass a caller's environment with no input. The server's
 * settings are read from the environment once, on the first TestServer::get, and serverEnv turns
 * them into the DB_* variables for a program under test.
 */
#include "support/test_server.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <stdexcept>

#include <gtest/gtest.h>

namespace sqlsift::testing {
namespace {

// A variable that is set but empty counts as unset and gives the fallback.
std::string envOr(const char* key, const char* fallback = "") {
  const char* v = std::getenv(key);
  return v && *v ? v : fallback;
}

// Runs argv with the given environment; feeds `input` on standard input.
RunResult runProcess(const std::vector<std::string>& argv,
                     const std::vector<std::string>& envp, std::string_view input) {
  int inPipe[2], outPipe[2], errPipe[2];
  // Close-on-exec keeps these pipe ends out of programs started meanwhile by other threads, which
  // would otherwise hold them open and delay end of file. The copies that dup2 makes on 0, 1 and 2
  // lose the flag, so the child keeps those.
  if (pipe2(inPipe, O_CLOEXEC) || pipe2(outPipe, O_CLOEXEC) || pipe2(errPipe, O_CLOEXEC)) {
    throw std::runtime_error("pipe failed");
  }
  // Everything the child needs is built before fork: in a process with other threads, the
  // child may not allocate (another thread may hold the allocator's lock).
  std::vector<char*> args, env;
  for (auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  for (auto& e : envp) env.push_back(const_cast<char*>(e.c_str()));
  env.push_back(nullptr);
  pid_t pid = fork();
  if (pid == 0) {
    dup2(inPipe[0], 0);
    dup2(outPipe[1], 1);
    dup2(errPipe[1], 2);
    // A name without a slash is looked up in the PATH of this process, not in the one envp
    // carries.
    execvpe(args[0], args.data(), env.data());
    // Reached only when the exec fails; _exit skips the exit handlers and stdio buffers copied
    // from the parent.
    _exit(127);
  }
  // The parent must drop the child's ends: while it held a write end itself, reading the outputs
  // would never reach end of file.
  close(inPipe[0]);
  close(outPipe[1]);
  close(errPipe[1]);
  RunResult result;
  size_t written = 0;
  // With nothing to send, the child sees end of file at once. The -1 also makes poll skip the
  // third entry.
  if (input.empty()) {
    close(inPipe[1]);
    inPipe[1] = -1;
  }
  pollfd fds[3] = {{outPipe[0], POLLIN, 0}, {errPipe[0], POLLIN, 0}, {inPipe[1], POLLOUT, 0}};
  // Counts only the two output pipes; the input pipe is tracked by its descriptor, -1 once closed.
  int open = 2;
  while (open > 0 || fds[2].fd >= 0) {
    if (poll(fds, 3, -1) < 0) continue;
    for (int i = 0; i < 2; ++i) {
      // A hangup can arrive without POLLIN; the read then returns 0, which closes the entry.
      if (fds[i].fd >= 0 && (fds[i].revents & (POLLIN | POLLHUP))) {
        char buf[65536];
        ssize_t n = read(fds[i].fd, buf, sizeof buf);
        if (n <= 0) {
          close(fds[i].fd);
          fds[i].fd = -1;
          --open;
        } else {
          (i == 0 ? result.out : result.err).append(buf, n);
        }
      }
    }
    if (fds[2].fd >= 0 && (fds[2].revents & (POLLOUT | POLLERR | POLLHUP))) {
      ssize_t n = write(fds[2].fd, input.data() + written, input.size() - written);
      if (n > 0) written += n;
      if (n <= 0 || written == input.size()) {
        close(fds[2].fd);
        fds[2].fd = -1;
      }
    }
  }
  int status = 0;
  waitpid(pid, &status, 0);
  // A child that exits with 3 gives 3; one killed by SIGKILL (9) gives 128 + 9 = 137.
  result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return result;
}

std::vector<std::string> inheritedPath() {
  return {"PATH=" + envOr("PATH", "/usr/bin:/bin:/usr/sbin:/sbin")};
}

}  // namespace

const TestServer& TestServer::get() {
  static const TestServer server = [] {
    TestServer s;
    s.host = envOr("SQLSIFT_TEST_HOST");
    // Text that is no number becomes 0, which the check below treats as not set.
    s.port = std::atol(envOr("SQLSIFT_TEST_PORT", "0").c_str());
    s.user = envOr("SQLSIFT_TEST_USER");
    s.password = envOr("SQLSIFT_TEST_PASSWORD");
    s.socket = envOr("SQLSIFT_TEST_SOCKET");
    s.tlsDir = envOr("SQLSIFT_TEST_TLS_DIR");
    s.tlsCa = envOr("SQLSIFT_TEST_TLS_CA");
    s.clientCert = envOr("SQLSIFT_TEST_TLS_CLIENT_CERT");
    s.clientKey = envOr("SQLSIFT_TEST_TLS_CLIENT_KEY");
    return s;
  }();
  // Checked on every call, outside the one-time setup, so each test that asks for the server fails
  // and not just the first.
  if (server.host.empty() || server.port == 0 || server.socket.empty()) {
    ADD_FAILURE() << "no test server: run the tests through scripts/test.sh, which starts one";
  }
  return server;
}

std::string adminSql(std::string_view sql) {
  const TestServer& s = TestServer::get();
  // The SQL travels on standard input, so it needs no shell quoting. The client accepts
  // --no-defaults only as its first option.
  RunResult r = runProcess({"mariadb", "--no-defaults", "--socket=" + s.socket, "-uroot",
                            "--default-character-set=utf8mb4", "--batch", "--skip-column-names",
                            "--raw"},
                           inheritedPath(), sql);
  // A non-fatal check: the test is marked failed but goes on with whatever output there was.
  EXPECT_EQ(r.status, 0) << "SQL failed: " << sql << "\n" << r.err;
  return r.out;
}

std::string freshSchema(std::string_view name) {
  // A backtick inside the name is doubled, so a`b becomes `a``b` and stays one identifier.
  std::string quoted = "`";
  for (char c : name) quoted += c == '`' ? std::string("``") : std::string(1, c);
  quoted += "`";
  adminSql("DROP DATABASE IF EXISTS " + quoted + "; CREATE DATABASE " + quoted +
           " CHARACTER SET utf8mb4 COLLATE utf8mb4_general_ci;");
  return std::string(name);
}

RunResult runSqlsift(const std::vector<std::string>& args,
                     const std::map<std::string, std::string>& env) {
  return runProgram(SQLSIFT_BINARY, args, env);
}

RunResult runProgram(const std::string& binary, const std::vector<std::string>& args,
                     const std::map<std::string, std::string>& env) {
  std::vector<std::string> argv = {binary};
  argv.insert(argv.end(), args.begin(), args.end());
  std::vector<std::string> envp;
  bool hasTz = false;
  for (auto& [k, v] : env) {
    envp.push_back(k + "=" + v);
    if (k == "TZ") hasTz = true;
  }
  // A fixed zone keeps local times in the output independent of the machine; a TZ from the caller
  // wins.
  if (!hasTz) envp.push_back("TZ=UTC");
  return runProcess(argv, envp, {});
}

std::map<std::string, std::string> serverEnv(std::string_view database) {
  const TestServer& s = TestServer::get();
  return {{"DB_HOST", s.host},
          {"DB_PORT", std::to_string(s.port)},
          {"DB_USER", s.user},
          {"DB_PASSWORD", s.password},
          {"DB_NAME", std::string(database)}};
}

std::string stripLogTimes(std::string_view err) {
  // "YYYY/MM/DD HH:MM:SS " is 20 characters of a fixed shape at the start of every line.
  auto isStamp = [](std::string_view s) {
    // In the shape, d stands for any digit and every other character for itself.
    static constexpr std::string_view shape = "dddd/dd/dd dd:dd:dd ";
    if (s.size() < shape.size()) return false;
    for (size_t i = 0; i < shape.size(); ++i) {
      bool digit = s[i] >= '0' && s[i] <= '9';
      if (shape[i] == 'd' ? !digit : s[i] != shape[i]) return false;
    }
    return true;
  };
  std::string out;
  size_t pos = 0;
  while (pos < err.size()) {
    size_t end = err.find('\n', pos);
    // The line keeps its newline; a last line without one runs to the end of the text.
    end = end == std::string_view::npos ? err.size() : end + 1;
    std::string_view line = err.substr(pos, end - pos);
    // Only one stamp goes per line: "2024/01/02 03:04:05 x\n" leaves "x\n", and a line without a
    // stamp passes unchanged.
    if (isStamp(line)) line.remove_prefix(20);
    out += line;
    pos = end;
  }
  return out;
}

}  // namespace sqlsift::testing
