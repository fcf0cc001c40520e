#include "report/spool.h"

#include <algorithm>
#include <cstdlib>
#include <map>
#include <utility>

#include "report/spool_copy.h"

namespace sqlsift {
namespace {

// Pieces of at least this share of the memory budget are handed to the writers as they are.
constexpr size_t kWholePieceShare = 16;

// /var/tmp, not /tmp: where /tmp is a tmpfs (Debian 13, Fedora), its pages are memory, and a
// large report spooled there would take as much memory as keeping it.
std::string defaultTempDir() {
  const char* dir = std::getenv("TMPDIR");
  return dir != nullptr && *dir != '\0' ? dir : "/var/tmp";
}

}  // namespace

Spool::Spool(size_t memoryBudget, std::string tempDir)
    : budget_(memoryBudget),
      writers_(tempDir.empty() ? defaultTempDir() : std::move(tempDir)) {}

std::expected<void, Error> Spool::append(std::string&& bytes) {
  size_ += bytes.size();
  if (inMemoryOnly_) {
    memory_ += bytes;
    return {};
  }
  // A write that failed since the last call is said now.
  if (std::optional<Error> failed = writers_.failure()) {
    return keepInMemory(std::move(bytes), std::move(*failed));
  }
  if (bytes.size() >= std::max<size_t>(1, budget_ / kWholePieceShare)) {
    // A piece of some size (a batch's findings) goes to a writer as it is, after what waits in
    // memory: joining it to the others would copy every byte once more on the caller's thread.
    std::expected<void, Error> first;
    if (!memory_.empty()) first = handOver(std::exchange(memory_, std::string()));
    std::expected<void, Error> second = handOver(std::move(bytes));
    return first ? second : first;
  }
  if (memory_.empty()) {
    memory_ = std::move(bytes);  // taken over rather than copied
  } else {
    memory_ += bytes;
  }
  if (memory_.size() < budget_) return {};
  return handOver(std::exchange(memory_, std::string()));
}

std::expected<void, Error> Spool::handOver(std::string&& buffer) {
  if (inMemoryOnly_) {
    memory_ += buffer;
    return {};
  }
  const size_t size = buffer.size();
  std::expected<SpoolWriters::Place, Error> place = writers_.hand(std::move(buffer));
  // On failure the buffer is still ours.
  if (!place) return keepInMemory(std::move(buffer), std::move(place.error()));
  pieces_.push_back(Piece{size, {}, true, *place});
  piecesSize_ += size;
  return {};
}

std::expected<void, Error> Spool::keepInMemory(std::string&& pending, Error reason) {
  inMemoryOnly_ = true;
  settle();
  memory_ += pending;
  return std::unexpected(std::move(reason));
}

void Spool::settle() {
  writers_.settle();
  if (!writers_.failure()) return;
  std::map<std::pair<size_t, off_t>, std::string> unwritten;
  for (SpoolWriters::Unwritten& u : writers_.takeUnwritten()) {
    unwritten.emplace(std::pair(u.place.file, u.place.at), std::move(u.bytes));
  }
  if (unwritten.empty()) return;
  for (Piece& piece : pieces_) {
    if (!piece.inFile) continue;
    auto it = unwritten.find(std::pair(piece.place.file, piece.place.at));
    if (it == unwritten.end()) continue;
    piece.bytes = std::move(it->second);
    piece.inFile = false;
  }
}

std::expected<void, Error> Spool::finishWriting() {
  if (inMemoryOnly_) return {};
  settle();
  if (std::optional<Error> failed = writers_.failure()) {
    return keepInMemory(std::string(), std::move(*failed));
  }
  return {};
}

bool Spool::usesFile() {
  settle();
  return std::any_of(pieces_.begin(), pieces_.end(), [](const Piece& p) { return p.inFile; });
}

void Spool::truncate(size_t size) {
  settle();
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
    if (!last.inFile) last.bytes.resize(keep);
    last.size = keep;
    piecesSize_ = size;
  }
  // Later pieces go to each file from the end of what it still holds.
  std::vector<off_t> ends(writers_.files(), 0);
  for (const Piece& piece : pieces_) {
    if (piece.inFile) ends[piece.place.file] = piece.place.at + static_cast<off_t>(piece.size);
  }
  writers_.restartAt(ends);
}

std::vector<Stretch> Spool::stretches(size_t from) const {
  std::vector<Stretch> out;
  size_t at = 0;  // where the piece begins in the contents
  for (const Piece& piece : pieces_) {
    const size_t begin = std::max(from, at);
    at += piece.size;
    if (begin >= at) continue;
    const size_t skip = begin - (at - piece.size);
    Stretch& s = out.emplace_back();
    s.length = piece.size - skip;
    if (piece.inFile) {
      s.source = writers_.fd(piece.place.file);
      s.sourceOffset = piece.place.at + static_cast<off_t>(skip);
    } else {
      s.memory = std::string_view(piece.bytes).substr(skip);
    }
  }
  const std::string_view rest = std::string_view(memory_).substr(std::max(from, at) - at);
  if (!rest.empty()) out.push_back(Stretch{.memory = rest, .length = rest.size()});
  return out;
}

std::expected<void, Error> Spool::read(size_t from,
                                       const std::function<bool(std::string_view)>& write) {
  settle();
  return readStretches(stretches(from), write);
}

std::expected<void, Error> Spool::copyTo(int fd, size_t from) {
  settle();
  return copyStretches(fd, stretches(from), false);
}

std::expected<void, Error> Spool::moveTo(int fd, size_t from) {
  settle();
  std::expected<void, Error> moved = copyStretches(fd, stretches(from), true);
  truncate(0);
  return moved;
}

}  // namespace sqlsift
