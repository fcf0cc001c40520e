#pragma once

// The schemas of a run handed out to its jobs, and the scans that jobs without a schema of their
// own may join: once every schema is taken, an idle job helps read the tables of the scan that
// has the most left, so that a large schema does not keep one connection busy while the others
// wait.

#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "all/shared_scan.h"

namespace sqlsift::all {

class JoinBoard {
 public:
  // A schema taken, until its scan is over: while its table list is read, jobs that look for
  // tables wait for it.
  class Ticket {
   public:
    Ticket(Ticket&& other) noexcept;
    Ticket(const Ticket&) = delete;
    Ticket& operator=(const Ticket&) = delete;
    Ticket& operator=(Ticket&&) = delete;
    // Withdraws the scan from the board.
    ~Ticket();

    size_t schema() const { return schema_; }
    // Offers the scan's tables to the jobs that look for some.
    void open(std::shared_ptr<SharedScan> scan);

   private:
    friend class JoinBoard;
    Ticket(JoinBoard& board, size_t schema) : board_(&board), schema_(schema) {}
    JoinBoard* board_;  // null once moved from
    size_t schema_;
    std::shared_ptr<SharedScan> scan_;
  };

  explicit JoinBoard(size_t schemas) : schemas_(schemas) {}

  // The next schema, in list order; none once every schema is taken.
  std::optional<Ticket> takeSchema();

  // A scan with tables not yet taken, the one with the most; waits while a schema taken has not
  // listed its tables yet. None when no scan has any left and none is coming.
  std::shared_ptr<SharedScan> pick();

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  size_t schemas_;
  size_t next_ = 0;
  size_t listing_ = 0;  // schemas taken whose scan is not open yet, nor over
  std::vector<std::shared_ptr<SharedScan>> open_;
};

}  // namespace sqlsift::all
