#pragma once

#include <expected>

#include "db/handle.h"
#include "detect/finding.h"
#include "detect/scan_context.h"
#include "error.h"
#include "options/config.h"

namespace sqlsift {

// Scans every base table of config.Database: progress lines and one warning per failed table to
// context.log, every finding in scan order to context.sink, and the counts and tallies by risk
// level in the result.
std::expected<ScanResult, Error> scanDatabase(db::Db& db, const Config& config,
                                              const ScanContext& context);

}  // namespace sqlsift
