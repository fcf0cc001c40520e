/*
 * Lets several connections draw from one table list: each runs the same loop through a lane of the
 * stitch, and the result is read once the stitch has taken in every table.
 */
#include "all/shared_scan.h"

#include <optional>
#include <string_view>
#include <utility>

#include "detect/database_scan.h"

namespace sqlsift::all {

// The stitch is given the member tables_, as the parameter has been moved from by then and the
// stitch keeps a reference.
SharedScan::SharedScan(const Config& config, std::vector<std::string> tables, FindingSink& sink,
                       ScanLog& log, MatcherPool& pool, BeforeTable beforeTable)
    : config_(config),
      tables_(std::move(tables)),
      pool_(pool),
      beforeTable_(std::move(beforeTable)),
      stitch_(sink, log, tables_) {}

void SharedScan::scanTables(db::Db& db, ScanLog*& dbLog, ScanLog* after) {
  TableStitch::Lane lane(stitch_);
  const ScanContext context{lane, lane, pool_, beforeTable_};
  dbLog = &lane;
  while (std::optional<size_t> index = lane.take()) {
    lane.finish(scanListedTable(db, config_, tables_[*index], context));
  }
  // Moved off the lane before the lane is destroyed at the end of this scope, so no later line
  // reaches a dead object.
  dbLog = after;
}

void SharedScan::scanOn(db::Db& db, ScanLog*& dbLog) {
  ScanLog* const schemaLog = dbLog;
  scanTables(db, dbLog, schemaLog);
}

void SharedScan::join() {
  // Spares a login; if the last table goes elsewhere after this check, the loop simply takes none.
  if (untaken() == 0) return;
  ScanLog* dbLog = nullptr;
  std::expected<db::Db, Error> db = db::connectDB(config_, [&dbLog](std::string_view line) {
    if (dbLog != nullptr) dbLog->warning(line);
  });
  if (!db) return;
  scanTables(*db, dbLog, nullptr);
  db->close();
}

ScanResult SharedScan::finish() {
  stitch_.wait();
  ScanResult result;
  result.Database = config_.Database;
  result.Tables = stitch_.scannedTables();
  const RiskTally& tally = stitch_.tally();
  result.Rows = tally.findings;
  result.HighRisk = tally.high;
  result.MedRisk = tally.medium;
  result.LowRisk = tally.low;
  return result;
}

}  // namespace sqlsift::all
