#pragma once

// The batches of one table scan that are out on the matcher pool, oldest first. The reader
// submits each batch as it fills and takes finished ones back in submission order into the
// sink, so the findings keep scan order whichever thread matched them. The reader waits while
// too much is in flight, which keeps memory flat on a table of any size. With a pool of no
// threads each batch is matched on the reader's thread as it is submitted, where its values
// lie, and the findings go to the sink in pieces of a few hundred KB.

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <vector>

#include "detect/finding_sink.h"
#include "detect/matcher.h"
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

  // True when submit matches each batch at once, on the calling thread: the reader may then
  // lend it rows (RowBatch::lendRow) and hand it over after every row.
  bool matchesInPlace() const { return pool_.threads() == 0; }

  // Takes the batch's rows, leaving it empty for the rows that follow. On the pool: first waits
  // while the window is full. In place: matches them before it returns.
  void submit(RowBatch& batch);
  void submit(RowBatch&& batch) { submit(batch); }

  // As submit, for the table's last rows, which the reader would wait for at once: matched on
  // the calling thread, unless they are one large value, whose entries go to the pool. Most
  // tables fit in one batch, and a hand-over to the pool and back costs them more than their
  // matching does.
  void submitLast(RowBatch& batch);
  void submitLast(RowBatch&& batch) { submitLast(batch); }

  // Waits for every batch in flight and hands their findings to the sink, in order.
  void finish();

  // The findings handed to the sink so far, by risk level.
  const RiskTally& tally() const { return tally_; }

 private:
  struct Pending;

  // Waits for room, then puts the batch in flight; the last one is matched on this thread.
  void enqueue(RowBatch& batch, bool last);
  void matchWhole(Pending& pending);
  void matchByEntry(Pending& pending);
  void markDone(Pending& pending);
  void matchInPlace(RowBatch& batch);
  // Hands the findings matched in place so far to the sink.
  void takeMatchedInPlace();
  // Hands the oldest batches that are done to the sink; with wait, first waits for the oldest.
  void takeFinished(bool wait);

  MatcherPool& pool_;
  const TableShape& shape_;
  FindingSink& sink_;
  size_t maxBatches_;
  RiskTally tally_;
  // In place only: the reader's matcher and its scratch room, and the findings not handed to
  // the sink yet.
  std::unique_ptr<Matcher> matcher_;
  std::vector<Match> matches_;
  MatchedValues inPlace_;

  std::mutex mutex_;
  std::condition_variable finished_;
  std::deque<std::unique_ptr<Pending>> inFlight_;  // the reader's alone; done is under mutex_
  size_t bytesInFlight_ = 0;
};

}  // namespace sqlsift
