#pragma once

#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "db/handle.h"
#include "error.h"

namespace sqlsift {

// The schema's base tables, in the order the server sends them.
std::expected<std::vector<std::string>, Error> getTables(db::Db& db, std::string_view dbName);

// The table's columns of type text, longtext, mediumtext, varchar or char, in column order.
std::expected<std::vector<std::string>, Error> getTextColumns(db::Db& db, std::string_view dbName,
                                                              std::string_view table);

}  // namespace sqlsift
