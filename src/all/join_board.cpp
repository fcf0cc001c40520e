/*
 * Guards the schema counter, the count of schemas still listing and the open scans with one mutex;
 * a Ticket's open or destruction changes them and wakes the jobs waiting in pick.
 */
#include "all/join_board.h"

#include <algorithm>
#include <utility>

namespace sqlsift::all {

JoinBoard::Ticket::Ticket(Ticket&& other) noexcept
    : board_(std::exchange(other.board_, nullptr)),
      schema_(other.schema_),
      scan_(std::move(other.scan_)) {}

JoinBoard::Ticket::~Ticket() {
  if (board_ == nullptr) return;
  std::lock_guard lock(board_->mutex_);
  if (scan_) {
    std::erase(board_->open_, scan_);
  } else {
    // A ticket that ends without open is still counted as listing; left so, pick would wait for
    // its tables forever.
    --board_->listing_;
  }
  board_->changed_.notify_all();
}

void JoinBoard::Ticket::open(std::shared_ptr<SharedScan> scan) {
  std::lock_guard lock(board_->mutex_);
  if (scan_) return;
  scan_ = std::move(scan);
  --board_->listing_;
  board_->open_.push_back(scan_);
  board_->changed_.notify_all();
}

std::optional<JoinBoard::Ticket> JoinBoard::takeSchema() {
  std::lock_guard lock(mutex_);
  if (next_ == schemas_) return std::nullopt;
  ++listing_;
  return Ticket(*this, next_++);
}

std::shared_ptr<SharedScan> JoinBoard::pick() {
  std::unique_lock lock(mutex_);
  for (;;) {
    std::shared_ptr<SharedScan> best;
    // Starting from 0 with a strict comparison passes over scans with nothing untaken, and of
    // equals takes the first opened.
    size_t most = 0;
    for (const std::shared_ptr<SharedScan>& scan : open_) {
      if (size_t left = scan->untaken(); left > most) {
        most = left;
        best = scan;
      }
    }
    if (best || listing_ == 0) return best;
    changed_.wait(lock);
  }
}

}  // namespace sqlsift::all
