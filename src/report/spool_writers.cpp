#include "report/spool_writers.h"

#include <fcntl.h>
#include <linux/magic.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "console/fd_io.h"
#include "detect/matcher_pool.h"

namespace sqlsift {
namespace {

// Writers, each with a file of its own: three keep up with a reader that gets findings as fast
// as 15 matcher threads make them; on few CPUs, where the server and the matching need the
// cores, one keeps up and the others would only take turns with them.
size_t laneCount() { return usableCpus() > kFewCpus ? 3 : 1; }

// How far the writers together may fall behind, in bytes, before hand waits for them (one
// buffer is always taken, whatever its size).
constexpr size_t kQueuedBytes = size_t{16} << 20;

// An unnamed file in dir, mode 0600, or -1 with errno set. It has no name (O_TMPFILE, or
// unlinked at once where that is not supported), so nothing is left behind however the
// process ends.
int openUnnamedFile(const std::string& dir) {
  int fd = ::open(dir.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  if (fd >= 0 || (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL)) return fd;
  // A file system without O_TMPFILE: a file of our own, unlinked the moment it exists.
  std::string path = dir + "/sqlsift-spool-XXXXXX";
  fd = ::mkostemp(path.data(), O_CLOEXEC);
  if (fd >= 0) ::unlink(path.c_str());
  return fd;
}

// Whether the file lies on a file system whose pages are memory. A file system that cannot say
// counts as a disk.
bool isMemoryFileSystem(int fd) {
  struct statfs fs {};
  if (::fstatfs(fd, &fs) != 0) return false;
  return fs.f_type == TMPFS_MAGIC || fs.f_type == RAMFS_MAGIC;
}

}  // namespace

SpoolWriters::~SpoolWriters() {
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

bool SpoolWriters::start() {
  // Past a file size limit, a write must fail with EFBIG instead of ending the process.
  std::signal(SIGXFSZ, SIG_IGN);
  int err = 0;
  for (size_t i = 0, lanes = laneCount(); i < lanes; ++i) {
    const int fd = openUnnamedFile(dir_);
    if (fd < 0) {
      err = errno;
      break;  // fewer writers, if the first one has a file
    }
    auto lane = std::make_unique<Lane>();
    lane->fd = fd;
    lanes_.push_back(std::move(lane));
  }
  if (!lanes_.empty()) onMemoryFileSystem_ = isMemoryFileSystem(lanes_.front()->fd);
  for (auto& lane : lanes_) lane->thread = std::thread([this, &l = *lane] { writeQueued(l); });
  errno = err;
  return !lanes_.empty();
}

std::expected<SpoolWriters::Place, Error> SpoolWriters::hand(std::string&& buffer) {
  if (!started_) {
    started_ = true;
    if (!start()) openFailure_ = Error{std::strerror(errno)};
  }
  if (openFailure_) return std::unexpected(*openFailure_);
  std::unique_lock lock(mutex_);
  changed_.wait(lock, [&] {
    return writeFailure_ || queuedBytes_ == 0 || queuedBytes_ + buffer.size() <= kQueuedBytes;
  });
  if (writeFailure_) return std::unexpected(*writeFailure_);
  // In turn, so that which file a buffer lands in does not depend on the writers' timing.
  const Place place{nextLane_, lanes_[nextLane_]->end};
  nextLane_ = (nextLane_ + 1) % lanes_.size();
  Lane& lane = *lanes_[place.file];
  lane.end += static_cast<off_t>(buffer.size());
  queuedBytes_ += buffer.size();
  lane.queue.push_back(Job{place.at, std::move(buffer)});
  lock.unlock();
  changed_.notify_all();
  return place;
}

void SpoolWriters::writeQueued(Lane& lane) {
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
    // The job is taken out of the queue while it is written, so that the queue may grow
    // meanwhile; after a failure it goes back to the front, unwritten.
    lane.writing = true;
    Job job = std::move(lane.queue.front());
    lane.queue.pop_front();
    lock.unlock();
    std::expected<void, Error> written = writeAllAt(lane.fd, job.bytes, job.at);
    std::string done;
    lock.lock();
    lane.writing = false;
    if (written) {
      done = std::move(job.bytes);
      queuedBytes_ -= done.size();
    } else {
      lane.queue.push_front(std::move(job));
      if (!writeFailure_) writeFailure_ = std::move(written.error());
    }
    changed_.notify_all();
    if (!done.empty()) {
      lock.unlock();
      done = std::string();  // freed outside the lock
      lock.lock();
    }
  }
}

std::optional<Error> SpoolWriters::failure() {
  std::lock_guard lock(mutex_);
  return writeFailure_;
}

void SpoolWriters::settle() {
  std::unique_lock lock(mutex_);
  changed_.wait(lock, [&] {
    for (auto& lane : lanes_) {
      if (lane->writing || (!lane->queue.empty() && !writeFailure_)) return false;
    }
    return true;
  });
}

std::vector<SpoolWriters::Unwritten> SpoolWriters::takeUnwritten() {
  std::lock_guard lock(mutex_);
  std::vector<Unwritten> unwritten;
  for (size_t file = 0; file < lanes_.size(); ++file) {
    for (Job& job : lanes_[file]->queue) {
      unwritten.push_back(Unwritten{Place{file, job.at}, std::move(job.bytes)});
    }
    lanes_[file]->queue.clear();
  }
  queuedBytes_ = 0;
  return unwritten;
}

void SpoolWriters::restartAt(const std::vector<off_t>& ends) {
  std::lock_guard lock(mutex_);
  for (size_t file = 0; file < lanes_.size(); ++file) lanes_[file]->end = ends[file];
}

}  // namespace sqlsift
