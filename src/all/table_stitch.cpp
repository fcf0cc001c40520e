#include "all/table_stitch.h"

#include <utility>

namespace sqlsift::all {
namespace {

// A lane keeps this much of its tables' findings in memory, the rest in its spool.
constexpr size_t kLaneMemoryBytes = kSpoolMemoryBudget;

// The tables a lane may hold that wait for those before them: enough that a lane goes on past
// a slow table another lane reads, few enough that their lines and counts stay small.
constexpr size_t kHeldTables = 16;

}  // namespace

TableStitch::TableStitch(FindingSink& sink, ScanLog& log, const std::vector<std::string>& tables)
    : sink_(sink), log_(log), tables_(tables), slots_(tables.size()) {}

size_t TableStitch::untaken() {
  std::lock_guard lock(mutex_);
  return tables_.size() - next_;
}

void TableStitch::wait() {
  std::unique_lock lock(mutex_);
  done_.wait(lock, [&] { return head_ == tables_.size(); });
}

void TableStitch::advance() {
  while (head_ < slots_.size() && slots_[head_].lane != nullptr) {
    flush(head_);
    Slot& slot = slots_[head_];
    if (!slot.finished) break;  // it goes on straight to the sink
    if (slot.tally && !slot.lost) {
      ++scanned_;
      tally_.add(*slot.tally);
    }
    Lane& lane = *slot.lane;
    slot = Slot();
    ++head_;
    if (--lane.held_ == 0 && lane.spool_) {
      // Nothing of the lane waits any longer: its spool starts afresh.
      lane.spool_->truncate(0);
      lane.spoolRead_ = 0;
    }
    lane.stitched_.notify_one();
  }
  if (head_ == tables_.size()) done_.notify_all();
}

void TableStitch::flush(size_t index) {
  Slot& slot = slots_[index];
  if (slot.events.empty()) return;
  Lane& lane = *slot.lane;
  for (Event& event : slot.events) {
    switch (event.kind) {
      case Event::kFindings: {
        lane.memoryBytes_ -= event.text.size();
        FindingBatch batch{std::move(event.text), std::move(event.kept)};
        if (event.spooled > 0) {
          // The lane's tables are stitched in the order it took them, so its spool is read in
          // the order it was written.
          batch.Text.reserve(event.spooled);
          const size_t want = event.spooled;
          std::expected<void, Error> read =
              lane.spool_->read(lane.spoolRead_, [&](std::string_view block) {
                batch.Text.append(block.substr(0, want - batch.Text.size()));
                return batch.Text.size() < want;
              });
          lane.spoolRead_ += want;
          if (!read && !slot.lost) {
            // The bytes are gone: the table is reported as not read, as a scan cut off is.
            slot.lost = true;
            sink_.dropTable();
            log_.warning("Warning: failed to scan table " + tables_[index] + ": " +
                         read.error().message);
          }
        }
        if (!slot.lost) sink_.append(std::move(batch));
        break;
      }
      case Event::kBegin:
        sink_.beginTable();
        break;
      case Event::kDrop:
        sink_.dropTable();
        break;
      case Event::kProgress:
        log_.progress(event.text);
        break;
      case Event::kWarning:
        log_.warning(event.text);
        break;
    }
  }
  slot.events.clear();
}

TableStitch::Lane::Lane(TableStitch& stitch) : stitch_(stitch) {}

TableStitch::Lane::~Lane() {
  std::unique_lock lock(stitch_.mutex_);
  stitched_.wait(lock, [&] { return held_ == 0; });
}

std::optional<size_t> TableStitch::Lane::take() {
  std::unique_lock lock(stitch_.mutex_);
  // The head is never a table of a lane waiting here, so the tables before go on and come.
  stitched_.wait(lock, [&] { return held_ < kHeldTables; });
  if (stitch_.next_ == stitch_.tables_.size()) return std::nullopt;
  index_ = stitch_.next_++;
  stitch_.slots_[index_].lane = this;
  ++held_;
  return index_;
}

void TableStitch::Lane::finish(std::optional<RiskTally> tally) {
  std::lock_guard lock(stitch_.mutex_);
  Slot& slot = stitch_.slots_[index_];
  slot.tally = tally;
  slot.finished = true;
  if (isHead()) stitch_.advance();
}

void TableStitch::Lane::encode(const FindingView& finding, FindingBatch& batch) const {
  stitch_.sink_.encode(finding, batch);
}

void TableStitch::Lane::pass(Event event) {
  Slot& slot = stitch_.slots_[index_];
  if (isHead()) {
    stitch_.flush(index_);
    switch (event.kind) {
      case Event::kFindings:
        if (!slot.lost) stitch_.sink_.append(FindingBatch{std::move(event.text),
                                                          std::move(event.kept)});
        break;
      case Event::kBegin:
        stitch_.sink_.beginTable();
        break;
      case Event::kDrop:
        stitch_.sink_.dropTable();
        break;
      case Event::kProgress:
        stitch_.log_.progress(event.text);
        break;
      case Event::kWarning:
        stitch_.log_.warning(event.text);
        break;
    }
    return;
  }
  if (event.kind == Event::kFindings && memoryBytes_ + event.text.size() > kLaneMemoryBytes) {
    if (!spool_) spool_ = std::make_unique<Spool>();
    event.spooled = event.text.size();
    // Should the spool's files fail, it keeps the bytes in memory; the schema's own sink says
    // so, as it takes the same bytes on.
    (void)spool_->append(std::move(event.text));
    event.text.clear();
  }
  if (event.kind == Event::kFindings) memoryBytes_ += event.text.size();
  slot.events.push_back(std::move(event));
}

void TableStitch::Lane::append(FindingBatch&& batch) {
  if (batch.Text.empty() && batch.Kept.empty()) return;
  std::lock_guard lock(stitch_.mutex_);
  pass(Event{Event::kFindings, std::move(batch.Text), 0, std::move(batch.Kept)});
}

void TableStitch::Lane::beginTable() {
  std::lock_guard lock(stitch_.mutex_);
  pass(Event{Event::kBegin, {}, 0, {}});
}

void TableStitch::Lane::dropTable() {
  std::lock_guard lock(stitch_.mutex_);
  pass(Event{Event::kDrop, {}, 0, {}});
}

void TableStitch::Lane::progress(std::string_view text) {
  std::lock_guard lock(stitch_.mutex_);
  pass(Event{Event::kProgress, std::string(text), 0, {}});
}

void TableStitch::Lane::warning(std::string_view message) {
  std::lock_guard lock(stitch_.mutex_);
  pass(Event{Event::kWarning, std::string(message), 0, {}});
}

}  // namespace sqlsift::all
