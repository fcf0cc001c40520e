#pragma once

// The spool's ways out: its stretches, in order, handed to a callback block by block, or
// written to a descriptor. Either way a second thread, where there is a CPU for it, reads the
// files' next blocks while the current one is written, so that a copy takes about as long as
// the writing alone. The bytes go out strictly in order: a copy cut short (a failed write, the
// process killed) leaves the destination holding a prefix of them, never a hole.

#include <sys/types.h>

#include <cstddef>
#include <expected>
#include <functional>
#include <string_view>
#include <vector>

#include "error.h"

namespace sqlsift {

// A stretch of bytes to copy: in a file, or in memory.
struct Stretch {
  int source = -1;  // a file to read from; -1: the bytes are `memory`
  off_t sourceOffset = 0;
  std::string_view memory;  // a view into the caller's buffer, which outlives the copy
  size_t length = 0;
};

// Hands the stretches' bytes to write, in order, in blocks of up to 1 MiB; write returns false
// to stop. The error is a failure to read a file.
std::expected<void, Error> readStretches(const std::vector<Stretch>& stretches,
                                         const std::function<bool(std::string_view)>& write);

// Writes the stretches to fd at its position, in order. With freeSources the files' whole pages
// are given back as soon as they are written (they are not read again), so that neither the
// page cache nor a file system shared with the destination holds the bytes twice. The error is
// the system's reason, of reading or of writing.
std::expected<void, Error> copyStretches(int fd, const std::vector<Stretch>& stretches,
                                         bool freeSources);

}  // namespace sqlsift
