#pragma once

#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "db/handle.h"
#include "detect/finding.h"
#include "detect/scan_context.h"
#include "detect/table_findings.h"
#include "error.h"
#include "options/config.h"

namespace sqlsift {

// Scans every base table of config.Database: progress lines and one warning per failed table to
// context.log, every finding in scan order to context.sink, and the counts and tallies by risk
// level in the result.
std::expected<ScanResult, Error> scanDatabase(db::Db& db, const Config& config,
                                              const ScanContext& context);

// scanDatabase in its steps, for a command that reads one schema's tables on several
// connections at once.

// Before any table: the warnings about unknown patterns, then the table list and its progress
// line. The error is the scan's failure.
std::expected<std::vector<std::string>, Error> listTablesToScan(db::Db& db, const Config& config,
                                                                ScanLog& log);

// One table of the list: its text columns, then its rows, with the table's progress lines and
// warnings. The table's tally when it was scanned (it counts in ScanResult::Tables), else none.
std::optional<RiskTally> scanListedTable(db::Db& db, const Config& config,
                                         const std::string& table, const ScanContext& context);

// Counts a scanned table's tally in the result.
void addScannedTable(ScanResult& result, const RiskTally& tally);

}  // namespace sqlsift
