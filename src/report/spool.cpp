#include "report/spool.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace sqlsift {
namespace {

constexpr size_t kBlock = size_t{1} << 20;

std::string systemReason(int err) { return std::strerror(err); }

std::string defaultTempDir() {
  const char* dir = std::getenv("TMPDIR");
  return dir != nullptr && *dir != '\0' ? dir : "/tmp";
}

// An unnamed file in dir, mode 0600, or -1 with errno set.
int openUnnamedFile(const std::string& dir) {
  int fd = ::open(dir.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  if (fd >= 0 || (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL)) return fd;
  // A file system without O_TMPFILE: a file of our own, unlinked the moment it exists.
  std::string path = dir + "/sqlsift-spool-XXXXXX";
  fd = ::mkostemp(path.data(), O_CLOEXEC);
  if (fd >= 0) ::unlink(path.c_str());
  return fd;
}

bool writeAllAt(int fd, std::string_view data, off_t offset, int& err) {
  while (!data.empty()) {
    ssize_t n = ::pwrite(fd, data.data(), data.size(), offset);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      err = n < 0 ? errno : ENOSPC;
      return false;
    }
    data.remove_prefix(static_cast<size_t>(n));
    offset += n;
  }
  return true;
}

bool writeAll(int fd, std::string_view data, int& err) {
  while (!data.empty()) {
    ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      err = n < 0 ? errno : EIO;
      return false;
    }
    data.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

}  // namespace

Spool::Spool(size_t memoryBudget, std::string tempDir)
    : budget_(memoryBudget), tempDir_(tempDir.empty() ? defaultTempDir() : std::move(tempDir)) {}

Spool::~Spool() {
  if (fd_ >= 0) ::close(fd_);
}

std::optional<std::string> Spool::append(std::string_view bytes) {
  memory_.append(bytes);
  if (fileFailed_ || memory_.size() < budget_) return std::nullopt;
  return flush();
}

std::optional<std::string> Spool::flush() {
  if (fd_ < 0) {
    // Past a file size limit, a write must fail with EFBIG instead of ending the process.
    std::signal(SIGXFSZ, SIG_IGN);
    fd_ = openUnnamedFile(tempDir_);
    if (fd_ < 0) {
      fileFailed_ = true;
      return systemReason(errno);
    }
  }
  int err = 0;
  if (!writeAllAt(fd_, memory_, static_cast<off_t>(fileSize_), err)) {
    // What did reach the file past fileSize_ is never read; the bytes stay in memory.
    fileFailed_ = true;
    return systemReason(err);
  }
  fileSize_ += memory_.size();
  memory_.clear();
  if (memory_.capacity() > 2 * budget_) memory_.shrink_to_fit();
  return std::nullopt;
}

void Spool::truncate(size_t size) {
  if (size >= fileSize_) {
    memory_.resize(std::min(memory_.size(), size - fileSize_));
    return;
  }
  // Later writes go to the file from the new end on.
  fileSize_ = size;
  memory_.clear();
}

std::expected<void, Error> Spool::read(size_t from,
                                       const std::function<bool(std::string_view)>& write) const {
  if (from < fileSize_) {
    std::vector<char> block(std::min(kBlock, fileSize_ - from));
    size_t at = from;
    while (at < fileSize_) {
      const size_t want = std::min(block.size(), fileSize_ - at);
      ssize_t n = ::pread(fd_, block.data(), want, static_cast<off_t>(at));
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return std::unexpected(Error{systemReason(n < 0 ? errno : EIO)});
      at += static_cast<size_t>(n);
      if (!write(std::string_view(block.data(), static_cast<size_t>(n)))) return {};
    }
    from = fileSize_;
  }
  const std::string_view rest = std::string_view(memory_).substr(from - fileSize_);
  for (size_t i = 0; i < rest.size(); i += kBlock) {
    if (!write(rest.substr(i, kBlock))) return {};
  }
  return {};
}

std::expected<void, Error> Spool::copyTo(int fd, size_t from) const {
  int err = 0;
  if (from < fileSize_) {
    off_t in = static_cast<off_t>(from);
    size_t left = fileSize_ - from;
    bool inKernel = true;
    while (left > 0 && inKernel) {
      ssize_t n = ::copy_file_range(fd_, &in, fd, nullptr, left, 0);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && (errno == EXDEV || errno == EINVAL || errno == ENOSYS || errno == EOPNOTSUPP ||
                    errno == EBADF)) {
        inKernel = false;  // not between these two files: copied by hand below
        break;
      }
      if (n < 0) return std::unexpected(Error{systemReason(errno)});
      if (n == 0) return std::unexpected(Error{systemReason(EIO)});
      left -= static_cast<size_t>(n);
    }
    from = static_cast<size_t>(in);
    if (left > 0) {
      bool failed = false;
      auto copied = read(from, [&](std::string_view block) {
        failed = !writeAll(fd, block, err);
        return !failed;
      });
      if (!copied) return copied;
      if (failed) return std::unexpected(Error{systemReason(err)});
      return {};
    }
  }
  const std::string_view rest = std::string_view(memory_).substr(from - fileSize_);
  if (!writeAll(fd, rest, err)) return std::unexpected(Error{systemReason(err)});
  return {};
}

}  // namespace sqlsift
