#pragma once

// What every batch of one table scan shares, wherever it is matched: the table's shape, the
// findings of some values with their tally by risk level, and the step from a value's matches
// to findings.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "detect/finding_sink.h"
#include "detect/matcher.h"

namespace sqlsift {

// What every finding of one table scan shares.
struct TableShape {
  std::string_view table;
  const std::vector<std::string>* columns = nullptr;  // the result's column names
  Selection selection;
};

// Findings counted by risk level, compared byte for byte.
struct RiskTally {
  int64_t findings = 0;
  int64_t high = 0;
  int64_t medium = 0;
  int64_t low = 0;

  void count(std::string_view risk);
  void add(const RiskTally& other);
};

// The findings of some values, in the sink's form and in scan order, and their tally.
struct MatchedValues {
  FindingBatch findings;
  RiskTally tally;
};

// Turns the matches of one value into findings: each match in the order given, all with the
// value's first 200 bytes as snippet.
void addFindings(const TableShape& shape, std::string_view rowId, size_t column,
                 std::string_view value, std::span<const Match> matches, const FindingSink& sink,
                 MatchedValues& out);

}  // namespace sqlsift
