#include "console/fd_io.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "report/child.h"

namespace sqlsift {
namespace {

using reporttest::TempDir;

// Each call moves all of its bytes or gives the system's reason, with errno the number it
// names; a read past the end is EIO.
TEST(FdIo, WholeTransfersOrTheSystemsReason) {
  TempDir dir;
  const std::string path = dir.path() + "/f";
  const int file = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  ASSERT_GE(file, 0);
  ASSERT_TRUE(writeAll(file, "0123456789"));
  ASSERT_TRUE(writeAllAt(file, "ab", 2));
  char back[4] = {};
  ASSERT_TRUE(readAllAt(file, back, 4, 1));
  EXPECT_EQ(std::string(back, 4), "1ab4");

  int ends[2];
  ASSERT_EQ(::pipe2(ends, O_CLOEXEC), 0);
  const int full = ::open("/dev/full", O_WRONLY | O_CLOEXEC);
  ASSERT_GE(full, 0);
  struct Case {
    const char* name;
    std::expected<void, Error> result;
    std::string want;
  } cases[] = {
      {"write into /dev/full", writeAll(full, "x"), "No space left on device"},
      {"placed write into a pipe", writeAllAt(ends[1], "x", 0), "Illegal seek"},
      {"read past the end", readAllAt(file, back, 4, 8), "Input/output error"},
  };
  for (Case& c : cases) {
    ASSERT_FALSE(c.result) << c.name;
    EXPECT_EQ(c.result.error().message, c.want) << c.name;
  }
  errno = 0;
  (void)writeAll(full, "x");
  EXPECT_EQ(errno, ENOSPC);
  ::close(full);
  ::close(ends[0]);
  ::close(ends[1]);
  ::close(file);
}

}  // namespace
}  // namespace sqlsift
