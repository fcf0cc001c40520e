#pragma once

// How much memory the JSON reports of a process may hold their findings in, so that a document
// that fits is written once, straight from memory, and only a larger one goes through the
// spool's files. The budget is a share of the memory the process may really use: the limit of
// its memory cgroup (and of the cgroups above it), or, when smaller or when there is none, the
// memory the machine has available. Every report of the process draws on the one budget, however
// many scans run side by side.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

namespace sqlsift {

// The share of the usable memory the budget takes.
inline constexpr uint64_t kMemoryBudgetShare = 8;  // one eighth

// Where the files that tell the memory are; the defaults are the system's.
struct MemoryFiles {
  std::string proc = "/proc";
  std::string cgroupRoot = "/sys/fs/cgroup";
};

// The memory the process may use, in bytes: the smallest limit of its cgroup (v2 memory.max at
// each level of its path, or v1 memory.limit_in_bytes) and MemAvailable; nullopt when none can
// be read.
std::optional<uint64_t> usableMemory(const MemoryFiles& files = {});

// Whether dir is on a file system whose files are held in memory (tmpfs, ramfs); false when it
// cannot be told.
bool onMemoryFileSystem(const std::string& dir);

class MemoryBudget {
 public:
  explicit MemoryBudget(size_t total) : total_(total) {}
  MemoryBudget(const MemoryBudget&) = delete;
  MemoryBudget& operator=(const MemoryBudget&) = delete;

  // The process's budget: kMemoryBudgetShare of usableMemory(), read on first use (nothing
  // when the memory cannot be told).
  static MemoryBudget& process();

  // Takes bytes from the budget when they fit in what is left; false, taking nothing, when not.
  bool reserve(size_t bytes);
  // Takes bytes whether or not they fit: memory that is used in any case, counted so that the
  // others keep within what is left.
  void charge(size_t bytes) { used_ += bytes; }
  // Gives back bytes reserved or charged.
  void release(size_t bytes) { used_ -= bytes; }

  size_t total() const { return total_; }
  size_t used() const { return used_; }

  // True for the first caller only: a warning about the budget is said once for all the reports
  // that share it.
  bool firstToWarn() { return !warned_.exchange(true); }

 private:
  const size_t total_;
  std::atomic<size_t> used_{0};
  std::atomic<bool> warned_{false};
};

}  // namespace sqlsift
