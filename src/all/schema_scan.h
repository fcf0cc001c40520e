#pragma once

#include <string>

#include "all/schema_outcome.h"
#include "detect/matcher_pool.h"
#include "options/config.h"

namespace sqlsift::all {

// sqlsift's scan of one schema on a connection of its own, the report written whole or not at all
// (writeWhole) into reportPath, byte for byte as `sqlsift -json -output` writes it. The progress
// lines are dropped; each warning, the database layer's included, goes to standard error as a
// log line that names the schema, and is counted. `connection` gives the login settings and the
// patterns; its Database is replaced by `schema`.
SchemaOutcome scanSchema(const Config& connection, const std::string& schema,
                         const std::string& reportPath, MatcherPool& pool);

}  // namespace sqlsift::all
