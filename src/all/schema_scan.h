#pragma once

#include <cstdint>
#include <string>

#include "all/join_board.h"
#include "all/schema_outcome.h"
#include "detect/matcher_pool.h"
#include "options/config.h"

namespace sqlsift::all {

// sqlsift's scan of one schema on a connection of its own, the report written whole or not at all
// (writeWhole) into reportPath, byte for byte as `sqlsift -json -output` writes it. The progress
// lines are dropped; each warning, the database layer's included, goes to standard error as a
// log line that names the schema, and is counted. `connection` gives the login settings and the
// patterns; its Database is replaced by `schema`. With a baselineDir, the findings are compared
// with the schema's report there, and the new ones go to newReportPath as well
// (baseline_check.h). With a maxLoad, each table waits while the server is busy (load_gate.h).
// With a ticket, once the table list is read, the scan is open for idle jobs to join on
// connections of their own (shared_scan.h).
SchemaOutcome scanSchema(const Config& connection, const std::string& schema,
                         const std::string& reportPath, MatcherPool& pool,
                         const std::string& baselineDir = {},
                         const std::string& newReportPath = {}, int64_t maxLoad = 0,
                         JoinBoard::Ticket* ticket = nullptr);

}  // namespace sqlsift::all
