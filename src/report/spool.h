#pragma once

// Bytes appended in order and read back once at the end: in memory up to a small budget, then
// in an unnamed temporary file, so that a run's findings take disk rather than memory. The file
// has no name (O_TMPFILE, or unlinked at once where that is not supported), so nothing is left
// behind however the process ends.

#include <sys/types.h>

#include <cstddef>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "error.h"

namespace sqlsift {

inline constexpr size_t kSpoolMemoryBudget = size_t{4} << 20;

class Spool {
 public:
  // tempDir empty: $TMPDIR, else /tmp.
  explicit Spool(size_t memoryBudget = kSpoolMemoryBudget, std::string tempDir = {});
  Spool(const Spool&) = delete;
  Spool& operator=(const Spool&) = delete;
  ~Spool();

  // Appends bytes. The first time the file cannot be made or written, returns the system's
  // reason; from then on the bytes are kept in memory, and nothing is lost.
  std::optional<std::string> append(std::string_view bytes);

  size_t size() const { return fileSize_ + memory_.size(); }

  // Cuts the contents back to an earlier size.
  void truncate(size_t size);

  // Hands the bytes from offset `from` on to write, in order, in blocks of up to a few MiB.
  // write returns false to stop. The error is a failure to read the file back.
  std::expected<void, Error> read(size_t from,
                                  const std::function<bool(std::string_view)>& write) const;

  // Writes the bytes from `from` on to the descriptor, the file's part copied inside the
  // kernel where it can be. The error is the system's reason, of reading or of writing.
  std::expected<void, Error> copyTo(int fd, size_t from) const;

  // True once the bytes live (partly) in the file.
  bool usesFile() const { return fd_ >= 0 && fileSize_ > 0; }

 private:
  std::optional<std::string> flush();

  size_t budget_;
  std::string tempDir_;
  int fd_ = -1;
  bool fileFailed_ = false;
  size_t fileSize_ = 0;  // bytes [0, fileSize_) are in the file, the rest in memory_
  std::string memory_;
};

}  // namespace sqlsift
