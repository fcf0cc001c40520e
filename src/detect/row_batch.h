#pragma once

// Values of a stretch of rows, kept where they lie in the read buffer, so that the reader can
// read on while they are matched, and the findings that matching them makes.

#include <cstddef>
#include <deque>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "db/held_buffer.h"
#include "detect/finding_sink.h"
#include "detect/matcher.h"
#include "detect/table_findings.h"

namespace sqlsift {

class RowBatch {
 public:
  // An empty batch for the rows after this one's. A read buffer that both hold counts against
  // this batch alone, so that a buffer's memory is counted once, however many batches it holds
  // values for.
  RowBatch successor() const;

  // Starts a row with its identifier (empty when it has none). `memory` keeps the row's values
  // where they lie; without it, the identifier and the row's values are copied.
  void addRow(std::string_view rowId, const db::HeldBuffer* memory);
  // Starts a row whose identifier and values are neither held nor copied: only for a batch that
  // is matched before the reader reads on, while they still lie where they are.
  void lendRow(std::string_view rowId);
  // Adds a value of the current row, to be matched.
  void addValue(size_t column, std::string_view value);

  bool empty() const { return values_.empty(); }
  size_t valueCount() const { return values_.size(); }
  // The bytes of the identifiers and values: the work that matching them is.
  size_t bytes() const { return textBytes_; }
  // The memory the batch keeps alive, which the reader counts against what it may have in
  // flight: the read buffers it holds, but one that an earlier batch counted, and its copies.
  size_t heldBytes() const { return heldBytes_; }

  // Matches every value in order: rows in order, within a row the values in the order added.
  // matches is scratch room, kept between calls so that a batch of one row costs no allocation.
  void match(const TableShape& shape, Matcher& matcher, const FindingSink& sink,
             MatchedValues& out, std::vector<Match>& matches) const;

  // The batch's only value, for one that is matched entry by entry.
  std::string_view onlyValue(size_t& column, std::string_view& rowId) const;

  // Lets go of the values and of the memory they lie in; the batch is left empty.
  void release();
  // Empties a batch that was matched in place, keeping its room for the next rows.
  void clear();

 private:
  struct ValueAt {
    size_t row;
    size_t column;
    std::string_view text;
  };
  // The text itself, or a copy of it when the current row is not held.
  std::string_view keep(std::string_view text);

  std::vector<std::shared_ptr<const char[]>> buffers_;  // held, each once, in order
  const char* countedBefore_ = nullptr;  // the last buffer of the batch before; only compared
  std::deque<std::string> copies_;  // a deque, so that the views into them stay valid
  bool copying_ = false;             // whether the current row's text is copied
  std::vector<std::string_view> rowIds_;  // one per row
  std::vector<ValueAt> values_;
  size_t textBytes_ = 0;
  size_t heldBytes_ = 0;
};

}  // namespace sqlsift
