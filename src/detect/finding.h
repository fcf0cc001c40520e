#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace sqlsift {

// One match of one catalogue entry in one stored value.
struct Finding {
  std::string Table;
  std::string Column;
  std::string RowID;      // empty when the row has no usable identifier
  std::string RiskLevel;  // "high", "medium" or "low"
  std::string Pattern;    // the catalogue entry's name
  std::string Match;      // the matched bytes, whole
  std::string Snippet;    // the value's first 200 bytes, "..." appended when cut
};

// The outcome of one run.
struct ScanResult {
  std::string Database;
  int64_t Tables = 0;  // tables with text columns whose scan succeeded
  int64_t Rows = 0;    // findings of those tables (not rows read)
  std::vector<Finding> Findings;
  int64_t HighRisk = 0;
  int64_t MedRisk = 0;
  int64_t LowRisk = 0;
};

}  // namespace sqlsift
