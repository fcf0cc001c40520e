#pragma once

#include <cstdint>
#include <string>
#include <string_view>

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

// A finding as the scan makes it: views into the row being matched, valid during the call that
// receives it, so that a finding that is only counted costs no copy.
struct FindingView {
  std::string_view Table;
  std::string_view Column;
  std::string_view RowID;
  std::string_view RiskLevel;
  std::string_view Pattern;
  std::string_view Match;
  std::string_view Snippet;  // the value's first 200 bytes
  bool SnippetCut = false;   // true when the value is longer: "..." follows the snippet
};

// The finding whole, "..." written out.
Finding toFinding(const FindingView& view);

// A finding held whole, as a view (its snippet already carries any "...").
FindingView viewOf(const Finding& finding);

// The outcome of one run; the findings themselves went to the run's sink.
struct ScanResult {
  std::string Database;
  int64_t Tables = 0;  // tables with text columns whose scan succeeded
  int64_t Rows = 0;    // findings of those tables (not rows read)
  int64_t HighRisk = 0;
  int64_t MedRisk = 0;
  int64_t LowRisk = 0;
};

}  // namespace sqlsift
