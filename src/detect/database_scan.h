#pragma once

#include <expected>

#include "db/handle.h"
#include "detect/finding.h"
#include "error.h"
#include "options/config.h"

namespace sqlsift {

// Scans every base table of config.Database: progress lines on standard output, one warning per
// failed table, every finding in scan order, tallies by risk level.
std::expected<ScanResult, Error> scanDatabase(db::Db& db, const Config& config);

}  // namespace sqlsift
