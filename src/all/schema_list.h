#pragma once

#include <expected>
#include <string>
#include <vector>

#include "db/handle.h"
#include "error.h"

namespace sqlsift::all {

// The server's own schemas, never scanned.
inline constexpr std::string_view kSystemSchemas[] = {"mysql", "information_schema",
                                                      "performance_schema", "sys"};

// The schemas the account can see (information_schema.SCHEMATA shows only those it holds some
// privilege on), without the server's own and those in `exclude`, sorted by their bytes.
std::expected<std::vector<std::string>, Error> listSchemas(db::Db& db,
                                                           const std::vector<std::string>& exclude);

// The schemas of a run with -include: those of `listed` that `include` names, and the names of
// `include` that are not listed (no such schema, no right on it, the server's own, or
// excluded), each once and sorted by their bytes.
struct SchemaSelection {
  std::vector<std::string> ToScan;
  std::vector<std::string> Missing;
};
SchemaSelection selectSchemas(const std::vector<std::string>& listed,
                              const std::vector<std::string>& include);

}  // namespace sqlsift::all
