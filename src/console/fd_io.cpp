#include "console/fd_io.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>

namespace sqlsift {
namespace {

// The reason for errno, or for `none` (set as errno) when the call moved no byte.
std::unexpected<Error> failure(ssize_t n, int none) {
  const int err = n == 0 ? none : errno;
  Error error{std::strerror(err)};
  errno = err;  // as it was, whatever building the text did to it
  return std::unexpected(std::move(error));
}

// The most one call writes. A larger write into a file lets the kernel back it with larger
// page-cache folios, and on a virtual machine those fresh folios can be far dearer to clear: a
// 900 MB JSON report of 3 MB findings, its spool written a finding at a time, spent 40 % of
// its run clearing them, and twice the system time it spends written 1 MiB at a time.
constexpr size_t kMaxWrite = size_t{1} << 20;

}  // namespace

std::expected<void, Error> writeAll(int fd, std::string_view data) {
  while (!data.empty()) {
    const ssize_t n = ::write(fd, data.data(), std::min(data.size(), kMaxWrite));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return failure(n, ENOSPC);
    data.remove_prefix(static_cast<size_t>(n));
  }
  return {};
}

std::expected<void, Error> writeAllAt(int fd, std::string_view data, off_t at) {
  while (!data.empty()) {
    const ssize_t n = ::pwrite(fd, data.data(), std::min(data.size(), kMaxWrite), at);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return failure(n, ENOSPC);
    data.remove_prefix(static_cast<size_t>(n));
    at += n;
  }
  return {};
}

std::expected<void, Error> readAllAt(int fd, char* out, size_t length, off_t at) {
  while (length > 0) {
    const ssize_t n = ::pread(fd, out, length, at);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return failure(n, EIO);
    out += n;
    length -= static_cast<size_t>(n);
    at += n;
  }
  return {};
}

}  // namespace sqlsift
