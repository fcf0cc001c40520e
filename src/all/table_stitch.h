#pragma once

// One schema's tables scanned on several connections at once, put back together: each table's
// findings and log lines reach the schema's sink and log in table order, as one connection that
// reads the tables one after another gives them. The tables are handed out in list order; the
// first table not yet stitched (the head) goes straight through, every later one waits in its
// lane, the lane's findings in memory up to a small budget and in a spool beyond it. A lane
// holds a few tables at most that wait for those before it, so that one slow table does not
// stop the others, and memory stays bounded by the lanes.

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "detect/finding.h"
#include "detect/finding_sink.h"
#include "detect/scan_log.h"
#include "detect/table_findings.h"
#include "report/spool.h"

namespace sqlsift::all {

class TableStitch {
 public:
  class Lane;

  // The schema's sink and log, and its table list; all three must outlive the stitch.
  TableStitch(FindingSink& sink, ScanLog& log, const std::vector<std::string>& tables);
  TableStitch(const TableStitch&) = delete;
  TableStitch& operator=(const TableStitch&) = delete;

  // How many tables are not handed out yet.
  size_t untaken();

  // Waits until every table is stitched, then the scanned ones' count and tally.
  void wait();
  int64_t scannedTables() const { return scanned_; }
  const RiskTally& tally() const { return tally_; }

 private:
  friend class Lane;

  // What the scan gave a table's lane, in order, while the table was not the head.
  struct Event {
    enum Kind { kFindings, kBegin, kDrop, kProgress, kWarning } kind;
    std::string text;    // the findings' text when in memory, or the line
    size_t spooled = 0;  // the findings' text's length when in the lane's spool
    std::vector<Finding> kept;
  };
  // A table from its taking until it is stitched.
  struct Slot {
    Lane* lane = nullptr;
    bool finished = false;  // the table's scan is over
    bool lost = false;      // findings of the table could not be read back from the spool
    std::optional<RiskTally> tally;
    std::vector<Event> events;
  };

  // Under mutex_: stitches the head table and those after it that are finished.
  void advance();
  // Under mutex_, with the table the head: hands what waits to the schema's sink and log.
  void flush(size_t index);

  FindingSink& sink_;
  ScanLog& log_;
  const std::vector<std::string>& tables_;
  std::mutex mutex_;  // guards everything below and every lane's table; the sink is used under it
  std::condition_variable done_;  // every table stitched
  size_t next_ = 0;             // the next table to hand out
  size_t head_ = 0;             // the first table not stitched yet
  std::vector<Slot> slots_;     // per table
  int64_t scanned_ = 0;
  RiskTally tally_;
};

// One connection's part: its thread takes a table, scans it with the lane as its sink and log,
// and finishes it, until none is left. Used by that thread only.
class TableStitch::Lane : public FindingSink, public ScanLog {
 public:
  explicit Lane(TableStitch& stitch);
  // Waits until the lane's last table is stitched.
  ~Lane() override;
  Lane(const Lane&) = delete;
  Lane& operator=(const Lane&) = delete;

  // The next table's index in the list, none when every table is handed out. First waits
  // while the lane holds as many tables as it may that wait for those before them.
  std::optional<size_t> take();
  // Ends the table taken; its tally when it was scanned.
  void finish(std::optional<RiskTally> tally);

  void encode(const FindingView& finding, FindingBatch& batch) const override;
  void append(FindingBatch&& batch) override;
  void beginTable() override;
  void dropTable() override;
  void progress(std::string_view text) override;
  void warning(std::string_view message) override;

 private:
  friend class TableStitch;

  bool isHead() const { return stitch_.head_ == index_; }
  // Under the stitch's mutex: the event goes to the schema when the lane's table is the head,
  // else it waits.
  void pass(Event event);

  TableStitch& stitch_;
  // Each lane waits on its own: a table stitched wakes only the lane that held it.
  std::condition_variable stitched_;
  size_t index_ = 0;  // the table being read
  size_t held_ = 0;   // tables taken and not stitched yet
  size_t memoryBytes_ = 0;        // findings' text waiting in memory
  std::unique_ptr<Spool> spool_;  // findings' text beyond the budget, made when first needed
  size_t spoolRead_ = 0;          // how far stitching has read the spool
};

}  // namespace sqlsift::all
