#include "report/spool_copy.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "report/child.h"

namespace sqlsift {
namespace {

using reporttest::readFile;
using reporttest::runInChild;
using reporttest::TempDir;

std::string randomText(size_t size, unsigned seed) {
  std::mt19937 rng(seed);
  std::string s(size, '\0');
  for (char& c : s) c = static_cast<char>('a' + rng() % 26);
  return s;
}

// A source file of 9 MiB and 100 bytes of memory, copied in another order than the file's: the
// memory first, then the file's second part, then its first. Both parts span several blocks
// and start and end inside a page.
struct Layout {
  std::string source = randomText((size_t{9} << 20) + 3, 1);
  std::string memory = randomText(100, 2);
  size_t split = (size_t{5} << 20) + 1;  // where the source's first part ends

  std::vector<Stretch> stretches(int sourceFd) const {
    return {
        {-1, 0, memory, memory.size()},
        {sourceFd, off_t(split), {}, source.size() - split},
        {sourceFd, 0, {}, split},
    };
  }
  std::string copied() const { return memory + source.substr(split) + source.substr(0, split); }
};

int writeSource(const std::string& path, const std::string& bytes) {
  int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd >= 0 && ::write(fd, bytes.data(), bytes.size()) != ssize_t(bytes.size())) {
    ::close(fd);
    return -1;
  }
  return fd;
}

off_t allocatedBytes(int fd) {
  struct stat st {};
  return ::fstat(fd, &st) == 0 ? st.st_blocks * 512 : -1;
}

// Every stretch follows what the destination held, in order, and a callback is handed the
// same bytes, with the files read ahead on a thread and, on one CPU, without it. Giving the
// source's pages back leaves it holding only the pages at the parts' ends; otherwise it keeps
// them all.
TEST(SpoolCopy, WritesTheStretchesInOrderAndGivesThePagesBack) {
  TempDir dir;
  const Layout layout;
  for (bool oneCpu : {false, true}) {
    for (bool freeSources : {false, true}) {
      auto run = runInChild([&] {
        if (oneCpu) {
          cpu_set_t set;
          CPU_ZERO(&set);
          CPU_SET(sched_getcpu(), &set);
          if (::sched_setaffinity(0, sizeof set, &set) != 0) return;
        }
        const int source = writeSource(dir.path() + "/source", layout.source);
        const std::string path = dir.path() + "/copy";
        const int fd = writeSource(path, "head");
        if (source < 0 || fd < 0) return;
        std::string callback;
        auto read = readStretches(layout.stretches(source), [&](std::string_view block) {
          callback += block;
          return true;
        });
        auto copied = copyStretches(fd, layout.stretches(source), freeSources);
        const bool tail = ::write(fd, "tail", 4) == 4;
        ::close(fd);
        std::printf("%s|%d|%d|%lld", copied ? "copied" : copied.error().message.c_str(),
                    tail && readFile(path) == "head" + layout.copied() + "tail",
                    read && callback == layout.copied(),
                    static_cast<long long>(allocatedBytes(source)));
        std::fflush(stdout);
      });
      const std::string where =
          std::string(oneCpu ? "one CPU" : "all CPUs") + (freeSources ? ", freed" : "");
      ASSERT_EQ(run.status, 0) << where;
      const size_t bar = run.out.rfind('|');
      ASSERT_NE(bar, std::string::npos) << where << ": " << run.out;
      EXPECT_EQ(run.out.substr(0, bar), "copied|1|1") << where;
      const long long allocated = std::stoll(run.out.substr(bar + 1));
      if (freeSources) {
        EXPECT_LE(allocated, 64 << 10) << where;  // the few pages at the parts' ends
      } else {
        EXPECT_GE(allocated, static_cast<long long>(layout.source.size() & ~size_t{4095}))
            << where;
      }
    }
  }
}

// The spool lays its pieces one after another in each of its files and hands them out in
// turn: the pages between two pieces of a file go back too, once both are written, and what is
// left is about a page per file.
TEST(SpoolCopy, GivesBackThePagesBetweenAFilesPieces) {
  TempDir dir;
  const std::string bytes[] = {randomText(size_t{6} << 20, 3), randomText(size_t{6} << 20, 4)};
  int sources[2];
  for (int f = 0; f < 2; ++f) {
    sources[f] = writeSource(dir.path() + "/source" + std::to_string(f), bytes[f]);
    ASSERT_GE(sources[f], 0);
  }
  constexpr size_t kPiece = 150001;  // pieces that start and end inside a page
  std::vector<Stretch> stretches;
  std::string want;
  for (size_t at = 0; at < bytes[0].size(); at += kPiece) {
    for (int f = 0; f < 2; ++f) {
      const size_t length = std::min(kPiece, bytes[f].size() - at);
      stretches.push_back({sources[f], off_t(at), {}, length});
      want += bytes[f].substr(at, length);
    }
  }
  const std::string path = dir.path() + "/copy";
  const int fd = writeSource(path, "");
  ASSERT_GE(fd, 0);
  auto copied = copyStretches(fd, stretches, true);
  ::close(fd);
  ASSERT_TRUE(copied) << copied.error().message;
  EXPECT_TRUE(readFile(path) == want);
  for (int f = 0; f < 2; ++f) {
    EXPECT_LE(allocatedBytes(sources[f]), 16 << 10) << "source " << f;
    ::close(sources[f]);
  }
}

// A copy that fails on the way gives the system's reason, and the destination holds a prefix
// of the bytes, never a gap: a source shorter than its stretch, a destination past the file
// size limit.
TEST(SpoolCopy, ReportsTheFirstFailureAndLeavesAPrefix) {
  TempDir dir;
  const Layout layout;
  enum class Fault { kShortSource, kSizeLimit };
  struct Case {
    Fault fault;
    std::string want;
    size_t kept;  // bytes of the copy left in the destination
  } cases[] = {
      {Fault::kShortSource, "Input/output error", layout.memory.size()},
      {Fault::kSizeLimit, "File too large", size_t{3} << 20},
  };
  for (const Case& c : cases) {
    const std::string path = dir.path() + "/copy";
    auto run = runInChild([&] {
      const std::string shown = c.fault == Fault::kShortSource
                                    ? layout.source.substr(0, layout.split + 10)
                                    : layout.source;
      const int source = writeSource(dir.path() + "/source", shown);
      if (c.fault == Fault::kSizeLimit) {
        rlimit limit{c.kept, c.kept};
        ::setrlimit(RLIMIT_FSIZE, &limit);
        ::signal(SIGXFSZ, SIG_IGN);  // a write past the limit fails, as the spool has it
      }
      const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
      auto copied = copyStretches(fd, layout.stretches(source), false);
      std::printf("%s", copied ? "copied" : copied.error().message.c_str());
      std::fflush(stdout);
    });
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, c.want);
    EXPECT_TRUE(readFile(path) == layout.copied().substr(0, c.kept)) << c.want;
  }
}

}  // namespace
}  // namespace sqlsift
