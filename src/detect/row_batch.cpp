#include "detect/row_batch.h"

#include <utility>

#include "detect/catalogue.h"

namespace sqlsift {
namespace {

constexpr size_t kSnippetBytes = 200;

}  // namespace

void RiskTally::count(std::string_view risk) {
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

RowBatch::Span RowBatch::store(std::string_view s) {
  Span span{text_.size(), s.size()};
  text_.append(s);
  return span;
}

void RowBatch::addRow(std::string_view rowId) { rowIds_.push_back(store(rowId)); }

void RowBatch::addValue(size_t column, std::string_view value) {
  values_.push_back(ValueAt{rowIds_.size() - 1, column, store(value)});
}

void RowBatch::match(const TableShape& shape, Matcher& matcher, const FindingSink& sink,
                     MatchedValues& out) const {
  std::vector<Match> matches;
  for (const ValueAt& v : values_) {
    const std::string_view value = at(v.text);
    matcher.find(value, matches);
    if (!matches.empty()) addFindings(shape, at(rowIds_[v.row]), v.column, value, matches, sink, out);
  }
}

std::string RowBatch::release() {
  rowIds_.clear();
  values_.clear();
  return std::exchange(text_, std::string());
}

std::string_view RowBatch::onlyValue(size_t& column, std::string_view& rowId) const {
  const ValueAt& v = values_.front();
  column = v.column;
  rowId = at(rowIds_[v.row]);
  return at(v.text);
}

}  // namespace sqlsift
