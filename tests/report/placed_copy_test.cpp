#include "report/placed_copy.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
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

// A source file of 9 MiB and 100 bytes of memory, placed in the destination in another order
// than they are given: the memory first, then the file's second part, then its first. The
// file's parts are longer than a thread's share, so both threads copy from each.
struct Layout {
  std::string source = randomText((size_t{9} << 20) + 3, 1);
  std::string memory = randomText(100, 2);
  size_t split = (size_t{5} << 20) + 1;  // where the source's first part ends

  std::vector<PlacedStretch> stretches(int sourceFd, off_t base) const {
    const size_t second = source.size() - split;
    return {
        {sourceFd, 0, {}, split, base + off_t(memory.size() + second)},
        {-1, 0, memory, memory.size(), base},
        {sourceFd, off_t(split), {}, second, base + off_t(memory.size())},
    };
  }
  std::string placed() const { return memory + source.substr(split) + source.substr(0, split); }
};

int writeSource(const std::string& path, const std::string& bytes) {
  int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd >= 0 && ::write(fd, bytes.data(), bytes.size()) != ssize_t(bytes.size())) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// Each stretch lands at its place, with or without giving the source's pages back; the bytes
// before the first place are left alone.
TEST(PlacedCopy, PutsEveryStretchAtItsPlace) {
  TempDir dir;
  const Layout layout;
  const int source = writeSource(dir.path() + "/source", layout.source);
  ASSERT_GE(source, 0);
  for (bool freeSources : {false, true}) {
    const std::string path = dir.path() + "/copy";
    const int fd = writeSource(path, "head");
    ASSERT_GE(fd, 0);
    auto copied = copyPlaced(fd, layout.stretches(source, 4), 2, freeSources);
    ::close(fd);
    ASSERT_TRUE(copied) << copied.error().message;
    EXPECT_TRUE(readFile(path) == "head" + layout.placed()) << "freeSources " << freeSources;
  }
  ::close(source);
}

// The first failure is the result, as the system's reason: a destination that takes no
// placed writes, a source shorter than its stretch, a destination past the file size limit.
TEST(PlacedCopy, ReportsTheFirstFailure) {
  TempDir dir;
  const Layout layout;
  enum class Fault { kPipe, kShortSource, kSizeLimit };
  struct Case {
    Fault fault;
    std::string want;
  } cases[] = {
      {Fault::kPipe, "Illegal seek"},
      {Fault::kShortSource, "Input/output error"},
      {Fault::kSizeLimit, "File too large"},
  };
  for (const Case& c : cases) {
    auto run = runInChild([&] {
      const std::string shown = c.fault == Fault::kShortSource
                                    ? layout.source.substr(0, layout.split + 10)
                                    : layout.source;
      const int source = writeSource(dir.path() + "/source", shown);
      int fd = -1;
      if (c.fault == Fault::kPipe) {
        int ends[2];
        if (::pipe(ends) != 0) return;
        fd = ends[1];  // the read end stays open: the pipe takes writes, not placed ones
      } else {
        if (c.fault == Fault::kSizeLimit) {
          rlimit limit{size_t{3} << 20, size_t{3} << 20};
          ::setrlimit(RLIMIT_FSIZE, &limit);
          ::signal(SIGXFSZ, SIG_IGN);  // a write past the limit fails, as the spool has it
        }
        fd = ::open((dir.path() + "/copy").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC,
                    0600);
      }
      auto copied = copyPlaced(fd, layout.stretches(source, 0), 2, false);
      std::printf("%s", copied ? "copied" : copied.error().message.c_str());
      std::fflush(stdout);
    });
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, c.want);
  }
}

}  // namespace
}  // namespace sqlsift
