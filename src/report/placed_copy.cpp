#include "report/placed_copy.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>

#include "console/fd_io.h"

namespace sqlsift {
namespace {

constexpr size_t kBlock = size_t{1} << 20;

// A thread takes this much of a stretch at a time, so that a few long stretches still keep
// every thread busy.
constexpr size_t kShare = 4 * kBlock;

// Gives back the whole pages of [begin, end) of a file; the pages at either end may hold bytes
// of a neighbouring stretch, and are kept. A file system that cannot do it keeps them until the
// file is closed.
void freePages(int fd, off_t begin, off_t end) {
  constexpr off_t kPage = 4096;
  const off_t from = (begin + kPage - 1) / kPage * kPage;
  const off_t to = end / kPage * kPage;
  if (to > from) ::fallocate(fd, FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE, from, to - from);
}

}  // namespace

bool takesPlacedWrites(int fd) {
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return false;
  const int flags = ::fcntl(fd, F_GETFL);
  return flags >= 0 && (flags & O_APPEND) == 0;
}

std::expected<void, Error> copyPlaced(int fd, const std::vector<PlacedStretch>& stretches,
                                      size_t threads, bool freeSources) {
  std::vector<PlacedStretch> shares;
  for (const PlacedStretch& s : stretches) {
    for (size_t done = 0; done < s.length; done += kShare) {
      PlacedStretch share = s;
      share.length = std::min(kShare, s.length - done);
      share.sourceOffset += static_cast<off_t>(done);
      if (s.source < 0) share.memory = s.memory.substr(done, share.length);
      share.at += static_cast<off_t>(done);
      shares.push_back(share);
    }
  }

  std::atomic<size_t> next{0};
  std::atomic<bool> failed{false};
  std::mutex failureMutex;
  std::expected<void, Error> result;  // the first failure, under failureMutex
  auto keep = [&](const std::expected<void, Error>& step) {
    if (step) return true;
    std::lock_guard lock(failureMutex);
    if (result) result = step;
    failed = true;
    return false;
  };
  auto work = [&] {
    std::string block;  // this thread's copy of one block of a file, between read and write
    for (size_t i; !failed && (i = next++) < shares.size();) {
      const PlacedStretch& s = shares[i];
      if (s.source < 0) {
        keep(writeAllAt(fd, s.memory, s.at));
        continue;
      }
      block.resize(std::min(kBlock, s.length));
      for (size_t done = 0; done < s.length && !failed;) {
        const size_t want = std::min(block.size(), s.length - done);
        if (!keep(readAllAt(s.source, block.data(), want,
                            s.sourceOffset + static_cast<off_t>(done))) ||
            !keep(writeAllAt(fd, std::string_view(block.data(), want),
                             s.at + static_cast<off_t>(done)))) {
          break;
        }
        done += want;
      }
      if (freeSources && !failed) {
        freePages(s.source, s.sourceOffset, s.sourceOffset + static_cast<off_t>(s.length));
      }
    }
  };
  std::vector<std::thread> helpers;
  const size_t count = std::clamp<size_t>(std::min(threads, shares.size()), 1, 64);
  for (size_t t = 1; t < count; ++t) {
    try {
      helpers.emplace_back(work);
    } catch (const std::system_error&) {
      break;  // no thread to be had: fewer copy
    }
  }
  work();
  for (std::thread& t : helpers) t.join();
  return result;
}

}  // namespace sqlsift
