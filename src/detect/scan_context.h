#pragma once

#include <functional>

#include "db/handle.h"
#include "detect/finding_sink.h"
#include "detect/matcher_pool.h"
#include "detect/scan_log.h"

namespace sqlsift {

// What a scan works with beside the connection: where its findings and its messages go, and
// the threads that match. All three outlive the scan.
struct ScanContext {
  FindingSink& sink;
  ScanLog& log;
  MatcherPool& pool;
  // Called before each table with the connection that is to read it, idle then; may wait.
  // Empty: nothing is called, and nothing more is sent.
  std::function<void(db::Db&)> beforeTable = {};
};

}  // namespace sqlsift
