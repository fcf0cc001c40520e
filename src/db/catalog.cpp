#include "db/catalog.h"

#include <array>
#include <string>

namespace sqlsift {
namespace {

constexpr std::string_view kTablesQuery =
    "SELECT table_name FROM information_schema.tables\n"
    "\t\tWHERE table_schema = ? AND table_type = 'BASE TABLE'";

constexpr std::string_view kTextColumnsQuery =
    "SELECT column_name FROM information_schema.columns\n"
    "\t\tWHERE table_schema = ? AND table_name = ?\n"
    "\t\tAND data_type IN ('text', 'longtext', 'mediumtext', 'varchar', 'char')\n"
    "\t\tORDER BY ordinal_position";

// The first column of every row as text. Rows that end early (a lost connection, an error in
// place of a row) end the list without an error, but with the warning `incomplete` followed by
// the cause: a scan that silently missed tables or columns would report them clean. A NULL name
// is an error and drops the list.
std::expected<std::vector<std::string>, Error> listNames(db::Db& db, std::string_view query,
                                                         std::span<const std::string_view> args,
                                                         std::string_view incomplete) {
  auto cursor = db.queryWithArgs(query, args);
  if (!cursor) return std::unexpected(cursor.error());
  std::vector<std::string> names;
  while (cursor->next()) {
    auto row = cursor->row();
    if (row.empty() || !row[0]) {
      std::string column = cursor->columnNames().empty() ? "" : cursor->columnNames()[0];
      cursor->close();
      return std::unexpected(Error{"Scan error on column index 0, name \"" + column +
                                   "\": converting NULL to string is unsupported"});
    }
    names.emplace_back(*row[0]);
  }
  if (const auto& cause = cursor->endError()) {
    db.log(std::string(incomplete) + cause->message);
  }
  cursor->close();
  return names;
}

}  // namespace

std::expected<std::vector<std::string>, Error> getTables(db::Db& db, std::string_view dbName) {
  std::array<std::string_view, 1> args{dbName};
  return listNames(db, kTablesQuery, args, "Warning: table list may be incomplete: ");
}

std::expected<std::vector<std::string>, Error> getTextColumns(db::Db& db, std::string_view dbName,
                                                              std::string_view table) {
  std::array<std::string_view, 2> args{dbName, table};
  return listNames(db, kTextColumnsQuery, args,
                   "Warning: column list for " + std::string(table) + " may be incomplete: ");
}

}  // namespace sqlsift
