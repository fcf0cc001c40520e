#pragma once

// The spool's writer threads. Each has an unnamed temporary file and a thread of its own, and
// buffers are handed to them in turn: with many CPUs one thread copying into the page cache
// falls behind a reader that gets findings from many matcher threads, and buffered writes into
// one file take turns on the file's lock, so a second file is what lets a second thread copy at
// the same time. On one or two CPUs there is one writer. The caller waits only when all of
// them fall behind.

#include <sys/types.h>

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "error.h"

namespace sqlsift {

class SpoolWriters {
 public:
  // Where a buffer handed over goes: which writer's file, and where in it.
  struct Place {
    size_t file = 0;
    off_t at = 0;
  };
  // A buffer a writer had not written when a write failed, given back.
  struct Unwritten {
    Place place;
    std::string bytes;
  };

  // The files go into dir, made on the first buffer.
  explicit SpoolWriters(std::string dir) : dir_(std::move(dir)) {}
  SpoolWriters(const SpoolWriters&) = delete;
  SpoolWriters& operator=(const SpoolWriters&) = delete;
  // Stops the writers; each closes its own file, so that their pages are freed side by side.
  ~SpoolWriters();

  // Takes the buffer over and hands it to the next writer in turn, waiting while the writers
  // together are too far behind. The error, with the buffer left to the caller, is why no
  // file could be made, or the first failed write (after which none writes more).
  std::expected<Place, Error> hand(std::string&& buffer);

  // The first failed write, without waiting for the writers.
  std::optional<Error> failure();

  // Waits until every writer is idle: each buffer is written, or a write failed.
  void settle();

  // After settle, when a write failed: the buffers not written, each with its place; the
  // writers' queues are empty afterwards.
  std::vector<Unwritten> takeUnwritten();

  // After settle, with every queue empty: the next buffer for each file goes at ends[file]
  // (what lies past it there is never read again).
  void restartAt(const std::vector<off_t>& ends);

  // True once the files are made on a memory file system (tmpfs, ramfs), whose pages are
  // memory: the spool then saves no memory, though it still spools there.
  bool onMemoryFileSystem() const { return onMemoryFileSystem_; }
  const std::string& dir() const { return dir_; }

  size_t files() const { return lanes_.size(); }
  int fd(size_t file) const { return lanes_[file]->fd; }

 private:
  // A buffer waiting for its writer; the queue owns its bytes until they are written.
  struct Job {
    off_t at = 0;
    std::string bytes;
  };
  // A writer: a file and a thread of its own.
  struct Lane {
    int fd = -1;
    off_t end = 0;          // where its next buffer goes
    std::deque<Job> queue;  // oldest first, not yet written (the one being written is out)
    bool writing = false;
    std::thread thread;
  };

  // Makes the files and starts their threads; false, with errno set, when not even one file
  // could be made.
  bool start();
  void writeQueued(Lane& lane);

  std::string dir_;
  bool started_ = false;
  bool onMemoryFileSystem_ = false;
  std::optional<Error> openFailure_;  // why no file could be made
  // Each lane is owned here; its thread works on it through a reference, so lanes never move.
  std::vector<std::unique_ptr<Lane>> lanes_;
  size_t nextLane_ = 0;

  std::mutex mutex_;  // guards the lanes' queues and flags and everything below
  std::condition_variable changed_;
  size_t queuedBytes_ = 0;
  std::optional<Error> writeFailure_;  // the first writer's reason; none writes more
  bool stopping_ = false;
};

}  // namespace sqlsift
