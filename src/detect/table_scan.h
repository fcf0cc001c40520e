#pragma once

#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "db/handle.h"
#include "detect/table_findings.h"
#include "detect/scan_context.h"
#include "error.h"

namespace sqlsift {

struct SelectQuery {
  std::string text;              // SELECT * FROM `table`, backticks in the name doubled
  std::string identifierColumn;  // spelled as in the candidate list; empty when none
};

SelectQuery buildSelectQuery(std::string_view table, const std::vector<std::string>& columns);

// Reads every row of the table and matches every value against the selected entries. The
// findings go to context.sink in scan order; the result counts them by risk level.
std::expected<RiskTally, Error> scanTable(db::Db& db, std::string_view table,
                                          const std::vector<std::string>& columns,
                                          const std::vector<std::string>& activePatterns,
                                          const ScanContext& context);

// s itself when at most maxLen bytes long, else its first maxLen bytes and "...".
std::string truncate(std::string_view s, size_t maxLen);

}  // namespace sqlsift
