/*
 * Turns the matches of one value into encoded findings and counts each by its entry's risk.
 * Encoding and counting go together in one loop, so the tally stays in step with the batch.
 * Tallies of separate batches are summed with add.
 */
#include "detect/table_findings.h"

#include "detect/catalogue.h"

namespace sqlsift {
namespace {

constexpr size_t kSnippetBytes = 200;

}  // namespace

void RiskTally::count(std::string_view risk) {
  // Counted before the level is looked at: an unlisted one, such as "High", raises only this
  // total.
  ++findings;
  if (risk == "high") {
    ++high;
  } else if (risk == "medium") {
    ++medium;
  } else if (risk == "low") {
    ++low;
  }
}

void RiskTally::add(const RiskTally& other) {
  findings += other.findings;
  high += other.high;
  medium += other.medium;
  low += other.low;
}

void addFindings(const TableShape& shape, std::string_view rowId, size_t column,
                 std::string_view value, std::span<const Match> matches, const FindingSink& sink,
                 MatchedValues& out) {
  // 200 bytes are shown whole; 201 are cut.
  const bool cut = value.size() > kSnippetBytes;
  const std::string_view snippet = value.substr(0, kSnippetBytes);
  for (const Match& m : matches) {
    const Pattern& entry = patterns[m.pattern];
    sink.encode(FindingView{shape.table, (*shape.columns)[column], rowId, entry.Risk, entry.Name,
                            value.substr(m.begin, m.end - m.begin), snippet, cut},
                out.findings);
    out.tally.count(entry.Risk);
  }
}

}  // namespace sqlsift
