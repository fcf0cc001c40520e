/*
 * Runs a function in a forked child and returns its output and exit status, next to helpers for
 * temporary directories and reading files. Both processes share two temporary files: the child
 * writes them through its standard descriptors, the parent reads them after waitpid.
 */
#include "report/child.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace sqlsift::reporttest {
namespace {

// The child's writes moved the file offset both processes share, so reading has to start with a
// rewind.
std::string readAll(std::FILE* f) {
  std::string data;
  std::rewind(f);
  char buf[65536];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) data.append(buf, n);
  return data;
}

}  // namespace

ChildRun runInChild(const std::function<void()>& body) {
  ChildRun run;
  // Files rather than pipes: the child may write more than a pipe holds before it exits.
  std::FILE* out = std::tmpfile();
  std::FILE* err = std::tmpfile();
  if (out == nullptr || err == nullptr) {
    ADD_FAILURE() << "tmpfile failed";
    return run;
  }
  // Text still buffered here would be copied into the child and could come out twice.
  std::fflush(nullptr);
  pid_t pid = ::fork();
  if (pid < 0) {
    ADD_FAILURE() << "fork failed";
    return run;
  }
  if (pid == 0) {
    ::dup2(::fileno(out), STDOUT_FILENO);
    ::dup2(::fileno(err), STDERR_FILENO);
    body();
    // Skips exit handlers and stdio flushing, so body has to flush what it buffered.
    std::_Exit(0);
  }
  int wstatus = 0;
  ::waitpid(pid, &wstatus, 0);
  // A child that exits with 3 gives 3; one killed by SIGKILL (9) gives 128 + 9 = 137.
  run.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : 128 + WTERMSIG(wstatus);
  run.out = readAll(out);
  run.err = readAll(err);
  std::fclose(out);
  std::fclose(err);
  return run;
}

TempDir::TempDir() {
  std::string tmpl = (std::filesystem::temp_directory_path() / "sqlsift-report.XXXXXX").string();
  if (::mkdtemp(tmpl.data()) == nullptr) ADD_FAILURE() << "mkdtemp failed";
  path_ = tmpl;
}

TempDir::~TempDir() {
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

// A file that can't be opened reads as an empty string.
std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream data;
  data << in.rdbuf();
  return data.str();
}

}  // namespace sqlsift::reporttest
