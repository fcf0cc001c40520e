#include "report/spool_copy.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>

#include "console/fd_io.h"

namespace sqlsift {
namespace {

constexpr size_t kBlock = size_t{1} << 20;

// Threads that copy the parts into a regular file: one reads while the other writes. Writes
// into one file take turns on its lock, and a thread that waits for the lock spins, so more
// threads burn CPU time without copying faster.
constexpr size_t kCopiers = 2;

std::unexpected<Error> systemFailure() { return std::unexpected(Error{std::strerror(errno)}); }

// Into a regular file: every part written at its place after the position, and the position
// moved past them.
std::expected<void, Error> copyPlacedAfterPosition(int fd, std::vector<PlacedStretch>& stretches,
                                                   bool freeSources) {
  const off_t start = ::lseek(fd, 0, SEEK_CUR);
  if (start < 0) return systemFailure();
  off_t at = start;
  for (PlacedStretch& s : stretches) {
    s.at = at;
    at += static_cast<off_t>(s.length);
  }
  if (auto copied = copyPlaced(fd, stretches, kCopiers, freeSources); !copied) return copied;
  // What is written after the spool's bytes follows them.
  if (::lseek(fd, at, SEEK_SET) < 0) return systemFailure();
  return {};
}

// Elsewhere: in order, the files' parts inside the kernel until it says it cannot copy
// between these two files, by hand from there on.
std::expected<void, Error> copyInOrder(int fd, const std::vector<PlacedStretch>& stretches) {
  bool inKernel = true;
  std::string block;  // a block of a file on its way by hand
  for (const PlacedStretch& s : stretches) {
    if (s.source < 0) {
      for (size_t i = 0; i < s.length; i += kBlock) {
        if (auto w = writeAll(fd, s.memory.substr(i, kBlock)); !w) return w;
      }
      continue;
    }
    size_t done = 0;
    if (inKernel) {
      std::expected<size_t, Error> copied = copyInKernel(s.source, s.sourceOffset, fd, s.length);
      if (!copied) return std::unexpected(copied.error());
      done = *copied;
      inKernel = done == s.length;
    }
    block.resize(std::min(kBlock, std::max(block.size(), s.length - done)));
    while (done < s.length) {
      const size_t want = std::min(block.size(), s.length - done);
      if (auto r = readAllAt(s.source, block.data(), want, s.sourceOffset + off_t(done)); !r) {
        return r;
      }
      if (auto w = writeAll(fd, std::string_view(block.data(), want)); !w) return w;
      done += want;
    }
  }
  return {};
}

}  // namespace

std::expected<void, Error> readStretches(const std::vector<PlacedStretch>& stretches,
                                         const std::function<bool(std::string_view)>& write) {
  std::string block;  // a block of a file on its way to write
  for (const PlacedStretch& s : stretches) {
    for (size_t done = 0; done < s.length;) {
      const size_t want = std::min(kBlock, s.length - done);
      std::string_view bytes;
      if (s.source < 0) {
        bytes = s.memory.substr(done, want);
      } else {
        block.resize(std::max(block.size(), want));
        auto read = readAllAt(s.source, block.data(), want, s.sourceOffset + off_t(done));
        if (!read) return read;
        bytes = std::string_view(block.data(), want);
      }
      if (!write(bytes)) return {};
      done += want;
    }
  }
  return {};
}

std::expected<void, Error> copyStretches(int fd, std::vector<PlacedStretch> stretches,
                                         bool freeSources) {
  const bool anyFile = std::any_of(stretches.begin(), stretches.end(),
                                   [](const PlacedStretch& s) { return s.source >= 0; });
  if (anyFile && takesPlacedWrites(fd)) {
    return copyPlacedAfterPosition(fd, stretches, freeSources);
  }
  return copyInOrder(fd, stretches);
}

}  // namespace sqlsift
