#pragma once

// Copies stretches of files and of memory, each to its own place in one regular file, with a
// few threads. Buffered writes into one file take turns on the file's lock, so one thread alone
// spends its time reading a stretch, then writing it; with two, one reads the next stretch while
// the other writes, and the copy takes about as long as the writing alone.

#include <sys/types.h>

#include <cstddef>
#include <expected>
#include <string_view>
#include <vector>

#include "error.h"

namespace sqlsift {

// A stretch of bytes to copy: in a file, or in memory.
struct PlacedStretch {
  int source = -1;  // a file to read from; -1: the bytes are `memory`
  off_t sourceOffset = 0;
  std::string_view memory;  // a view into the caller's buffer, which outlives the copy
  size_t length = 0;
  off_t at = 0;  // where the bytes go in the destination
};

// Whether fd takes writes at a given place: a regular file, not opened for appending.
bool takesPlacedWrites(int fd);

// Writes every stretch at its place in fd. The error is the system's reason, of reading or of
// writing, of the first failure; the other threads stop at their next block. With
// freeSources, the whole pages of a source file's stretch are given back once they are copied
// (the file is not read again), so that the page cache does not hold everything twice.
std::expected<void, Error> copyPlaced(int fd, const std::vector<PlacedStretch>& stretches,
                                      size_t threads, bool freeSources);

}  // namespace sqlsift
