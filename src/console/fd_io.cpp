#include "console/fd_io.h"

#include <unistd.h>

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

}  // namespace

std::expected<void, Error> writeAll(int fd, std::string_view data) {
  while (!data.empty()) {
    const ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return failure(n, ENOSPC);
    data.remove_prefix(static_cast<size_t>(n));
  }
  return {};
}

std::expected<void, Error> writeAllAt(int fd, std::string_view data, off_t at) {
  while (!data.empty()) {
    const ssize_t n = ::pwrite(fd, data.data(), data.size(), at);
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
