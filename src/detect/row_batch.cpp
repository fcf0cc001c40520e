/*
 * Gathers values of successive rows as views, with what keeps them valid: shared read buffers,
 * copies, or nothing for lent rows. Starting a row settles how its text is kept, and addValue
 * files values under that row. match then turns them into findings in the order added.
 */
#include "detect/row_batch.h"

#include <utility>

namespace sqlsift {

std::string_view RowBatch::keep(std::string_view text) {
  textBytes_ += text.size();
  if (!copying_) return text;
  heldBytes_ += text.size();
  return copies_.emplace_back(text);
}

RowBatch RowBatch::successor() const {
  RowBatch next;
  // A batch that held no buffer hands on the mark it was given, so the count carries across it.
  next.countedBefore_ = buffers_.empty() ? countedBefore_ : buffers_.back().get();
  return next;
}

void RowBatch::addRow(std::string_view rowId, const db::HeldBuffer* memory) {
  copying_ = memory == nullptr;
  if (memory && (buffers_.empty() || buffers_.back() != memory->owner)) {
    // Only the first buffer can be the one the batch before counted. A later one may lie where
    // that one lay, once it is freed, and must count.
    if (!buffers_.empty() || memory->owner.get() != countedBefore_) heldBytes_ += memory->bytes;
    buffers_.push_back(memory->owner);
  }
  rowIds_.push_back(keep(rowId));
}

void RowBatch::lendRow(std::string_view rowId) {
  copying_ = false;
  rowIds_.push_back(keep(rowId));
}

void RowBatch::addValue(size_t column, std::string_view value) {
  // The row is the index of the last identifier, so a row must be started first.
  values_.push_back(ValueAt{rowIds_.size() - 1, column, keep(value)});
}

void RowBatch::match(const TableShape& shape, Matcher& matcher, const FindingSink& sink,
                     MatchedValues& out, std::vector<Match>& matches) const {
  for (const ValueAt& v : values_) {
    matcher.find(v.text, matches);
    if (!matches.empty()) addFindings(shape, rowIds_[v.row], v.column, v.text, matches, sink, out);
  }
}

std::string_view RowBatch::onlyValue(size_t& column, std::string_view& rowId) const {
  // Needs a batch that is not empty: front() of an empty vector is undefined.
  const ValueAt& v = values_.front();
  column = v.column;
  rowId = rowIds_[v.row];
  return v.text;
}

void RowBatch::release() { *this = RowBatch(); }

void RowBatch::clear() {
  buffers_.clear();
  copies_.clear();
  copying_ = false;
  rowIds_.clear();
  values_.clear();
  textBytes_ = 0;
  heldBytes_ = 0;
}

}  // namespace sqlsift
