#pragma once

// Whole reads and writes of a descriptor, retried after EINTR and after a partial transfer.
// The error is the system's reason. A write that takes nothing is reported as ENOSPC (no room
// for the bytes), a read that finds the end early as EIO (the file is
// shorter than what was written into it). On failure errno holds the number the reason names.
// A write goes to the system at most 1 MiB a call.

#include <sys/types.h>

#include <cstddef>
#include <expected>
#include <string_view>

#include "error.h"

namespace sqlsift {

// Writes all of data at the descriptor's position.
std::expected<void, Error> writeAll(int fd, std::string_view data);

// Writes all of data at offset `at`, leaving the position as it is.
std::expected<void, Error> writeAllAt(int fd, std::string_view data, off_t at);

// Reads exactly `length` bytes at offset `at` into out.
std::expected<void, Error> readAllAt(int fd, char* out, size_t length, off_t at);

}  // namespace sqlsift
