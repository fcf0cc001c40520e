#pragma once

// Bytes appended in order and read back once at the end: in memory up to a small budget, then
// in an unnamed temporary file, so that a run's findings take disk rather than memory. The file
// has no name (O_TMPFILE, or unlinked at once where that is not supported), so nothing is left
// behind however the process ends. A thread of the spool's own writes the full buffers, so the
// caller does not wait for the disk unless the writing falls behind.

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <expected>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "error.h"

namespace sqlsift {

inline constexpr size_t kSpoolMemoryBudget = size_t{2} << 20;

class Spool {
 public:
  // tempDir empty: $TMPDIR, else /tmp.
  explicit Spool(size_t memoryBudget = kSpoolMemoryBudget, std::string tempDir = {});
  Spool(const Spool&) = delete;
  Spool& operator=(const Spool&) = delete;
  ~Spool();

  // Appends bytes (taken over, not copied, when they are a budget or more). The first time the
  // file cannot be made or written, returns the system's reason; from then on the bytes are
  // kept in memory, and nothing is lost.
  std::optional<std::string> append(std::string&& bytes);
  std::optional<std::string> append(std::string_view bytes) { return append(std::string(bytes)); }

  size_t size() const { return size_; }

  // Cuts the contents back to an earlier size.
  void truncate(size_t size);

  // Hands the bytes from offset `from` on to write, in order, in blocks of up to a few MiB.
  // write returns false to stop. The error is a failure to read the file back.
  std::expected<void, Error> read(size_t from,
                                  const std::function<bool(std::string_view)>& write);

  // Writes the bytes from `from` on to the descriptor, the file's part copied inside the
  // kernel where it can be. The error is the system's reason, of reading or of writing.
  std::expected<void, Error> copyTo(int fd, size_t from);

  // True once some of the bytes live in the file.
  bool usesFile();

  // The writer's reason, once, when a write failed and append has not said so yet (the last
  // buffers may fail after the last append); the bytes are then all in memory.
  std::optional<std::string> takeFailure();

 private:
  // Hands the buffer to the writer thread, making the file first; waits while the writer is
  // more than a few buffers behind.
  std::optional<std::string> enqueue(std::string&& buffer);
  void writeQueued();
  // A failure of the writer's that was not said yet, without waiting for the writer.
  std::optional<std::string> reportFailure();
  // Waits until the writer is idle. Afterwards the contents are the file's fileSize_ bytes,
  // then queue_ (only after a failed write), then memory_.
  void settle();
  // After settle: what the writer could not write joins memory_.
  void takeBackQueue();

  size_t budget_;
  std::string tempDir_;
  size_t size_ = 0;
  int fd_ = -1;
  bool failureReported_ = false;
  std::string memory_;  // the newest bytes, not handed to the writer yet

  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<std::string> queue_;  // oldest first; the front one is being written
  size_t queuedBytes_ = 0;
  size_t fileSize_ = 0;          // bytes [0, fileSize_) are in the file
  bool writing_ = false;         // the writer holds queue_.front()
  std::optional<std::string> writeFailure_;  // the writer's reason; it writes no more
  bool stopping_ = false;
  std::thread writer_;
};

}  // namespace sqlsift
