#pragma once

// Bytes appended in order and read back once at the end: in memory up to a small budget, then
// handed to the spool's writers (spool_writers.h), each into an unnamed temporary file of its
// own, so that a run's findings take disk rather than memory. The contents can be cut back to
// an earlier size (a table whose findings are dropped) and are copied out through
// spool_copy.h. Should the files fail, the bytes stay in memory from then on, and nothing is
// lost.

#include <cstddef>
#include <expected>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "error.h"
#include "report/spool_copy.h"
#include "report/spool_writers.h"

namespace sqlsift {

inline constexpr size_t kSpoolMemoryBudget = size_t{2} << 20;

class Spool {
 public:
  // tempDir empty: $TMPDIR, else /var/tmp.
  explicit Spool(size_t memoryBudget = kSpoolMemoryBudget, std::string tempDir = {});

  // Appends bytes (taken over, not copied, when they are a 16th of the budget or more). The
  // error is the system's reason, the first time a file cannot be made or written: from then
  // on the bytes are kept in memory, and nothing is lost.
  std::expected<void, Error> append(std::string&& bytes);
  std::expected<void, Error> append(std::string_view bytes) {
    return append(std::string(bytes));
  }

  size_t size() const { return size_; }

  // Cuts the contents back to an earlier size.
  void truncate(size_t size);

  // Waits for the writers. The error, as for append, when a write failed and append has not
  // said so yet (the last buffers may fail after the last append).
  std::expected<void, Error> finishWriting();

  // Hands the bytes from offset `from` on to write, in order, in blocks of up to 1 MiB.
  // write returns false to stop. The error is a failure to read a file back.
  std::expected<void, Error> read(size_t from,
                                  const std::function<bool(std::string_view)>& write);

  // Writes the bytes from `from` on to the descriptor, as copyStretches does.
  std::expected<void, Error> copyTo(int fd, size_t from);

  // As copyTo, for the spool's last use: the files' pages are given back as they are copied,
  // so that neither the page cache nor a file system shared with fd holds the bytes twice, and
  // the spool is empty afterwards.
  std::expected<void, Error> moveTo(int fd, size_t from);

  // True once some of the bytes live in a file.
  bool usesFile();

  // True once the files are made, on a memory file system (spool_writers.h); the directory
  // they are in, as given.
  bool onMemoryFileSystem() const { return writers_.onMemoryFileSystem(); }
  const std::string& tempDir() const { return writers_.dir(); }

 private:
  // A stretch of the contents handed to the writers: its bytes are in `bytes` when it is kept
  // in memory, else in a file (or, until settle, on its way there in a writer's queue).
  struct Piece {
    size_t size = 0;
    std::string bytes;    // owns the piece's bytes while inFile is false; empty otherwise
    bool inFile = false;  // written, or handed to a writer
    SpoolWriters::Place place;  // where, when inFile
  };

  // Hands buffer to a writer as the next piece; once the files fail, keeps it in memory.
  std::expected<void, Error> handOver(std::string&& buffer);
  // The one way into memory: from now on every byte stays in memory_; the pieces the writers
  // had not written are taken back in place, and `pending`, which follows them, goes last.
  // Returns the reason, for the caller to say once.
  std::expected<void, Error> keepInMemory(std::string&& pending, Error reason);
  // Waits for the writers; after a failed write, the pieces they had not written are taken
  // back into memory, so that inFile means written.
  void settle();
  // After settle: the contents from `from` on, piece by piece; the memory stretches are views
  // into pieces_ and memory_, valid until the spool next changes.
  std::vector<Stretch> stretches(size_t from) const;

  size_t budget_;
  size_t size_ = 0;
  bool inMemoryOnly_ = false;  // after a failure of the files was said
  std::vector<Piece> pieces_;  // in order, before memory_; nothing outside holds on to them
  size_t piecesSize_ = 0;
  std::string memory_;  // owns the newest bytes, not handed to a writer yet
  SpoolWriters writers_;
};

}  // namespace sqlsift
