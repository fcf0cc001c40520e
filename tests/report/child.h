#pragma once

// Runs report code in a forked child with standard output and standard error sent to files,
// so tests see the exact bytes written and can exercise the fatal path, which ends the process.

#include <functional>
#include <string>

namespace sqlsift::reporttest {

struct ChildRun {
  std::string out;
  std::string err;
  int status = -1;  // exit status, or 128 + signal number
};

// Calls body in a child process that exits with status 0 when body returns.
ChildRun runInChild(const std::function<void()>& body);

// A fresh directory, removed with everything in it at the end of the scope.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

std::string readFile(const std::string& path);

}  // namespace sqlsift::reporttest
