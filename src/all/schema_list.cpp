/*
 * Reads the schema names off the server, leaves out the server's own and the excluded ones, and
 * splits a list of requested names into those found and those missing. The split searches the list
 * by halves, so it needs the byte order that the reading ends with.
 */
#include "all/schema_list.h"

#include <algorithm>

namespace sqlsift::all {

std::expected<std::vector<std::string>, Error> listSchemas(db::Db& db,
                                                           const std::vector<std::string>& exclude) {
  auto cursor = db.query("SELECT SCHEMA_NAME FROM information_schema.SCHEMATA");
  if (!cursor) return std::unexpected(cursor.error());
  std::vector<std::string> names;
  while (cursor->next()) {
    auto row = cursor->row();
    if (row.empty() || !row[0]) continue;
    std::string name(*row[0]);
    bool left =
        std::find(std::begin(kSystemSchemas), std::end(kSystemSchemas), name) !=
            std::end(kSystemSchemas) ||
        std::find(exclude.begin(), exclude.end(), name) != exclude.end();
    if (!left) names.push_back(std::move(name));
  }
  // A list cut short would leave schemas unscanned without a word: that is a failure here.
  if (const auto& cause = cursor->endError()) {
    // The error is copied while the cursor is still open, so the value returned does not depend on
    // what closing does.
    Error e = *cause;
    cursor->close();
    return std::unexpected(e);
  }
  cursor->close();
  std::sort(names.begin(), names.end());
  return names;
}

SchemaSelection selectSchemas(const std::vector<std::string>& listed,
                              const std::vector<std::string>& include) {
  std::vector<std::string> wanted = include;
  // unique drops equal neighbours, so the sort must come first: {"b", "a", "b"} becomes {"a",
  // "b"}.
  std::sort(wanted.begin(), wanted.end());
  wanted.erase(std::unique(wanted.begin(), wanted.end()), wanted.end());
  SchemaSelection selection;
  for (std::string& name : wanted) {
    const bool found = std::binary_search(listed.begin(), listed.end(), name);
    (found ? selection.ToScan : selection.Missing).push_back(std::move(name));
  }
  return selection;
}

}  // namespace sqlsift::all
