#pragma once

// A child process that a test watches while it runs: its PID for /proc, its standard output
// and error kept in files (so it never blocks on a full pipe), and a bounded wait.

#include <sys/types.h>

#include <chrono>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

namespace sqlsift::testing {

class ChildProcess {
 public:
  // Starts argv (argv[0] a path, or a name looked up in the PATH of envp) with exactly envp and
  // no standard input. A failed start shows as exit status 127.
  ChildProcess(const std::vector<std::string>& argv, const std::vector<std::string>& envp);
  // Kills the child (by its PID) if it is still running, and reaps it.
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  pid_t pid() const { return pid_; }
  // Waits at most `limit` for the child to end; false when it is still running then.
  bool wait(std::chrono::milliseconds limit);
  void kill();
  // After the end: the exit status, or 128 + signal number.
  int status() const { return status_; }
  std::string out() const;
  std::string err() const;

 private:
  pid_t pid_ = -1;
  bool reaped_ = false;
  int status_ = -1;
  std::FILE* out_ = nullptr;
  std::FILE* err_ = nullptr;
};

struct Finished {
  int status = -1;  // exit status, or 128 + signal number; -1 when killed at the limit
  std::string out;
  std::string err;
};

// Runs argv with exactly envp to its end, at most `limit` (then kills it).
Finished runToEnd(const std::vector<std::string>& argv, const std::vector<std::string>& envp,
                  std::chrono::milliseconds limit);

// The CPU time (user and system) a running process has used so far, from /proc/PID/stat.
std::optional<std::chrono::milliseconds> cpuTime(pid_t pid);

// /proc/PID/cmdline: the arguments as the process list shows them, each ended by a zero byte.
std::string commandLine(pid_t pid);

}  // namespace sqlsift::testing
