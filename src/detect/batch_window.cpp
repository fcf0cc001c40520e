#include "detect/batch_window.h"

#include <atomic>
#include <memory>
#include <utility>

namespace sqlsift {
namespace {

// Batches in flight per matcher thread: one being matched, one waiting, so no thread idles
// while the reader fills the next.
constexpr size_t kBatchesPerThread = 2;

// The memory that the batches in flight may keep at most, beside one larger batch alone.
constexpr size_t kMaxBytesInFlight = size_t{16} << 20;

// Findings matched in place go to the sink once their text is this long.
constexpr size_t kInPlaceHandOverBytes = size_t{256} << 10;

}  // namespace

struct BatchWindow::Pending {
  RowBatch rows;                     // let go once matched: the findings hold what they need
  size_t bytes = 0;                  // what rows kept, counted until the reader takes the batch
  std::vector<MatchedValues> parts;  // in scan order
  std::atomic<size_t> remaining{0};  // parts still being matched
  bool done = false;                 // under the window's mutex
  // Made only for a value matched entry by entry (it is some 70 KB); owned here so that it
  // lives until the last of its entries is matched, and freed once they are.
  std::unique_ptr<PreparedValue> prepared;
};

BatchWindow::BatchWindow(MatcherPool& pool, const TableShape& shape, FindingSink& sink)
    : pool_(pool), shape_(shape), sink_(sink), maxBatches_(kBatchesPerThread * pool.threads()) {
  if (matchesInPlace()) matcher_ = std::make_unique<Matcher>(shape.selection);
}

BatchWindow::~BatchWindow() { finish(); }

void BatchWindow::submit(RowBatch& batch) {
  if (batch.empty()) return;
  if (matchesInPlace()) {
    matchInPlace(batch);
    return;
  }
  enqueue(batch, false);
}

void BatchWindow::submitLast(RowBatch& batch) {
  if (batch.empty()) return;
  if (matchesInPlace()) {
    matchInPlace(batch);
    return;
  }
  enqueue(batch, true);
}

void BatchWindow::enqueue(RowBatch& batch, bool last) {
  takeFinished(false);
  while (!inFlight_.empty() && (inFlight_.size() >= maxBatches_ ||
                                bytesInFlight_ + batch.heldBytes() > kMaxBytesInFlight)) {
    takeFinished(true);
  }
  auto pending = std::make_unique<Pending>();
  RowBatch next = batch.successor();
  pending->rows = std::move(batch);
  batch = std::move(next);
  pending->bytes = pending->rows.heldBytes();
  Pending& p = *pending;
  bytesInFlight_ += p.bytes;
  inFlight_.push_back(std::move(pending));
  // Only a batch that is one large value alone is matched entry by entry; a batch of several
  // values can be as large, but each of them is matched whole.
  if (p.rows.valueCount() == 1 && p.rows.bytes() >= kSplitValueBytes) {
    pool_.submit([this, &p] { matchByEntry(p); });
  } else if (last) {
    matchWhole(p);
  } else {
    pool_.submit([this, &p] { matchWhole(p); });
  }
}

// One matcher for the whole scan and the batch's room kept: a row at a time costs no more than
// matching its values where they lie.
void BatchWindow::matchInPlace(RowBatch& batch) {
  batch.match(shape_, *matcher_, sink_, inPlace_, matches_);
  batch.clear();
  if (inPlace_.findings.Text.size() >= kInPlaceHandOverBytes) takeMatchedInPlace();
}

void BatchWindow::takeMatchedInPlace() {
  if (inPlace_.tally.findings == 0) return;  // nothing was encoded since the last time
  tally_.add(inPlace_.tally);
  sink_.append(std::move(inPlace_.findings));
  inPlace_ = MatchedValues();
}

void BatchWindow::matchWhole(Pending& p) {
  p.parts.resize(1);
  Matcher matcher(shape_.selection);
  std::vector<Match> matches;
  p.rows.match(shape_, matcher, sink_, p.parts[0], matches);
  markDone(p);
}

// One large value: the prefilter, the UTF-8 check and the cleaned copy once, then each entry
// that can match on a thread of its own. An entry's successive matches depend only on the
// value, so the entries' findings, put back in catalogue order, are the value's findings.
void BatchWindow::matchByEntry(Pending& p) {
  size_t column = 0;
  std::string_view rowId;
  const std::string_view value = p.rows.onlyValue(column, rowId);
  // prepareValue sets every field it reads later, as it does for a Matcher's own.
  p.prepared = std::make_unique_for_overwrite<PreparedValue>();
  prepareValue(value, shape_.selection, *p.prepared);
  std::vector<size_t> entries;
  for (size_t i = 0; i < kCatalogueSize; ++i) {
    if (p.prepared->found[i]) entries.push_back(i);
  }
  if (entries.empty()) {
    markDone(p);
    return;
  }
  p.parts.resize(entries.size());
  p.remaining.store(entries.size());
  auto matchEntry = [this, &p, column, rowId, value](size_t part, size_t entry) {
    std::vector<Match> matches;
    findEntry(*p.prepared, entry, matches);
    addFindings(shape_, rowId, column, value, matches, sink_, p.parts[part]);
    if (p.remaining.fetch_sub(1) == 1) markDone(p);
  };
  for (size_t k = 1; k < entries.size(); ++k) {
    pool_.submit([matchEntry, k, entry = entries[k]] { matchEntry(k, entry); });
  }
  matchEntry(0, entries[0]);
}

// Notified under the lock: once the reader sees done it may free the batch and the window.
void BatchWindow::markDone(Pending& p) {
  // The values go at once, so that a batch waiting for the ones before it to finish holds its
  // findings only, not both (with -json, the text of a large match is as large as its value).
  p.rows.release();
  p.prepared.reset();  // its views into the values are not read again
  std::lock_guard lock(mutex_);
  p.done = true;
  finished_.notify_all();
}

void BatchWindow::takeFinished(bool wait) {
  while (!inFlight_.empty()) {
    Pending& oldest = *inFlight_.front();
    {
      std::unique_lock lock(mutex_);
      if (wait) finished_.wait(lock, [&] { return oldest.done; });
      if (!oldest.done) return;
    }
    wait = false;
    for (MatchedValues& part : oldest.parts) {
      tally_.add(part.tally);
      sink_.append(std::move(part.findings));
    }
    bytesInFlight_ -= oldest.bytes;
    inFlight_.pop_front();
  }
}

void BatchWindow::finish() {
  while (!inFlight_.empty()) takeFinished(true);
  if (matchesInPlace()) takeMatchedInPlace();
}

}  // namespace sqlsift
