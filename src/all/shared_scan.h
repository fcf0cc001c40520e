#pragma once

// One schema's tables read on several connections at once: the schema's own, and those of jobs
// that have no schema left to take. Each connection sends, for each table it is given, what
// sqlsift sends for it (its text columns, then its rows), and the stitch puts the tables'
// findings and warnings back in table order, so the report is the one a single connection gives.

#include <string>
#include <vector>

#include "all/table_stitch.h"
#include "db/handle.h"
#include "detect/finding.h"
#include "detect/finding_sink.h"
#include "detect/matcher_pool.h"
#include "detect/scan_context.h"
#include "detect/scan_log.h"
#include "options/config.h"

namespace sqlsift::all {

class SharedScan {
 public:
  // config holds the schema's settings (its Database the schema) and is copied; sink, log and
  // pool are the schema's and the run's and must outlive every scanOn and join.
  // beforeTable is called before each table on the connection that reads it (scan_context.h).
  SharedScan(const Config& config, std::vector<std::string> tables, FindingSink& sink,
             ScanLog& log, MatcherPool& pool, BeforeTable beforeTable = {});

  // Scans tables on the schema's own connection until none is left. dbLog is where that
  // connection's diagnostic lines go: it points at the table's lane while a table is read, and
  // back at the schema's log afterwards.
  void scanOn(db::Db& db, ScanLog*& dbLog);

  // Opens a connection of its own with the schema's settings and scans tables on it until none
  // is left. A connection that cannot be opened takes no table and says nothing: the others read
  // the schema whole all the same. Its diagnostic lines outside a table (the login, the quit)
  // are dropped likewise, as a single connection would not give them.
  void join();

  // How many tables no connection has taken yet.
  size_t untaken() { return stitch_.untaken(); }

  // Waits until every table is stitched; the scan's result.
  ScanResult finish();

 private:
  // Takes tables on db until none is left, each with a lane of its own thread.
  void scanTables(db::Db& db, ScanLog*& dbLog, ScanLog* after);

  Config config_;
  std::vector<std::string> tables_;
  MatcherPool& pool_;
  BeforeTable beforeTable_;
  TableStitch stitch_;
};

}  // namespace sqlsift::all
