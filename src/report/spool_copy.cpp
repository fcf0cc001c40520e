#include "report/spool_copy.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>

#include "console/fd_io.h"

namespace sqlsift {
namespace {

constexpr size_t kBlock = size_t{1} << 20;
constexpr off_t kPage = 4096;

// Gives back the whole pages of a stretch's file from freedTo up to `end`, and moves freedTo
// on. A file system that cannot do it keeps them until the file is closed.
void freePages(int fd, off_t& freedTo, off_t end) {
  const off_t to = end / kPage * kPage;
  if (to <= freedTo) return;
  ::fallocate(fd, FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE, freedTo, to - freedTo);
  freedTo = to;
}

// Copies `length` bytes of a file at `at` to fd's position: inside the kernel while it can
// (inKernel turns false when it cannot copy between these two files), by hand from there on.
std::expected<void, Error> copyPart(int fd, int source, off_t at, size_t length, bool& inKernel,
                                    std::string& block) {
  size_t done = 0;
  if (inKernel) {
    std::expected<size_t, Error> copied = copyInKernel(source, at, fd, length);
    if (!copied) return std::unexpected(copied.error());
    done = *copied;
    inKernel = done == length;
  }
  block.resize(std::min(kBlock, std::max(block.size(), length - done)));
  while (done < length) {
    const size_t want = std::min(block.size(), length - done);
    if (auto r = readAllAt(source, block.data(), want, at + off_t(done)); !r) return r;
    if (auto w = writeAll(fd, std::string_view(block.data(), want)); !w) return w;
    done += want;
  }
  return {};
}

// A file's stretch, block by block, each block's pages given back (with freeSources) once it is
// in the destination. When a block finds no room, what of it got through is given back and the
// rest tried again, for as long as that frees something.
std::expected<void, Error> copyFileStretch(int fd, const SpoolStretch& s, bool freeSources,
                                           bool& inKernel, std::string& block) {
  // The stretch's first page may hold the end of the one before it, copied already or cut
  // off: its whole pages start at the first page boundary within it.
  off_t freedTo = (s.sourceOffset + kPage - 1) / kPage * kPage;
  for (size_t done = 0; done < s.length;) {
    const size_t want = std::min(kBlock, s.length - done);
    const off_t before = freeSources ? ::lseek(fd, 0, SEEK_CUR) : -1;
    std::expected<void, Error> copied =
        copyPart(fd, s.source, s.sourceOffset + off_t(done), want, inKernel, block);
    const int err = errno;
    size_t through = want;
    if (!copied) {
      const off_t after = before < 0 ? -1 : ::lseek(fd, 0, SEEK_CUR);
      through = after > before ? std::min(want, static_cast<size_t>(after - before)) : 0;
    }
    done += through;
    if (freeSources) freePages(s.source, freedTo, s.sourceOffset + off_t(done));
    if (!copied && !(err == ENOSPC && freeSources && through > 0)) {
      errno = err;
      return copied;
    }
  }
  return {};
}

}  // namespace

std::expected<void, Error> readStretches(const std::vector<SpoolStretch>& stretches,
                                         const std::function<bool(std::string_view)>& write) {
  std::string block;  // a block of a file on its way to write
  for (const SpoolStretch& s : stretches) {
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

std::expected<void, Error> copyStretches(int fd, const std::vector<SpoolStretch>& stretches,
                                         bool freeSources) {
  bool inKernel = true;
  std::string block;  // a block of a file on its way by hand
  for (const SpoolStretch& s : stretches) {
    if (s.source >= 0) {
      if (auto c = copyFileStretch(fd, s, freeSources, inKernel, block); !c) return c;
      continue;
    }
    for (size_t i = 0; i < s.length; i += kBlock) {
      if (auto w = writeAll(fd, s.memory.substr(i, kBlock)); !w) return w;
    }
  }
  return {};
}

}  // namespace sqlsift
