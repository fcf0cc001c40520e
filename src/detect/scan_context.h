#pragma once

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
};

}  // namespace sqlsift
