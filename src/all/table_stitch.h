#pragma once

// One schema's tables scanned on several connections at once, put back together: each table's
// findings and log lines reach the schema's sink and log in table order, as one connection that
// reads the tables one after another gives them. The tables are handed out in list order; the
// first table not yet stitched (the head) goes straight through, every later one waits in its
// lane, its findings in memory up to a small budget and in a spool beyond it. A lane holds at
// most one table that waits for those before it, so memory stays bounded by the lanes.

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

  // Under mutex_: stitches the head table and those after it that are finished.
  void advance();

  FindingSink& sink_;
  ScanLog& log_;
  const std::vector<std::string>& tables_;
  std::mutex mutex_;  // guards everything below and every lane's table; the sink is used under it
  std::condition_variable done_;  // every table stitched
  size_t next_ = 0;             // the next table to hand out
  size_t head_ = 0;             // the first table not stitched yet
  std::vector<Lane*> holders_;  // per table: the lane that holds it, until stitched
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

  // The next table's index in the list, none when every table is handed out. First waits until
  // the lane's previous table is stitched.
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

  // What the scan gave the lane, in order, while its table was not the head.
  struct Event {
    enum Kind { kFindings, kBegin, kDrop, kProgress, kWarning } kind;
    std::string text;       // the findings' text when in memory, or the line
    size_t spooled = 0;     // the findings' text's length when in the spool
    std::vector<Finding> kept;
  };

  bool isHead() const { return holding_ && index_ == stitch_.head_; }
  void keep(Event event);
  // Under the stitch's mutex, with the lane's table the head: hands what waits to the schema's
  // sink and log.
  void flush();

  TableStitch& stitch_;
  // Each lane waits on its own: a table stitched wakes only the lane that held it.
  std::condition_variable stitched_;
  size_t index_ = 0;
  bool holding_ = false;   // from take until the table is stitched
  bool finished_ = false;  // the table's scan is over
  bool lost_ = false;      // findings of the table could not be read back from the spool
  std::optional<RiskTally> tally_;
  std::vector<Event> events_;
  size_t memoryBytes_ = 0;        // findings' text kept in events_
  std::unique_ptr<Spool> spool_;  // findings' text beyond the budget, made when first needed
  size_t spoolRead_ = 0;          // how far flush has read the spool
};

}  // namespace sqlsift::all
