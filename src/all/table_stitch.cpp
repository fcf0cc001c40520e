#include "all/table_stitch.h"

#include <utility>

namespace sqlsift::all {
namespace {

// A lane keeps this much of its table's findings in memory, the rest in its spool.
constexpr size_t kLaneMemoryBytes = kSpoolMemoryBudget;

}  // namespace

TableStitch::TableStitch(FindingSink& sink, ScanLog& log, const std::vector<std::string>& tables)
    : sink_(sink), log_(log), tables_(tables), holders_(tables.size(), nullptr) {}

size_t TableStitch::untaken() {
  std::lock_guard lock(mutex_);
  return tables_.size() - next_;
}

void TableStitch::wait() {
  std::unique_lock lock(mutex_);
  done_.wait(lock, [&] { return head_ == tables_.size(); });
}

void TableStitch::advance() {
  while (head_ < holders_.size() && holders_[head_] != nullptr) {
    Lane& lane = *holders_[head_];
    lane.flush();
    if (!lane.finished_) break;  // it goes on straight to the sink
    if (lane.tally_) {
      ++scanned_;
      tally_.add(*lane.tally_);
    }
    lane.holding_ = false;
    lane.stitched_.notify_one();
    holders_[head_] = nullptr;
    ++head_;
  }
  if (head_ == tables_.size()) done_.notify_all();
}

TableStitch::Lane::Lane(TableStitch& stitch) : stitch_(stitch) {}

TableStitch::Lane::~Lane() {
  std::unique_lock lock(stitch_.mutex_);
  stitched_.wait(lock, [&] { return !holding_; });
}

std::optional<size_t> TableStitch::Lane::take() {
  std::unique_lock lock(stitch_.mutex_);
  // The head is never a table waiting here, so the tables before this one go on and it comes.
  stitched_.wait(lock, [&] { return !holding_; });
  if (stitch_.next_ == stitch_.tables_.size()) return std::nullopt;
  index_ = stitch_.next_++;
  stitch_.holders_[index_] = this;
  holding_ = true;
  finished_ = false;
  lost_ = false;
  tally_.reset();
  return index_;
}

void TableStitch::Lane::finish(std::optional<RiskTally> tally) {
  std::lock_guard lock(stitch_.mutex_);
  tally_ = lost_ ? std::nullopt : tally;
  finished_ = true;
  if (isHead()) stitch_.advance();
}

void TableStitch::Lane::encode(const FindingView& finding, FindingBatch& batch) const {
  stitch_.sink_.encode(finding, batch);
}

void TableStitch::Lane::keep(Event event) {
  if (event.kind == Event::kFindings && memoryBytes_ + event.text.size() > kLaneMemoryBytes) {
    if (!spool_) spool_ = std::make_unique<Spool>();
    event.spooled = event.text.size();
    // Should the spool's files fail, it keeps the bytes in memory; the schema's own sink says
    // so, as it takes the same bytes on.
    (void)spool_->append(std::move(event.text));
    event.text.clear();
  }
  memoryBytes_ += event.text.size();
  events_.push_back(std::move(event));
}

void TableStitch::Lane::append(FindingBatch&& batch) {
  if (batch.Text.empty() && batch.Kept.empty()) return;
  std::lock_guard lock(stitch_.mutex_);
  if (lost_) return;
  if (isHead()) {
    flush();
    stitch_.sink_.append(std::move(batch));
    return;
  }
  keep(Event{Event::kFindings, std::move(batch.Text), 0, std::move(batch.Kept)});
}

void TableStitch::Lane::beginTable() {
  std::lock_guard lock(stitch_.mutex_);
  if (isHead()) {
    flush();
    stitch_.sink_.beginTable();
    return;
  }
  keep(Event{Event::kBegin, {}, 0, {}});
}

void TableStitch::Lane::dropTable() {
  std::lock_guard lock(stitch_.mutex_);
  if (isHead()) {
    flush();
    stitch_.sink_.dropTable();
    return;
  }
  keep(Event{Event::kDrop, {}, 0, {}});
}

void TableStitch::Lane::progress(std::string_view text) {
  std::lock_guard lock(stitch_.mutex_);
  if (isHead()) {
    flush();
    stitch_.log_.progress(text);
    return;
  }
  keep(Event{Event::kProgress, std::string(text), 0, {}});
}

void TableStitch::Lane::warning(std::string_view message) {
  std::lock_guard lock(stitch_.mutex_);
  if (isHead()) {
    flush();
    stitch_.log_.warning(message);
    return;
  }
  keep(Event{Event::kWarning, std::string(message), 0, {}});
}

void TableStitch::Lane::flush() {
  if (events_.empty()) return;
  FindingSink& sink = stitch_.sink_;
  ScanLog& log = stitch_.log_;
  for (Event& event : events_) {
    switch (event.kind) {
      case Event::kFindings: {
        if (lost_) break;
        FindingBatch batch{std::move(event.text), std::move(event.kept)};
        if (event.spooled > 0) {
          batch.Text.reserve(event.spooled);
          const size_t end = spoolRead_ + event.spooled;
          std::expected<void, Error> read =
              spool_->read(spoolRead_, [&](std::string_view block) {
                batch.Text.append(block.substr(0, end - spoolRead_ - batch.Text.size()));
                return batch.Text.size() < event.spooled;
              });
          spoolRead_ = end;
          if (!read) {
            // The bytes are gone: the table is reported as not read, as a scan cut off is.
            sink.dropTable();
            log.warning("Warning: failed to scan table " + stitch_.tables_[index_] + ": " +
                        read.error().message);
            lost_ = true;
            tally_.reset();
            break;
          }
        }
        sink.append(std::move(batch));
        break;
      }
      case Event::kBegin:
        sink.beginTable();
        break;
      case Event::kDrop:
        sink.dropTable();
        break;
      case Event::kProgress:
        log.progress(event.text);
        break;
      case Event::kWarning:
        log.warning(event.text);
        break;
    }
  }
  events_.clear();
  memoryBytes_ = 0;
  if (spool_) {
    spool_->truncate(0);
    spoolRead_ = 0;
  }
}

}  // namespace sqlsift::all
