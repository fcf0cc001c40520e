#include "report/spool_copy.h"

#include <fcntl.h>

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>
#include <thread>

#include "console/fd_io.h"
#include "detect/matcher_pool.h"

namespace sqlsift {
namespace {

constexpr size_t kBlock = size_t{1} << 20;

// How far the files may be read ahead of the block being written: in blocks (each keeps a
// buffer) and in bytes, so that small blocks still keep the writer busy while the reader gives
// pages back.
constexpr size_t kAheadBlocks = 16;
constexpr size_t kAheadBytes = size_t{8} << 20;

// Pages go back in holes of at least this size, each file's written bytes joined across its
// pieces: each hole punched costs a file system transaction, and one per piece of a few hundred
// KB takes longer than the copy itself. Small enough that a destination on the same file system
// needs little room beyond what the spool gives back: the bytes read ahead (kAheadBytes), once
// written, and less than this much for each file.
constexpr off_t kReturnBytes = off_t{1} << 20;

// A piece of a stretch, at most a block long.
struct Block {
  const Stretch* stretch = nullptr;
  size_t offset = 0;  // from the stretch's start
  size_t length = 0;
};

std::vector<Block> blocksOf(const std::vector<Stretch>& stretches) {
  std::vector<Block> blocks;
  for (const Stretch& s : stretches) {
    for (size_t done = 0; done < s.length; done += kBlock) {
      blocks.push_back(Block{&s, done, std::min(kBlock, s.length - done)});
    }
  }
  return blocks;
}

std::expected<void, Error> readBlock(const Block& block, std::string& buffer) {
  buffer.resize(block.length);
  return readAllAt(block.stretch->source, buffer.data(), block.length,
                   block.stretch->sourceOffset + static_cast<off_t>(block.offset));
}

// Gives the pages of the files' written bytes back, a few large holes at a time. Each file's
// bytes written one after another form a run; a page goes back once it lies wholly inside a
// run, so a page that also holds bytes not written yet (of a stretch copied later) is kept. A
// file system that cannot punch holes keeps the pages until the file is closed.
class PageReturn {
 public:
  PageReturn() = default;
  PageReturn(const PageReturn&) = delete;
  PageReturn& operator=(const PageReturn&) = delete;
  ~PageReturn() {
    for (Run& run : runs_) punch(run);
  }

  // The block's bytes are written.
  void written(const Block& block) {
    const int fd = block.stretch->source;
    const off_t begin = block.stretch->sourceOffset + static_cast<off_t>(block.offset);
    const off_t end = begin + static_cast<off_t>(block.length);
    auto run = std::find_if(runs_.begin(), runs_.end(), [&](const Run& r) { return r.fd == fd; });
    if (run == runs_.end()) {
      runs_.push_back(Run{fd, begin, end});
      return;
    }
    if (run->end != begin) {
      punch(*run);
      *run = Run{fd, begin, end};
      return;
    }
    run->end = end;
    if (run->end - run->begin >= kReturnBytes) {
      punch(*run);
      // The run goes on from its last, partly written page.
      run->begin = run->end / kPage * kPage;
    }
  }

 private:
  static constexpr off_t kPage = 4096;
  struct Run {
    int fd;
    off_t begin;
    off_t end;
  };

  static void punch(const Run& run) {
    const off_t from = (run.begin + kPage - 1) / kPage * kPage;
    const off_t to = run.end / kPage * kPage;
    if (to > from) ::fallocate(run.fd, FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE, from, to - from);
  }

  std::vector<Run> runs_;  // one per file, a few files
};

// The files' blocks, read in order into a few buffers: on a thread of its own while the caller
// writes the blocks before them, or, without that thread, by the caller when it asks. With
// freeSources the pages of the blocks written are given back, on that thread too, so that the
// writing never waits for it.
class ReadAhead {
 public:
  ReadAhead(std::vector<const Block*> fileBlocks, bool onThread, bool freeSources)
      : blocks_(std::move(fileBlocks)),
        buffers_(onThread ? kAheadBlocks : 1),
        free_(freeSources) {
    if (!onThread || blocks_.empty()) return;
    try {
      thread_ = std::thread([this] { readAll(); });
    } catch (const std::system_error&) {
      buffers_.resize(1);  // no thread to be had: the caller reads
    }
  }
  ReadAhead(const ReadAhead&) = delete;
  ReadAhead& operator=(const ReadAhead&) = delete;
  ~ReadAhead() {
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    changed_.notify_all();
    if (thread_.joinable()) thread_.join();
  }

