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

#include "report/placed_copy.h"

namespace sqlsift {
namespace {

constexpr size_t kBlock = size_t{1} << 20;

// Writers, each with a file of its own. Buffered writes into one file take turns on the file's
// lock, so a second file is what lets a second thread copy at the same time.
constexpr size_t kLanes = 3;

// Pieces of at least this share of the memory budget are handed to the writers as they are.
constexpr size_t kWholePieceShare = 16;

// Threads that copy the files' parts into a regular file at the end: one reads while the other
// writes. Writes into one file take turns on its lock, and a thread that waits for the lock
// spins, so more threads burn CPU time without copying faster.
constexpr size_t kCopiers = 2;

// How far the writers together may fall behind, in bytes, before append waits for them (one
// buffer is always taken, whatever its size).
constexpr size_t kQueuedBytes = size_t{16} << 20;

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
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  changed_.notify_all();
  for (auto& lane : lanes_) {
    if (lane->thread.joinable()) lane->thread.join();
    if (lane->fd >= 0) ::close(lane->fd);
  }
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
  keepUnwrittenInMemory();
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
  if (bytes.size() >= std::max<size_t>(1, budget_ / kWholePieceShare)) {
    // A piece of some size (a batch's findings) goes to a writer as it is, after what waits in
    // memory: joining it to the others would copy every byte once more on the caller's thread.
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

bool Spool::openLanes(int& err) {
  // Past a file size limit, a write must fail with EFBIG instead of ending the process.
  std::signal(SIGXFSZ, SIG_IGN);
  for (size_t i = 0; i < kLanes; ++i) {
    const int fd = openUnnamedFile(tempDir_);
    if (fd < 0) {
      err = errno;
      break;  // fewer writers, if the first one has a file
    }
    auto lane = std::make_unique<Lane>();
    lane->fd = fd;
    lanes_.push_back(std::move(lane));
  }
  for (auto& lane : lanes_) lane->thread = std::thread([this, &l = *lane] { writeQueued(l); });
  return !lanes_.empty();
}

std::optional<std::string> Spool::enqueue(std::string&& buffer) {
  int err = 0;
  if (lanes_.empty() && !openLanes(err)) {
    failureReported_ = true;
    memory_.insert(0, buffer);
    return systemReason(err);
  }
  std::unique_lock lock(mutex_);
  changed_.wait(lock, [&] {
    return writeFailure_ || queuedBytes_ == 0 || queuedBytes_ + buffer.size() <= kQueuedBytes;
  });
  if (writeFailure_) {
    // What the writers could not write is kept, in order, before this buffer and what follows.
    failureReported_ = true;
    lock.unlock();
    settle();
    keepUnwrittenInMemory();
    memory_ += buffer;
    std::lock_guard relock(mutex_);
    return *writeFailure_;
  }
  // In turn, so that which file a piece lands in does not depend on the writers' timing.
  const size_t index = nextLane_;
  nextLane_ = (nextLane_ + 1) % lanes_.size();
  Lane& lane = *lanes_[index];
  Piece& piece = pieces_.emplace_back();
  piece.size = buffer.size();
  piece.bytes = std::move(buffer);
  piece.lane = static_cast<int>(index);
  piece.at = lane.end;
  lane.end += static_cast<off_t>(piece.size);
  piecesSize_ += piece.size;
  queuedBytes_ += piece.size;
  lane.queue.push_back(&piece);
  lock.unlock();
  changed_.notify_all();
  return std::nullopt;
}

void Spool::writeQueued(Lane& lane) {
  std::unique_lock lock(mutex_);
  for (;;) {
    changed_.wait(lock, [&] { return stopping_ || (!lane.queue.empty() && !writeFailure_); });
    if (stopping_) {
      // Closing the file frees its pages, which for a large spool takes a while: each writer
      // closes its own, so that they are freed side by side.
      lock.unlock();
      ::close(lane.fd);
      lane.fd = -1;
      return;
    }
    lane.writing = true;
    Piece& piece = *lane.queue.front();
    lock.unlock();
    const int err = writeAllAt(lane.fd, piece.bytes, piece.at);
    const bool written = err == 0;
    std::string done;
    lock.lock();
    lane.writing = false;
    if (written) {
      piece.written = true;
      done = std::move(piece.bytes);
      queuedBytes_ -= piece.size;
      lane.queue.pop_front();
    } else if (!writeFailure_) {
      writeFailure_ = systemReason(err);
    }
    changed_.notify_all();
    if (!done.empty()) {
      lock.unlock();
      done = std::string();  // freed outside the lock
      lock.lock();
    }
  }
}

void Spool::settle() {
  std::unique_lock lock(mutex_);
  changed_.wait(lock, [&] {
    for (auto& lane : lanes_) {
      if (lane->writing || (!lane->queue.empty() && !writeFailure_)) return false;
    }
    return true;
  });
}

void Spool::keepUnwrittenInMemory() {
  std::lock_guard lock(mutex_);
  if (!writeFailure_) return;
  for (auto& lane : lanes_) {
    for (Piece* piece : lane->queue) piece->lane = -1;
    lane->queue.clear();
  }
  queuedBytes_ = 0;
}

bool Spool::usesFile() {
  settle();
  return anyPieceInFile();
}

bool Spool::anyPieceInFile() {
  std::lock_guard lock(mutex_);
  for (const Piece& piece : pieces_) {
    if (piece.written) return true;
  }
  return false;
}

void Spool::truncate(size_t size) {
  settle();
  keepUnwrittenInMemory();  // a failure not said yet leaves pieces in the writers' queues
  std::lock_guard lock(mutex_);
  size_ = std::min(size_, size);
  if (size >= piecesSize_) {
    memory_.resize(std::min(memory_.size(), size - piecesSize_));
    return;
  }
  memory_.clear();
  while (!pieces_.empty() && piecesSize_ - pieces_.back().size >= size) {
    piecesSize_ -= pieces_.back().size;
    pieces_.pop_back();
  }
  if (piecesSize_ > size) {
    Piece& last = pieces_.back();
    const size_t keep = last.size - (piecesSize_ - size);
    if (!last.written) last.bytes.resize(keep);
    last.size = keep;
    piecesSize_ = size;
  }
  // Later pieces go to each file from the end of what it still holds; what lies past it there
  // is never read.
  for (size_t i = 0; i < lanes_.size(); ++i) {
    off_t end = 0;
    for (const Piece& piece : pieces_) {
      if (piece.lane == static_cast<int>(i)) end = piece.at + static_cast<off_t>(piece.size);
    }
    lanes_[i]->end = end;
  }
}

std::expected<void, Error> Spool::forEachPart(
    size_t from,
    const std::function<std::expected<void, Error>(const Piece&, size_t, size_t)>& fromFile,
    const std::function<bool(std::string_view)>& fromMemory) {
  size_t at = 0;  // where the piece begins in the contents
  for (const Piece& piece : pieces_) {
    const size_t begin = std::max(from, at);
    at += piece.size;
    if (begin >= at) continue;
    const size_t skip = begin - (at - piece.size);
    if (piece.written) {
      auto done = fromFile(piece, skip, piece.size - skip);
      if (!done) return done;
    } else {
      for (size_t i = skip; i < piece.size; i += kBlock) {
        if (!fromMemory(std::string_view(piece.bytes).substr(i, kBlock))) return {};
      }
    }
  }
  const std::string_view rest = std::string_view(memory_).substr(std::max(from, at) - at);
  for (size_t i = 0; i < rest.size(); i += kBlock) {
    if (!fromMemory(rest.substr(i, kBlock))) return {};
  }
  return {};
}

std::expected<void, Error> Spool::read(size_t from,
                                       const std::function<bool(std::string_view)>& write) {
  settle();
  std::vector<char> block;
  bool stopped = false;
  auto fromFile = [&](const Piece& piece, size_t skip, size_t length)
      -> std::expected<void, Error> {
    if (stopped) return {};
    block.resize(std::min(kBlock, std::max(block.size(), length)));
    off_t in = piece.at + static_cast<off_t>(skip);
    const off_t end = in + static_cast<off_t>(length);
    while (in < end) {
      const size_t want = std::min(block.size(), static_cast<size_t>(end - in));
      ssize_t n = ::pread(lanes_[piece.lane]->fd, block.data(), want, in);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return std::unexpected(Error{systemReason(n < 0 ? errno : EIO)});
      in += n;
      if (!write(std::string_view(block.data(), static_cast<size_t>(n)))) {
        stopped = true;
        return {};
      }
    }
    return {};
  };
  auto fromMemory = [&](std::string_view bytes) { return !stopped && write(bytes); };
  return forEachPart(from, fromFile, fromMemory);
}

std::expected<void, Error> Spool::copyTo(int fd, size_t from) {
  settle();
  if (anyPieceInFile() && takesPlacedWrites(fd)) return copyPlacedTo(fd, from, false);
  bool inKernel = true;  // until copy_file_range says it cannot copy between these files
  int err = 0;
  std::vector<char> block;
  auto fromFile = [&](const Piece& piece, size_t skip, size_t length)
      -> std::expected<void, Error> {
    const int source = lanes_[piece.lane]->fd;
    off_t in = piece.at + static_cast<off_t>(skip);
    size_t left = length;
    while (inKernel && left > 0) {
      ssize_t n = ::copy_file_range(source, &in, fd, nullptr, left, 0);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && (errno == EXDEV || errno == EINVAL || errno == ENOSYS || errno == EOPNOTSUPP ||
                    errno == EBADF)) {
        inKernel = false;  // not between these two files: copied by hand from here on
        break;
      }
      if (n < 0) return std::unexpected(Error{systemReason(errno)});
      if (n == 0) return std::unexpected(Error{systemReason(EIO)});
      left -= static_cast<size_t>(n);
    }
    block.resize(std::min(kBlock, std::max(block.size(), left)));
    while (left > 0) {
      const size_t want = std::min(block.size(), left);
      ssize_t n = ::pread(source, block.data(), want, in);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return std::unexpected(Error{systemReason(n < 0 ? errno : EIO)});
      if (!writeAll(fd, std::string_view(block.data(), static_cast<size_t>(n)), err)) {
        return std::unexpected(Error{systemReason(err)});
      }
      in += n;
      left -= static_cast<size_t>(n);
    }
    return {};
  };
  bool failed = false;
  auto fromMemory = [&](std::string_view bytes) {
    failed = !writeAll(fd, bytes, err);
    return !failed;
  };
  auto copied = forEachPart(from, fromFile, fromMemory);
  if (!copied) return copied;
  if (failed) return std::unexpected(Error{systemReason(err)});
  return {};
}

std::expected<void, Error> Spool::moveTo(int fd, size_t from) {
  settle();
  auto moved = anyPieceInFile() && takesPlacedWrites(fd) ? copyPlacedTo(fd, from, true)
                                                         : copyTo(fd, from);
  truncate(0);
  return moved;
}

std::expected<void, Error> Spool::copyPlacedTo(int fd, size_t from, bool freeSources) {
  const off_t start = ::lseek(fd, 0, SEEK_CUR);
  if (start < 0) return std::unexpected(Error{systemReason(errno)});
  std::vector<PlacedStretch> stretches;
  off_t at = start;
  auto fromFile = [&](const Piece& piece, size_t skip, size_t length)
      -> std::expected<void, Error> {
    PlacedStretch& stretch = stretches.emplace_back();
    stretch.source = lanes_[piece.lane]->fd;
    stretch.sourceOffset = piece.at + static_cast<off_t>(skip);
    stretch.length = length;
    stretch.at = at;
    at += static_cast<off_t>(length);
    return {};
  };
  auto fromMemory = [&](std::string_view bytes) {
    PlacedStretch& stretch = stretches.emplace_back();
    stretch.memory = bytes;
    stretch.length = bytes.size();
    stretch.at = at;
    at += static_cast<off_t>(bytes.size());
    return true;
  };
  if (auto planned = forEachPart(from, fromFile, fromMemory); !planned) return planned;
  if (auto copied = copyPlaced(fd, stretches, kCopiers, freeSources); !copied) return copied;
  // What is written after the spool's bytes follows them.
  if (::lseek(fd, at, SEEK_SET) < 0) return std::unexpected(Error{systemReason(errno)});
  return {};
}

}  // namespace sqlsift
