#include "detect/table_scan.h"

#include <array>
#include <string_view>
#include <utility>

#include "detect/batch_window.h"
#include "detect/catalogue.h"
#include "detect/row_batch.h"
#include "text/case_fold.h"

namespace sqlsift {
namespace {

// Tried in this order; the first one that names a text-typed column wins.
constexpr std::array<std::string_view, 7> kIdentifierCandidates = {
    "id", "ID", "post_id", "comment_id", "user_id", "option_id", "term_id"};

std::string quoteIdentifier(std::string_view name) {
  std::string out = "`";
  for (char c : name) {
    if (c == '`') out += '`';
    out += c;
  }
  out += '`';
  return out;
}

Selection selectEntries(const std::vector<std::string>& activePatterns) {
  Selection selection;
  for (size_t i = 0; i < patterns.size() && i < selection.size(); ++i) {
    if (activePatterns.empty() || containsFolded(activePatterns, patterns[i].Name)) {
      selection.set(i);
    }
  }
  return selection;
}

}  // namespace

std::string truncate(std::string_view s, size_t maxLen) {
  if (s.size() <= maxLen) return std::string(s);
  std::string out(s.substr(0, maxLen));
  out += "...";
  return out;
}

SelectQuery buildSelectQuery(std::string_view table, const std::vector<std::string>& columns) {
  SelectQuery query;
  for (std::string_view candidate : kIdentifierCandidates) {
    if (containsFolded(columns, candidate)) {
      query.identifierColumn = candidate;
      break;
    }
  }
  query.text = "SELECT * FROM " + quoteIdentifier(table);
  return query;
}

namespace {

// A batch is handed to the matcher pool once it holds this much text.
constexpr size_t kBatchBytes = size_t{256} << 10;
// ... or keeps this much memory alive: rows with large columns that are not searched would
// otherwise keep many read buffers for little text.
constexpr size_t kBatchHeldBytes = 4 * kBatchBytes;

// The result columns that give a row its identifier and are not searched.
struct IdentifierColumns {
  std::vector<size_t> candidates;  // named exactly as the identifier column, in result order
  std::vector<bool> isIdentifier;  // per result column

  std::string_view rowId(std::span<const db::Value> row) const {
    for (size_t c : candidates) {
      if (c < row.size() && row[c]) return *row[c];
    }
    return {};
  }
};

IdentifierColumns findIdentifierColumns(const std::vector<std::string>& names,
                                        std::string_view identifier) {
  IdentifierColumns ids;
  ids.isIdentifier.assign(names.size(), false);
  if (identifier.empty()) return ids;
  for (size_t c = 0; c < names.size(); ++c) {
    if (names[c] == identifier) {
      ids.candidates.push_back(c);
      ids.isIdentifier[c] = true;
    }
  }
  return ids;
}

// Calls fn(column, value) for each value of the row that is searched: present, not an
// identifier column, not empty.
template <typename Fn>
void forEachSearchedValue(std::span<const db::Value> row, const IdentifierColumns& ids,
                          size_t columnCount, Fn&& fn) {
  for (size_t c = 0; c < row.size() && c < columnCount; ++c) {
    if (!row[c] || ids.isIdentifier[c] || row[c]->empty()) continue;
    fn(c, *row[c]);
  }
}

// The one read loop. On the pool, the batch keeps the read buffer that its values lie in, so
// the reader reads on into fresh memory while the pool matches them; the window puts their
// findings back in scan order. With no matcher threads, each row is lent to the batch and
// matched where it lies, before the next read moves it, with no copy.
RiskTally readRows(db::Cursor& cursor, const TableShape& shape, const IdentifierColumns& ids,
                   FindingSink& sink, MatcherPool& pool) {
  BatchWindow window(pool, shape, sink);
  const bool inPlace = window.matchesInPlace();
  RowBatch batch;
  auto handOver = [&] { window.submit(batch); };
  auto startRow = [&](std::string_view rowId) {
    if (inPlace) {
      batch.lendRow(rowId);
    } else {
      batch.addRow(rowId, cursor.holdRow());
    }
  };
  bool rowOpen = false;  // whether batch holds the current row's identifier
  while (cursor.next()) {
    std::span<const db::Value> row = cursor.row();
    const std::string_view rowId = ids.rowId(row);
    rowOpen = false;
    forEachSearchedValue(row, ids, shape.columns->size(), [&](size_t c, std::string_view value) {
      if (value.size() >= kSplitValueBytes) {
        handOver();
        startRow(rowId);
        batch.addValue(c, value);
        handOver();
        rowOpen = false;
        return;
      }
      if (!rowOpen) {
        startRow(rowId);
        rowOpen = true;
      }
      batch.addValue(c, value);
    });
    if (inPlace || batch.bytes() >= kBatchBytes || batch.heldBytes() >= kBatchHeldBytes) {
      handOver();
      rowOpen = false;
    }
  }
  window.submitLast(batch);
  window.finish();
  return window.tally();
}

}  // namespace

std::expected<RiskTally, Error> scanTable(db::Db& db, std::string_view table,
                                          const std::vector<std::string>& columns,
                                          const std::vector<std::string>& activePatterns,
                                          const ScanContext& context) {
  SelectQuery query = buildSelectQuery(table, columns);
  std::expected<db::Cursor, Error> cursor = db.query(query.text);
  if (!cursor) return std::unexpected(cursor.error());

  // Result columns named exactly as the identifier column; the first one present in a row
  // gives that row's identifier, and none of them is searched.
  const std::vector<std::string>& names = cursor->columnNames();
  const IdentifierColumns ids = findIdentifierColumns(names, query.identifierColumn);
  const TableShape shape{table, &names, selectEntries(activePatterns)};

  const RiskTally tally = readRows(*cursor, shape, ids, context.sink, context.pool);

  // Rows that stop coming because of an error still leave a successful scan of what was read;
  // the warning keeps that from passing for a clean table.
  if (cursor->endError()) {
    context.log.warning("Warning: reading table " + std::string(table) +
                        " ended early: " + cursor->endError()->message);
  }
  cursor->close();
  return tally;
}

}  // namespace sqlsift
