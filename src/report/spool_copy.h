#pragma once

// The spool's ways out: its stretches, in order, handed to a callback block by block, or
// written in order to a descriptor.

#include <sys/types.h>

#include <cstddef>
#include <expected>
#include <functional>
#include <string_view>
#include <vector>

#include "error.h"

namespace sqlsift {

// A stretch of the spool's bytes: in a file, or in memory.
struct SpoolStretch {
  int source = -1;  // a file to read from; -1: the bytes are `memory`
  off_t sourceOffset = 0;
  std::string_view memory;  // a view into the caller's buffer, which outlives the copy
  size_t length = 0;
};

// Hands the stretches' bytes to write, in order, in blocks of up to 1 MiB; write returns false
// to stop. The error is a failure to read a file.
std::expected<void, Error> readStretches(const std::vector<SpoolStretch>& stretches,
                                         const std::function<bool(std::string_view)>& write);

// Writes the stretches to fd from its position, in order, on the calling thread: the files'
// parts inside the kernel where it can copy them, by hand elsewhere. The destination only ever
// grows at its end, so a copy that is killed or fails leaves the document cut short, never
// with a gap in it. With freeSources the files' pages are given back as they are copied (they
// are not read again), so that neither the page cache nor a file system shared with the
// destination holds the bytes twice; a write that finds no room is tried again while the pages
// it copied give some back. The error is the system's reason, of reading or of writing.
std::expected<void, Error> copyStretches(int fd, const std::vector<SpoolStretch>& stretches,
                                         bool freeSources);

}  // namespace sqlsift
