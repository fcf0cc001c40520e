#pragma once

// The batches of one table scan that are out on the matcher pool, oldest first. The reader
// submits each batch as it fills and takes finished ones back in submission order into the
// sink, so the findings keep scan order whichever thread matched them. The reader waits while
// too much is in flight, which keeps memory flat on a table of any size. With a pool of no
// threads each batch is matched on the reader's thread as it is submitted, and handed to the
// sink at once.

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>

#include "detect/finding_sink.h"
#include "detect/matcher_pool.h"
#include "detect/row_batch.h"
#include "detect/table_findings.h"

namespace sqlsift {

// A value at least this long is a batch of its own, and its catalogue entries are matched on
// several threads at once.
inline constexpr size_t kSplitValueBytes = size_t{1} << 20;

class BatchWindow {
 public:
  // pool, shape and sink must outlive the window.
  BatchWindow(MatcherPool& pool, const TableShape& shape, FindingSink& sink);
  BatchWindow(const BatchWindow&) = delete;
  BatchWindow& operator=(const BatchWindow&) = delete;
  // Waits for what is still in flight and hands it to the sink.
  ~BatchWindow();

  // Hands a batch to the pool; first waits while the window is full.
  void submit(RowBatch&& batch);

  // Waits for every batch in flight and hands their findings to the sink, in order.
  void finish();

  // The findings handed to the sink so far, by risk level.
  const RiskTally& tally() const { return tally_; }

 private:
  struct Pending;

  void matchWhole(Pending& pending);
  void matchByEntry(Pending& pending);
  void markDone(Pending& pending);
  // Hands the oldest batches that are done to the sink; with wait, first waits for the oldest.
  void takeFinished(bool wait);

  MatcherPool& pool_;
  const TableShape& shape_;
  FindingSink& sink_;
  size_t maxBatches_;
  RiskTally tally_;

  std::mutex mutex_;
  std::condition_variable finished_;
  std::deque<std::unique_ptr<Pending>> inFlight_;  // the reader's alone; done is under mutex_
  size_t bytesInFlight_ = 0;
};

}  // namespace sqlsift
