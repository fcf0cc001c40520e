#include "detect/table_scan.h"

#include <unicode/uchar.h>

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

#include "console/console.h"
#include "detect/catalogue.h"
#include "detect/matcher.h"
#include "text/utf8.h"

namespace sqlsift {
namespace {

// Tried in this order; the first one that names a text-typed column wins.
constexpr std::array<std::string_view, 7> kIdentifierCandidates = {
    "id", "ID", "post_id", "comment_id", "user_id", "option_id", "term_id"};

constexpr size_t kSnippetBytes = 200;

// A byte that begins no valid UTF-8 sequence stands for itself as a value above every code
// point, so it equals only the same byte and never a character.
constexpr uint32_t kInvalidByteBase = 0x110000;

// The case-folded character at s[i], advancing i past it.
uint32_t nextFolded(std::string_view s, size_t& i) {
  unsigned char c = static_cast<unsigned char>(s[i]);
  if (c < 0x80) {
    ++i;
    return c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c;
  }
  Rune r = decodeRune(s.substr(i));
  if (r.Length == 0) {
    ++i;
    return kInvalidByteBase + c;
  }
  i += r.Length;
  return static_cast<uint32_t>(u_foldCase(static_cast<UChar32>(r.Value), U_FOLD_CASE_DEFAULT));
}

// Equal under Unicode simple case folding, character by character. Folding can change a
// character's length in bytes (U+212A folds to "k"), so lengths say nothing up front.
bool foldEquals(std::string_view a, std::string_view b) {
  size_t i = 0, j = 0;
  while (i < a.size() && j < b.size()) {
    unsigned char x = static_cast<unsigned char>(a[i]);
    unsigned char y = static_cast<unsigned char>(b[j]);
    if (x < 0x80 && y < 0x80) {
      if (x != y) {
        if (x >= 'A' && x <= 'Z') x += 'a' - 'A';
        if (y >= 'A' && y <= 'Z') y += 'a' - 'A';
        if (x != y) return false;
      }
      ++i;
      ++j;
      continue;
    }
    if (nextFolded(a, i) != nextFolded(b, j)) return false;
  }
  return i == a.size() && j == b.size();
}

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
    if (activePatterns.empty() || contains(activePatterns, patterns[i].Name)) {
      selection.set(i);
    }
  }
  return selection;
}

}  // namespace

bool contains(const std::vector<std::string>& list, std::string_view item) {
  for (const std::string& element : list) {
    if (foldEquals(element, item)) return true;
  }
  return false;
}

std::string truncate(std::string_view s, size_t maxLen) {
  if (s.size() <= maxLen) return std::string(s);
  std::string out(s.substr(0, maxLen));
  out += "...";
  return out;
}

SelectQuery buildSelectQuery(std::string_view table, const std::vector<std::string>& columns) {
  SelectQuery query;
  for (std::string_view candidate : kIdentifierCandidates) {
    if (contains(columns, candidate)) {
      query.identifierColumn = candidate;
      break;
    }
  }
  query.text = "SELECT * FROM " + quoteIdentifier(table);
  return query;
}

std::expected<std::vector<Finding>, Error> scanTable(
    db::Db& db, std::string_view table, const std::vector<std::string>& columns,
    const std::vector<std::string>& activePatterns) {
  SelectQuery query = buildSelectQuery(table, columns);
  std::expected<db::Cursor, Error> cursor = db.query(query.text);
  if (!cursor) return std::unexpected(cursor.error());

  // Result columns named exactly as the identifier column; the first one present in a row
  // gives that row's identifier, and none of them is searched.
  const std::vector<std::string>& names = cursor->columnNames();
  std::vector<size_t> identifierColumns;
  std::vector<bool> isIdentifier(names.size(), false);
  if (!query.identifierColumn.empty()) {
    for (size_t c = 0; c < names.size(); ++c) {
      if (names[c] == query.identifierColumn) {
        identifierColumns.push_back(c);
        isIdentifier[c] = true;
      }
    }
  }

  Matcher matcher(selectEntries(activePatterns));
  std::vector<Match> matches;
  std::vector<Finding> findings;
  while (cursor->next()) {
    std::span<const db::Value> row = cursor->row();
    std::string_view rowId;
    for (size_t c : identifierColumns) {
      if (c < row.size() && row[c]) {
        rowId = *row[c];
        break;
      }
    }
    for (size_t c = 0; c < row.size() && c < names.size(); ++c) {
      if (!row[c] || isIdentifier[c]) continue;
      std::string_view value = *row[c];
      if (value.empty()) continue;
      matcher.find(value, matches);
      if (matches.empty()) continue;
      std::string snippet = truncate(value, kSnippetBytes);
      for (const Match& m : matches) {
        const Pattern& entry = patterns[m.pattern];
        findings.push_back(Finding{std::string(table), names[c], std::string(rowId), entry.Risk,
                                   entry.Name, std::string(value.substr(m.begin, m.end - m.begin)),
                                   snippet});
      }
    }
  }
  // Rows that stop coming because of an error still leave a successful scan of what was read;
  // the warning keeps that from passing for a clean table.
  if (cursor->endError()) {
    console::log("Warning: reading table " + std::string(table) +
                 " ended early: " + cursor->endError()->message);
  }
  cursor->close();
  return findings;
}

}  // namespace sqlsift
