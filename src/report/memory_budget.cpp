/*
 * Works out how many bytes the process may use and hands out shares of that figure to concurrent
 * callers. The cgroup limits and the machine's available memory are read from text files, and the
 * smallest number found wins; a source that cannot be read or parsed drops out. The process-wide
 * budget takes its total from that result once, and later reservations only move an atomic counter
 * against it.
 */
#include "report/memory_budget.h"

#include <linux/magic.h>
#include <sys/vfs.h>

#include <algorithm>
#include <charconv>
#include <fstream>
#include <sstream>
#include <string_view>

namespace sqlsift {
namespace {

std::optional<std::string> readText(const std::string& path) {
  std::ifstream in(path);
  if (!in) return std::nullopt;
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// A number at the start of text (after blanks); nullopt for "max" or anything else.
std::optional<uint64_t> leadingNumber(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  uint64_t value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // Trailing text such as a newline or " kB" is ignored, while a number too large for 64 bits
  // yields nullopt, as "max" does.
  if (ec != std::errc() || end == text.data()) return std::nullopt;
  return value;
}

// An empty value leaves least as it is, so an absent limit never counts as zero.
void keepSmaller(std::optional<uint64_t>& least, std::optional<uint64_t> value) {
  if (value && (!least || *value < *least)) least = value;
}

std::optional<uint64_t> limitIn(const std::string& path) {
  std::optional<std::string> text = readText(path);
  return text ? leadingNumber(*text) : std::nullopt;
}

// The smallest limit along the cgroup's path, from its own directory up to the root of the
// hierarchy; a path the process cannot see (another cgroup namespace) counts from the root.
std::optional<uint64_t> hierarchyLimit(const std::string& root, std::string path,
                                       const char* file) {
  std::optional<uint64_t> least;
  for (;;) {
    while (!path.empty() && path.back() == '/') path.pop_back();
    // For "/a/b" this tries root/a/b, root/a, then root itself; a level without the file adds no
    // limit.
    keepSmaller(least, limitIn(root + path + "/" + file));
    if (path.empty()) return least;
    path.erase(path.rfind('/') == std::string::npos ? 0 : path.rfind('/'));
  }
}

std::optional<uint64_t> cgroupLimit(const MemoryFiles& files) {
  std::optional<std::string> cgroups = readText(files.proc + "/self/cgroup");
  if (!cgroups) return std::nullopt;
  std::optional<uint64_t> least;
  std::istringstream lines(*cgroups);
  for (std::string line; std::getline(lines, line);) {
    // "ID:CONTROLLERS:PATH"; v2 has ID 0 and no controllers, v1 names "memory" among them.
    const size_t first = line.find(':');
    // Only the first two colons separate fields, so a path that contains colons stays whole:
    // "4:cpu,memory:/a:b" gives "cpu,memory" and "/a:b".
    const size_t second = first == std::string::npos ? first : line.find(':', first + 1);
    if (second == std::string::npos) continue;
    const std::string controllers = line.substr(first + 1, second - first - 1);
    const std::string path = line.substr(second + 1);
    if (controllers.empty()) {
      keepSmaller(least, hierarchyLimit(files.cgroupRoot, path, "memory.max"));
      continue;
    }
    std::istringstream names(controllers);
    for (std::string name; std::getline(names, name, ',');) {
      if (name == "memory") {
        keepSmaller(least,
                    hierarchyLimit(files.cgroupRoot + "/memory", path, "memory.limit_in_bytes"));
      }
    }
  }
  return least;
}

std::optional<uint64_t> availableMemory(const MemoryFiles& files) {
  std::optional<std::string> meminfo = readText(files.proc + "/meminfo");
  if (!meminfo) return std::nullopt;
  constexpr std::string_view kKey = "MemAvailable:";
  std::istringstream lines(*meminfo);
  for (std::string line; std::getline(lines, line);) {
    if (!line.starts_with(kKey)) continue;
    std::optional<uint64_t> kib = leadingNumber(std::string_view(line).substr(kKey.size()));
    // The file counts in KiB: 2048 becomes 2097152 bytes.
    if (kib) return *kib * 1024;
  }
  return std::nullopt;
}

}  // namespace

std::optional<uint64_t> usableMemory(const MemoryFiles& files) {
  std::optional<uint64_t> least = cgroupLimit(files);
  keepSmaller(least, availableMemory(files));
  return least;
}

bool onMemoryFileSystem(const std::string& dir) {
  struct statfs fs {};
  if (::statfs(dir.c_str(), &fs) != 0) return false;
  return fs.f_type == TMPFS_MAGIC || fs.f_type == RAMFS_MAGIC;
}

MemoryBudget& MemoryBudget::process() {
  // Later changes of the limits are not seen. Unknown memory gives a total of 0, which refuses
  // every reservation but one of zero bytes.
  static MemoryBudget budget(static_cast<size_t>(usableMemory().value_or(0) / kMemoryBudgetShare));
  return budget;
}

bool MemoryBudget::reserve(size_t bytes) {
  size_t used = used_.load();
  do {
    // Subtracting from total_ avoids the overflow that used + bytes could have, and the first test
    // keeps the subtraction from wrapping. With total 100 and used 70, 30 fits and 31 does not. A
    // failed exchange reloads used, so the test runs again on the current value.
    if (bytes > total_ || used > total_ - bytes) return false;
  } while (!used_.compare_exchange_weak(used, used + bytes));
  return true;
}

}  // namespace sqlsift
