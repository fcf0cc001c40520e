#include "report/spool.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <utility>
#include <vector>

namespace sqlsift {
namespace {

constexpr size_t kBlock = size_t{1} << 20;

// How far the writer may fall behind, in buffers, before append waits for it.
constexpr size_t kQueuedBuffers = 2;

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
  if (writer_.joinable()) {
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    changed_.notify_all();
    writer_.join();
  }
  if (fd_ >= 0) ::close(fd_);
}

std::optional<std::string> Spool::takeFailure() {
  settle();
  return reportFailure();
}

std::optional<std::string> Spool::reportFailure() {
  if (failureReported_) return std::nullopt;
  {
    std::lock_guard lock(mutex_);
    if (!writeFailure_) return std::nullopt;
  }
  failureReported_ = true;
  settle();
  takeBackQueue();
  std::lock_guard lock(mutex_);
  return *writeFailure_;
}

std::optional<std::string> Spool::append(std::string&& bytes) {
  std::optional<std::string> late = reportFailure();
  size_ += bytes.size();
  if (failureReported_) {
    memory_ += bytes;
    return late;
  }
  if (bytes.size() >= budget_) {
    // A large piece goes to the writer as it is, after what waits in memory.
    std::optional<std::string> failure;
    if (!memory_.empty()) failure = enqueue(std::exchange(memory_, std::string()));
    if (!failure) return enqueue(std::move(bytes));
    memory_ += bytes;
    return failure;
  }
  if (memory_.empty()) {
    memory_ = std::move(bytes);  // taken over rather than copied
  } else {
    memory_ += bytes;
  }
  if (memory_.size() < budget_) return std::nullopt;
  return enqueue(std::exchange(memory_, std::string()));
}

std::optional<std::string> Spool::enqueue(std::string&& buffer) {
  if (fd_ < 0) {
    // Past a file size limit, a write must fail with EFBIG instead of ending the process.
    std::signal(SIGXFSZ, SIG_IGN);
    fd_ = openUnnamedFile(tempDir_);
    if (fd_ < 0) {
      failureReported_ = true;
      memory_.insert(0, buffer);
      return systemReason(errno);
    }
    writer_ = std::thread([this] { writeQueued(); });
  }
  std::unique_lock lock(mutex_);
  changed_.wait(lock, [&] {
    return writeFailure_ || queue_.empty() ||
           (queue_.size() < kQueuedBuffers && queuedBytes_ + buffer.size() <= kQueuedBuffers * budget_);
  });
  if (writeFailure_) {
    // What the writer could not write is kept, in order, before this buffer and what follows.
    failureReported_ = true;
    lock.unlock();
    settle();
    takeBackQueue();
    memory_ += buffer;
    std::lock_guard relock(mutex_);
    return *writeFailure_;
  }
  queuedBytes_ += buffer.size();
  queue_.push_back(std::move(buffer));
  lock.unlock();
  changed_.notify_all();
  return std::nullopt;
}

void Spool::writeQueued() {
  std::unique_lock lock(mutex_);
  for (;;) {
    changed_.wait(lock, [&] { return stopping_ || (!queue_.empty() && !writeFailure_); });
    if (stopping_) return;
    writing_ = true;
    const std::string& buffer = queue_.front();
    const off_t at = static_cast<off_t>(fileSize_);
    lock.unlock();
    int err = 0;
    const bool written = writeAllAt(fd_, buffer, at, err);
    lock.lock();
    writing_ = false;
    if (written) {
      // What did reach the file past fileSize_ after a failure is never read.
      fileSize_ += buffer.size();
      queuedBytes_ -= buffer.size();
      queue_.pop_front();
    } else {
      writeFailure_ = systemReason(err);
    }
    changed_.notify_all();
  }
}

void Spool::settle() {
  std::unique_lock lock(mutex_);
  changed_.wait(lock, [&] { return !writing_ && (queue_.empty() || writeFailure_); });
}

void Spool::takeBackQueue() {
  std::lock_guard lock(mutex_);
  std::string back;
  for (std::string& buffer : queue_) back += buffer;
  back += memory_;
  memory_ = std::move(back);
  queue_.clear();
  queuedBytes_ = 0;
}

bool Spool::usesFile() {
  settle();
  std::lock_guard lock(mutex_);
  return fileSize_ > 0;
}

void Spool::truncate(size_t size) {
  settle();
  takeBackQueue();
  std::lock_guard lock(mutex_);
  size_ = std::min(size_, size);
  if (size >= fileSize_) {
    memory_.resize(std::min(memory_.size(), size - fileSize_));
    return;
  }
  // Later writes go to the file from the new end on.
  fileSize_ = size;
  memory_.clear();
}

std::expected<void, Error> Spool::read(size_t from,
                                       const std::function<bool(std::string_view)>& write) {
  settle();
  takeBackQueue();
  const size_t fileSize = [&] {
    std::lock_guard lock(mutex_);
    return fileSize_;
  }();
  if (from < fileSize) {
    std::vector<char> block(std::min(kBlock, fileSize - from));
    size_t at = from;
    while (at < fileSize) {
      const size_t want = std::min(block.size(), fileSize - at);
      ssize_t n = ::pread(fd_, block.data(), want, static_cast<off_t>(at));
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return std::unexpected(Error{systemReason(n < 0 ? errno : EIO)});
      at += static_cast<size_t>(n);
      if (!write(std::string_view(block.data(), static_cast<size_t>(n)))) return {};
    }
    from = fileSize;
  }
  const std::string_view rest = std::string_view(memory_).substr(from - fileSize);
  for (size_t i = 0; i < rest.size(); i += kBlock) {
    if (!write(rest.substr(i, kBlock))) return {};
  }
  return {};
}

std::expected<void, Error> Spool::copyTo(int fd, size_t from) {
  settle();
  takeBackQueue();
  const size_t fileSize = [&] {
    std::lock_guard lock(mutex_);
    return fileSize_;
  }();
  int err = 0;
  if (from < fileSize) {
    off_t in = static_cast<off_t>(from);
    size_t left = fileSize - from;
    while (left > 0) {
      ssize_t n = ::copy_file_range(fd_, &in, fd, nullptr, left, 0);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && (errno == EXDEV || errno == EINVAL || errno == ENOSYS || errno == EOPNOTSUPP ||
                    errno == EBADF)) {
        break;  // not between these two files: copied by hand below
      }
      if (n < 0) return std::unexpected(Error{systemReason(errno)});
      if (n == 0) return std::unexpected(Error{systemReason(EIO)});
      left -= static_cast<size_t>(n);
    }
    if (left > 0) {
      bool failed = false;
      auto copied = read(static_cast<size_t>(in), [&](std::string_view block) {
        failed = !writeAll(fd, block, err);
        return !failed;
      });
      if (!copied) return copied;
      if (failed) return std::unexpected(Error{systemReason(err)});
      return {};
    }
    from = fileSize;
  }
  const std::string_view rest = std::string_view(memory_).substr(from - fileSize);
  if (!writeAll(fd, rest, err)) return std::unexpected(Error{systemReason(err)});
  return {};
}

}  // namespace sqlsift
