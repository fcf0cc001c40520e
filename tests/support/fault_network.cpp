#include "support/fault_network.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "support/child_process.h"

namespace sqlsift::testing {
namespace {

using namespace std::chrono_literals;

constexpr std::string_view kPrefix = "sqlsift-nf-";

Finished command(const std::vector<std::string>& argv) { return runToEnd(argv, commandEnv(), 30s); }

std::string describe(const Finished& r) {
  std::string text = r.err.empty() ? r.out : r.err;
  while (!text.empty() && text.back() == '\n') text.pop_back();
  return text.empty() ? "exit status " + std::to_string(r.status) : text;
}

// The owner's PID in a name made by faultPrefix, or empty.
std::string ownerOf(std::string_view name) {
  if (!name.starts_with(kPrefix)) return {};
  name.remove_prefix(kPrefix.size());
  size_t digits = 0;
  while (digits < name.size() && name[digits] >= '0' && name[digits] <= '9') ++digits;
  return std::string(name.substr(0, digits));
}

std::string lockPath(std::string_view owner) {
  return "/tmp/" + std::string(kPrefix) + std::string(owner) + ".lock";
}

// Each test process holds a lock for as long as it lives; the system drops it when the process
// ends, however it ends. A PID alone would not do: it may be reused, or belong to another PID
// namespace. A lock file is only removed by whoever holds its lock, so the owner checks, once
// it holds the lock, that the file it locked is still the one under the name.
void holdOwnLock() {
  const std::string path = lockPath(std::to_string(::getpid()));
  for (int attempt = 0; attempt < 10; ++attempt) {
    int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) return;
    struct stat locked = {};
    struct stat named = {};
    if (::flock(fd, LOCK_EX) == 0 && ::fstat(fd, &locked) == 0 &&
        ::stat(path.c_str(), &named) == 0 && locked.st_ino == named.st_ino &&
        locked.st_dev == named.st_dev) {
      // Kept open until the process ends; on a normal end the file goes first.
      std::atexit([] { ::unlink(lockPath(std::to_string(::getpid())).c_str()); });
      return;
    }
    ::close(fd);
  }
}

// True when the process that made names for `owner` is gone: nobody holds its lock. With
// `removeLock` the lock file goes too, while it is held.
bool gone(const std::string& owner, bool removeLock = false) {
  if (owner.empty()) return false;
  const std::string path = lockPath(owner);
  int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
  if (fd < 0) return errno == ENOENT;
  bool free = ::flock(fd, LOCK_EX | LOCK_NB) == 0;
  if (free && removeLock) ::unlink(path.c_str());
  ::close(fd);
  return free;
}

// What crashed runs left behind: their namespaces (and the servers still running in them) and
// their files under /tmp.
void removeLeftovers() {
  Finished list = command({"ip", "netns", "list"});
  std::istringstream lines(list.out);
  std::string line;
  while (std::getline(lines, line)) {
    std::string name = line.substr(0, line.find(' '));
    if (!gone(ownerOf(name))) continue;
    Finished pids = command({"ip", "netns", "pids", name});
    std::istringstream ids(pids.out);
    for (pid_t pid; ids >> pid;) ::kill(pid, SIGKILL);
    command({"ip", "netns", "del", name});
  }
  std::error_code ec;
  std::vector<std::filesystem::path> stale;
  for (const auto& entry : std::filesystem::directory_iterator("/tmp", ec)) {
    std::string name = entry.path().filename().string();
    if (!name.ends_with(".lock") && gone(ownerOf(name))) stale.push_back(entry.path());
  }
  for (const auto& path : stale) std::filesystem::remove_all(path, ec);
  for (const auto& entry : std::filesystem::directory_iterator("/tmp", ec)) {
    std::string name = entry.path().filename().string();
    if (name.ends_with(".lock")) gone(ownerOf(name), /*removeLock=*/true);
  }
}

}  // namespace

std::vector<std::string> commandEnv() {
  const char* inherited = std::getenv("PATH");
  std::string path = inherited && *inherited ? inherited : "/usr/bin:/bin";
  // ip and nft live in the system directories, which a user's PATH may leave out.
  for (std::string dir : {"/usr/sbin", "/sbin"}) {
    if ((":" + path + ":").find(":" + dir + ":") == std::string::npos) path += ":" + dir;
  }
  return {"PATH=" + path};
}

std::string faultPrefix() { return std::string(kPrefix) + std::to_string(::getpid()) + "-"; }

std::expected<std::unique_ptr<FaultNetwork>, std::string> FaultNetwork::create() {
  static std::atomic<int> made{0};
  static const bool cleaned = (holdOwnLock(), removeLeftovers(), true);
  (void)cleaned;
  int n = made++;
  std::string name = faultPrefix() + std::to_string(n);
  std::string table = "sqlsift_nf_" + std::to_string(::getpid()) + "_" + std::to_string(n);
  if (Finished r = command({"ip", "netns", "add", name}); r.status != 0) {
    return std::unexpected("ip netns add failed: " + describe(r));
  }
  std::unique_ptr<FaultNetwork> net(new FaultNetwork(name, table));
  for (const std::vector<std::string>& step :
       {std::vector<std::string>{"ip", "-n", name, "link", "set", "lo", "mtu", "1500"},
        std::vector<std::string>{"ip", "-n", name, "link", "set", "lo", "gso_max_size", "1500"},
        std::vector<std::string>{"ip", "-n", name, "link", "set", "lo", "up"}}) {
    if (Finished r = command(step); r.status != 0) {
      return std::unexpected(step[3] + " " + step[4] + " " + step[5] + " failed: " + describe(r));
    }
  }
  if (auto error = net->nft("add table @T\n"
                            "add chain @T output { type filter hook output priority 0; }\n"
                            "add chain @T input { type filter hook input priority 0; }\n")) {
    return std::unexpected("nft failed: " + *error);
  }
  return net;
}

FaultNetwork::~FaultNetwork() {
  (void)nft("delete table @T\n");
  command({"ip", "netns", "del", name_});
}

std::vector<std::string> FaultNetwork::inside(const std::vector<std::string>& argv) const {
  std::vector<std::string> out = {"ip", "netns", "exec", name_};
  out.insert(out.end(), argv.begin(), argv.end());
  return out;
}

std::optional<std::string> FaultNetwork::nft(std::string_view commands) const {
  std::string script;
  for (size_t i = 0; i < commands.size(); ++i) {
    if (commands.substr(i, 2) == "@T") {
      script += "inet " + table_;
      ++i;
    } else {
      script += commands[i];
    }
  }
  std::string path = "/tmp/" + faultPrefix() + name_.substr(name_.rfind('-') + 1) + ".nft";
  {
    std::ofstream file(path);
    file << script;
  }
  Finished r = command(inside({"nft", "-f", path}));
  std::remove(path.c_str());
  if (r.status == 0) return std::nullopt;
  return describe(r);
}

std::optional<uint64_t> FaultNetwork::counterPackets(std::string_view counter) const {
  Finished r = command(inside({"nft", "list", "counter", "inet", table_, std::string(counter)}));
  size_t at = r.out.find("packets ");
  if (r.status != 0 || at == std::string::npos) return std::nullopt;
  return std::strtoull(r.out.c_str() + at + 8, nullptr, 10);
}

}  // namespace sqlsift::testing