  // The bytes of file block k, taken in increasing order, each once its predecessor is done
  // with: valid until done(k).
  std::expected<std::string_view, Error> take(size_t k) {
    std::string& buffer = buffers_[k % buffers_.size()];
    if (!thread_.joinable()) {
      if (auto read = readBlock(*blocks_[k], buffer); !read) return std::unexpected(read.error());
      return std::string_view(buffer);
    }
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return read_ > k || failure_; });
    if (read_ <= k) return std::unexpected(*failure_);
    return std::string_view(buffer);
  }

  // Block k is written: its buffer may take a later block, and its pages may go.
  void done(size_t k) {
    if (!thread_.joinable()) {
      if (free_) pages_.written(*blocks_[k]);
      return;
    }
    {
      std::lock_guard lock(mutex_);
      released_ = k + 1;
      ahead_ -= blocks_[k]->length;
    }
    changed_.notify_all();
  }

 private:
  void readAll() {
    size_t freed = 0;  // the blocks whose pages are given back
    auto giveBack = [&](size_t written) {
      for (; free_ && freed < written; ++freed) pages_.written(*blocks_[freed]);
    };
    for (size_t k = 0; k < blocks_.size(); ++k) {
      size_t written = 0;
      bool stop = false;
      {
        std::unique_lock lock(mutex_);
        // A free buffer for block k (every block, however large, once those before it are
        // written).
        changed_.wait(lock, [&] {
          return stopping_ || k == released_ ||
                 (k - released_ < buffers_.size() &&
                  ahead_ + blocks_[k]->length <= kAheadBytes);
        });
        ahead_ += blocks_[k]->length;
        written = released_;
        stop = stopping_;
      }
      giveBack(written);
      if (stop) return;
      std::expected<void, Error> read = readBlock(*blocks_[k], buffers_[k % buffers_.size()]);
      {
        std::lock_guard lock(mutex_);
        if (read) {
          read_ = k + 1;
        } else {
          failure_ = std::move(read.error());
        }
      }
      changed_.notify_all();
      if (!read) return;
    }
    // Every block is read: the pages of each go back as soon as it is written, not all at the
    // end, where the last few MiB would otherwise wait for room the spool still holds.
    while (free_ && freed < blocks_.size()) {
      size_t written = 0;
      bool stop = false;
      {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return stopping_ || released_ > freed; });
        written = released_;
        stop = stopping_;
      }
      giveBack(written);
      if (stop) return;
    }
  }

  std::vector<const Block*> blocks_;
  std::vector<std::string> buffers_;  // block k goes into buffers_[k % size]
  bool free_;
  PageReturn pages_;  // used by the reading thread, or by the caller when there is none
  std::thread thread_;

  std::mutex mutex_;  // guards what is below
  std::condition_variable changed_;
  size_t read_ = 0;      // the blocks read so far
  size_t released_ = 0;  // the blocks written so far, whose buffers are free again
  size_t ahead_ = 0;     // bytes of the blocks being read or read, not yet written
  std::optional<Error> failure_;  // why block read_ could not be read
  bool stopping_ = false;
};

// Hands every block's bytes to write, in order; write returns false to stop. The error is a
// failure to read a file.
std::expected<void, Error> forEachBlock(
    const std::vector<Stretch>& stretches,
    const std::function<bool(std::string_view)>& write, bool freeSources) {
  const std::vector<Block> blocks = blocksOf(stretches);
  std::vector<const Block*> fileBlocks;
  for (const Block& b : blocks) {
    if (b.stretch->source >= 0) fileBlocks.push_back(&b);
  }
  // On one CPU a second thread would only take turns with this one.
  ReadAhead ahead(std::move(fileBlocks), usableCpus() > 1, freeSources);
  size_t k = 0;  // the next file block
  for (const Block& b : blocks) {
    if (b.stretch->source < 0) {
      if (!write(b.stretch->memory.substr(b.offset, b.length))) return {};
      continue;
    }
    std::expected<std::string_view, Error> bytes = ahead.take(k);
    if (!bytes) return std::unexpected(bytes.error());
    if (!write(*bytes)) return {};
    ahead.done(k++);
  }
  return {};
}

}  // namespace

std::expected<void, Error> readStretches(const std::vector<Stretch>& stretches,
                                         const std::function<bool(std::string_view)>& write) {
  return forEachBlock(stretches, write, false);
}

std::expected<void, Error> copyStretches(int fd, const std::vector<Stretch>& stretches,
                                         bool freeSources) {
  std::expected<void, Error> written;
  std::expected<void, Error> read =
      forEachBlock(
          stretches,
          [&](std::string_view bytes) {
            written = writeAll(fd, bytes);
            return written.has_value();
          },
          freeSources);
  if (!read) return read;
  return written;
}

}  // namespace sqlsift
