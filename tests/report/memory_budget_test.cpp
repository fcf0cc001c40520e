/*
 * Checks how the usable memory is worked out from cgroup and meminfo files, how a MemoryBudget
 * counts what is taken from it, and how a tmpfs is recognised. usableMemory is pointed through
 * MemoryFiles at a temporary directory tree, so its results do not depend on the machine. The
 * budget is tested first in one thread, step by step, and then with several threads reserving at
 * once.
 */
#include "report/memory_budget.h"

#include <gtest/gtest.h>
#include <linux/magic.h>
#include <sys/vfs.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "report/child.h"

namespace sqlsift {
namespace {

using reporttest::TempDir;

// Creates the parent directories first: an ofstream does not create them, and its failure to open
// would go unnoticed here.
void put(const std::filesystem::path& path, const std::string& text) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream(path) << text;
}

constexpr uint64_t kGiB = uint64_t{1} << 30;
// MemAvailable is 2097152 kB, exactly 2 GiB, the result wherever no cgroup limit is lower.
const std::string kMeminfo =
    "MemTotal:       24678060 kB\nMemFree:          500000 kB\nMemAvailable:    2097152 kB\n";

// The limit is the smallest along the cgroup's path and MemAvailable; "max", a level without
// the file and a path the process cannot see add nothing.
TEST(UsableMemory, SmallestOfTheCgroupsLimitsAndAvailableMemory) {
  struct Case {
    std::string name;
    std::string cgroup;  // /proc/self/cgroup
    std::vector<std::pair<std::string, std::string>> files;  // under the cgroup root
    std::optional<std::string> meminfo;
    std::optional<uint64_t> want;
  };
  // The smaller value wins: 268435456 bytes (256 MiB) is below the 2 GiB available, while
  // 8589934592 (8 GiB) is above it and changes nothing. The huge number in the v1 case without a
  // limit drops out in the same way.
  const std::vector<Case> cases = {
      {"v2, own limit", "0::/a/b\n", {{"a/b/memory.max", "268435456\n"}, {"a/memory.max", "max\n"}},
       kMeminfo, uint64_t{256} << 20},
      {"v2, parent's limit", "0::/a/b\n", {{"a/b/memory.max", "max\n"}, {"a/memory.max", "1048576\n"}},
       kMeminfo, uint64_t{1} << 20},
      {"v2, no limit", "0::/a\n", {{"a/memory.max", "max\n"}}, kMeminfo, 2 * kGiB},
      {"v2, limit above the available memory", "0::/a\n", {{"a/memory.max", "8589934592\n"}},
       kMeminfo, 2 * kGiB},
      {"v1, path not visible: the root's", "4:cpu,memory:/elsewhere\n0::/\n",
       {{"memory/memory.limit_in_bytes", "134217728\n"}}, kMeminfo, uint64_t{128} << 20},
      {"v1 without a limit", "4:memory:/x\n", {{"memory/x/memory.limit_in_bytes",
                                                "9223372036854771712\n"}},
       kMeminfo, 2 * kGiB},
      {"no cgroup files", "", {}, kMeminfo, 2 * kGiB},
      {"cgroup limit, no meminfo", "0::/\n", {{"memory.max", "1073741824\n"}}, std::nullopt, kGiB},
      {"nothing to read", "0::/\n", {}, std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const MemoryFiles files{dir.path() + "/proc", dir.path() + "/cgroup"};
    put(files.proc + "/self/cgroup", c.cgroup);
    // Made even for a case without files, so that the root exists and only the limit files are
    // absent.
    std::filesystem::create_directories(files.cgroupRoot);
    for (const auto& [path, text] : c.files) put(files.cgroupRoot + "/" + path, text);
    if (c.meminfo) put(files.proc + "/meminfo", *c.meminfo);
    EXPECT_EQ(usableMemory(files), c.want);
  }
}

TEST(MemoryBudget, ReservesWhatFitsAndCountsChargesAgainstIt) {
  // Traced: 60 fits, 41 more would make 101 and is refused, 40 fills the budget to 100. Releasing
  // 50 and charging 70 gives 120, and releasing that returns it to 0. A request for 101 is refused
  // even then.
  MemoryBudget budget(100);
  EXPECT_TRUE(budget.reserve(60));
  EXPECT_FALSE(budget.reserve(41));  // nothing taken
  EXPECT_TRUE(budget.reserve(40));
  EXPECT_FALSE(budget.reserve(1));
  budget.release(50);
  budget.charge(70);  // over the total: used in any case
  EXPECT_EQ(budget.used(), 120u);
  EXPECT_FALSE(budget.reserve(1));
  budget.release(120);
  EXPECT_EQ(budget.used(), 0u);
  EXPECT_FALSE(budget.reserve(101));
  // True for the first call only, so one budget leads to one warning.
  EXPECT_TRUE(budget.firstToWarn());
  EXPECT_FALSE(budget.firstToWarn());
}

// Threads that reserve side by side never take more than the total between them.
TEST(MemoryBudget, ThreadsNeverTakeMoreThanTheTotal) {
  MemoryBudget budget(1000);
  std::vector<std::thread> threads;
  // Counts the successful reservations apart from the budget's own figure, so the two can be
  // compared; atomic because all threads add to it.
  std::atomic<size_t> taken{0};
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 1000; ++i) {
        if (budget.reserve(3)) taken += 3;
      }
    });
  }
  for (std::thread& t : threads) t.join();
  // The threads ask for 4 * 1000 * 3 = 12000 in all. 333 reservations of 3 fit, making 999, and
  // the last 1 is too little for another.
  EXPECT_EQ(taken.load(), 999u);
  EXPECT_EQ(budget.used(), 999u);
}

TEST(OnMemoryFileSystem, TellsATmpfs) {
  struct statfs fs {};
  // Asks the system itself first, as the expectation below holds only where /dev/shm is a tmpfs.
  if (::statfs("/dev/shm", &fs) != 0 || fs.f_type != TMPFS_MAGIC) {
    GTEST_SKIP() << "/dev/shm is not a tmpfs here";
  }
  EXPECT_TRUE(onMemoryFileSystem("/dev/shm"));
  // A path that does not exist gives false, although the directory above it is on a tmpfs.
  EXPECT_FALSE(onMemoryFileSystem("/dev/shm/sqlsift-missing/x"));
}

}  // namespace
}  // namespace sqlsift
