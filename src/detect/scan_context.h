#pragma once

#include <functional>

#include "db/handle.h"
#include "detect/finding_sink.h"
#include "detect/matcher_pool.h"
#include "detect/scan_log.h"

namespace sqlsift {

// Called before each table with the connection that is to read it, idle then; may wait.
using BeforeTable = std::function<void(db::Db&)>;

// What a scan works with beside the connection: where its findings and its messages go, and
// the threads that match. All three outlive the scan.
struct ScanContext {
  FindingSink& sink;
  ScanLog& log;
  MatcherPool& pool;
  // Empty: nothing is called before a table, and nothing more is sent.
  BeforeTable beforeTable = {};
};

}  // namespace sqlsift
