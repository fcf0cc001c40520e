#pragma once

// Bytes appended in order and read back once at the end: in memory up to a small budget, then in
// unnamed temporary files, so that a run's findings take disk rather than memory. The files have
// no name (O_TMPFILE, or unlinked at once where that is not supported), so nothing is left
// behind however the process ends. A few threads of the spool's own write the full buffers,
// each into a file of its own: one thread copying into the page cache falls behind a reader
// that gets large findings at the network's speed. The caller waits only when all fall behind.

#include <sys/types.h>

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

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

  // Appends bytes (taken over, not copied, when they are a 16th of the budget or more). The
  // first time a file cannot be made or written, returns the system's reason; from then on the
  // bytes are kept in memory, and nothing is lost.
  std::optional<std::string> append(std::string&& bytes);
  std::optional<std::string> append(std::string_view bytes) { return append(std::string(bytes)); }

  size_t size() const { return size_; }

  // Cuts the contents back to an earlier size.
  void truncate(size_t size);

  // Hands the bytes from offset `from` on to write, in order, in blocks of up to a few MiB.
  // write returns false to stop. The error is a failure to read a file back.
  std::expected<void, Error> read(size_t from,
                                  const std::function<bool(std::string_view)>& write);

  // Writes the bytes from `from` on to the descriptor, from its current position. Into a
  // regular file, two threads place the parts side by side; elsewhere the files' parts are
  // copied inside the kernel where they can be. The error is the system's reason, of reading
  // or of writing.
  std::expected<void, Error> copyTo(int fd, size_t from);

  // As copyTo, for the spool's last use: the files' pages are given back as their parts are
  // copied, so that the page cache never holds the bytes twice, and the spool is empty
  // afterwards.
  std::expected<void, Error> moveTo(int fd, size_t from);

  // True once some of the bytes live in a file.
  bool usesFile();

  // A writer's reason, once, when a write failed and append has not said so yet (the last
  // buffers may fail after the last append); the bytes not written are then kept in memory.
  std::optional<std::string> takeFailure();

 private:
  // A stretch of the contents handed to a writer: in memory while it waits, then in a file.
  struct Piece {
    std::string bytes;  // emptied once written
    size_t size = 0;
    int lane = -1;      // the writer it went to; -1 once it is kept in memory after a failure
    off_t at = 0;       // where in that writer's file
    bool written = false;
  };
  // A writer: a file and a thread of its own, so that pieces are written side by side.
  struct Lane {
    int fd = -1;
    off_t end = 0;              // where its next piece goes
    std::deque<Piece*> queue;   // oldest first; the front one is being written
    bool writing = false;
    std::thread thread;
  };

  // Makes the writers' files on the first call; false when not even one could be made.
  bool openLanes(int& err);
  // Hands the buffer to the next writer in turn; waits while the writers are too far behind.
  std::optional<std::string> enqueue(std::string&& buffer);
  void writeQueued(Lane& lane);
  // A failure of a writer's that was not said yet, without waiting for the writers.
  std::optional<std::string> reportFailure();
  // After settle: whether some piece lives in a file.
  bool anyPieceInFile();
  // copyTo into a regular file: every part written at its place, and the position moved past
  // them; with freeSources, the files' pages given back as they are copied.
  std::expected<void, Error> copyPlacedTo(int fd, size_t from, bool freeSources);
  // Waits until every writer is idle: each piece is written, or a write failed.
  void settle();
  // After settle, when a write failed: the pieces not written are kept in memory, in place.
  void keepUnwrittenInMemory();
  // After settle: writes the bytes from `from` on, piece by piece, through the two callbacks.
  std::expected<void, Error> forEachPart(
      size_t from, const std::function<std::expected<void, Error>(const Piece&, size_t, size_t)>&
                       fromFile,
      const std::function<bool(std::string_view)>& fromMemory);

  size_t budget_;
  std::string tempDir_;
  size_t size_ = 0;
  bool failureReported_ = false;
  std::deque<Piece> pieces_;  // in order, before memory_
  size_t piecesSize_ = 0;
  std::string memory_;  // the newest bytes, not handed to a writer yet
  std::vector<std::unique_ptr<Lane>> lanes_;
  size_t nextLane_ = 0;

  std::mutex mutex_;
  std::condition_variable changed_;
  size_t queuedBytes_ = 0;
  std::optional<std::string> writeFailure_;  // the first writer's reason; none writes more
  bool stopping_ = false;
};

}  // namespace sqlsift
