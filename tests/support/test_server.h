#pragma once

// The throwaway MariaDB server that scripts/test.sh starts for the tests, and a way to run the
// sqlsift binary as a user would.

#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace sqlsift::testing {

struct TestServer {
  std::string host;      // IP literal, loopback
  long port = 0;
  std::string user;      // an account with every privilege, over TCP
  std::string password;
  std::string socket;    // Unix socket for administration as root
  // The TLS files of scripts/db-server.sh: their directory, the CA of the server's certificate,
  // and a client certificate of that CA.
  std::string tlsDir;
  std::string tlsCa;
  std::string clientCert;
  std::string clientKey;

  // The server described by the SQLSIFT_TEST_* environment; fails the calling test (with a hint
  // to run scripts/test.sh) when it is not set.
  static const TestServer& get();
};

// Runs SQL as root through the mariadb command-line client; fails the test on error.
// Returns the client's standard output (tab-separated, no column names).
std::string adminSql(std::string_view sql);

// A fresh schema for one test: dropped and created, with the test account allowed on it.
// Returns its name.
std::string freshSchema(std::string_view name);

struct RunResult {
  std::string out;
  std::string err;
  int status = -1;  // exit status, or 128 + signal number
};

// Runs the sqlsift binary with exactly these arguments (argv[0] is the binary's path) and
// exactly this environment (plus TZ=UTC unless given), with no standard input.
RunResult runSqlsift(const std::vector<std::string>& args,
                     const std::map<std::string, std::string>& env = {});

// The same for any program of the build, such as sqlsift-all.
RunResult runProgram(const std::string& binary, const std::vector<std::string>& args,
                     const std::map<std::string, std::string>& env = {});

// The environment that points sqlsift at the test server as the test account, for `database`.
std::map<std::string, std::string> serverEnv(std::string_view database);

// Removes the leading "YYYY/MM/DD HH:MM:SS " of every log line, for comparing standard error.
std::string stripLogTimes(std::string_view err);

}  // namespace sqlsift::testing
