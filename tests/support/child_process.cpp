#include "support/child_process.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <thread>

namespace sqlsift::testing {
namespace {

// Reads by offset, so that reading while the child still writes moves nothing under it.
std::string readAll(std::FILE* f) {
  if (f == nullptr) return {};
  std::string data;
  char buf[65536];
  for (;;) {
    ssize_t n = ::pread(::fileno(f), buf, sizeof buf, static_cast<off_t>(data.size()));
    if (n <= 0) return data;
    data.append(buf, static_cast<size_t>(n));
  }
}

std::string readProc(pid_t pid, const char* name) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/" + name, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// argv[0] as a path: unchanged when it holds a slash, else found in the PATH that envp gives
// (execvpe would search the PATH of this process instead).
std::string programPath(const std::string& name, const std::vector<std::string>& envp) {
  if (name.find('/') != std::string::npos) return name;
  std::string path = "/usr/bin:/bin";
  for (const std::string& e : envp) {
    if (e.starts_with("PATH=")) path = e.substr(5);
  }
  size_t start = 0;
  for (;;) {
    size_t end = path.find(':', start);
    std::string dir = path.substr(start, end - start);
    std::string candidate = (dir.empty() ? "." : dir) + "/" + name;
    if (::access(candidate.c_str(), X_OK) == 0) return candidate;
    if (end == std::string::npos) return name;
    start = end + 1;
  }
}

}  // namespace

ChildProcess::ChildProcess(const std::vector<std::string>& argv,
                           const std::vector<std::string>& envp)
    : out_(std::tmpfile()), err_(std::tmpfile()) {
  // Everything the child needs is built before fork: in a process with other threads, the
  // child may not allocate.
  const std::string program = argv.empty() ? std::string() : programPath(argv[0], envp);
  std::vector<char*> args, env;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  for (const auto& e : envp) env.push_back(const_cast<char*>(e.c_str()));
  env.push_back(nullptr);
  int outFd = out_ ? ::fileno(out_) : -1;
  int errFd = err_ ? ::fileno(err_) : -1;
  // The child's writes go to the end whatever the shared file offset says; other children
  // (started later, from other threads) do not inherit the files.
  for (int fd : {outFd, errFd}) {
    if (fd < 0) continue;
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_APPEND);
    ::fcntl(fd, F_SETFD, FD_CLOEXEC);
  }
  pid_ = ::fork();
  if (pid_ == 0) {
    int in = ::open("/dev/null", O_RDONLY);
    ::dup2(in, 0);
    if (outFd >= 0) ::dup2(outFd, 1);
    if (errFd >= 0) ::dup2(errFd, 2);
    if (!program.empty()) ::execve(program.c_str(), args.data(), env.data());
    _exit(127);
  }
}

ChildProcess::~ChildProcess() {
  kill();
  if (out_) std::fclose(out_);
  if (err_) std::fclose(err_);
}

bool ChildProcess::wait(std::chrono::milliseconds limit) {
  if (reaped_ || pid_ < 0) return true;
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    int status = 0;
    if (::waitpid(pid_, &status, WNOHANG) == pid_) {
      reaped_ = true;
      status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      return true;
    }
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

void ChildProcess::kill() {
  if (reaped_ || pid_ < 0) return;
  ::kill(pid_, SIGKILL);
  int status = 0;
  ::waitpid(pid_, &status, 0);
  reaped_ = true;
  status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

std::string ChildProcess::out() const { return readAll(out_); }
std::string ChildProcess::err() const { return readAll(err_); }

Finished runToEnd(const std::vector<std::string>& argv, const std::vector<std::string>& envp,
                  std::chrono::milliseconds limit) {
  ChildProcess child(argv, envp);
  bool ended = child.wait(limit);
  child.kill();
  return {ended ? child.status() : -1, child.out(), child.err()};
}

std::optional<std::chrono::milliseconds> cpuTime(pid_t pid) {
  std::string stat = readProc(pid, "stat");
  // The command name in parentheses may hold blanks; the fields after it are plain numbers.
  size_t close = stat.rfind(')');
  if (close == std::string::npos) return std::nullopt;
  std::istringstream fields(stat.substr(close + 1));
  std::string field;
  unsigned long long utime = 0, stime = 0;
  // After the name: state (field 3) ... utime is field 14, stime field 15.
  for (int i = 3; i <= 15 && fields >> field; ++i) {
    if (i == 14) utime = std::stoull(field);
    if (i == 15) stime = std::stoull(field);
  }
  if (!fields) return std::nullopt;
  long ticks = ::sysconf(_SC_CLK_TCK);
  return std::chrono::milliseconds((utime + stime) * 1000 / static_cast<unsigned long long>(ticks));
}

std::string commandLine(pid_t pid) { return readProc(pid, "cmdline"); }

}  // namespace sqlsift::testing
