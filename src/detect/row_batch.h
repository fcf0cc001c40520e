#pragma once

// Values of a stretch of rows copied out of the read buffer, so that the reader can read on
// while they are matched, and the findings that matching them makes.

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

class RowBatch {
 public:
  RowBatch() = default;
  // An empty batch on the memory of an earlier batch's release(), so that a large value is not
  // copied into pages the system must first find and clear.
  explicit RowBatch(std::string storage) : text_(std::move(storage)) { text_.clear(); }

  // Gives up the batch's memory for another batch; this one is left empty.
  std::string release();

  // Starts a row with its identifier (empty when it has none).
  void addRow(std::string_view rowId);
  // Adds a value of the current row, to be matched.
  void addValue(size_t column, std::string_view value);

  bool empty() const { return values_.empty(); }
  size_t valueCount() const { return values_.size(); }
  // The bytes the batch holds, which the reader counts against what it may have in flight.
  size_t bytes() const { return text_.size(); }

  // Matches every value in order: rows in order, within a row the values in the order added.
  void match(const TableShape& shape, Matcher& matcher, const FindingSink& sink,
             MatchedValues& out) const;

  // The batch's only value, for one that is matched entry by entry.
  std::string_view onlyValue(size_t& column, std::string_view& rowId) const;

 private:
  struct Span {
    size_t begin;
    size_t size;
  };
  struct ValueAt {
    size_t row;
    size_t column;
    Span text;
  };
  std::string_view at(Span s) const { return std::string_view(text_).substr(s.begin, s.size); }
  Span store(std::string_view s);

  std::string text_;         // every row identifier and value, back to back
  std::vector<Span> rowIds_;  // one per row
  std::vector<ValueAt> values_;
};

}  // namespace sqlsift
