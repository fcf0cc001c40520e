#pragma once

#include <string>
#include <vector>

#include "all/schema_outcome.h"

namespace sqlsift::all {

// The line written as a schema's scan ends: "[done/total] schema: ...", with a baseline the
// number of new findings and their report.
std::string finishedLine(const SchemaOutcome& outcome, size_t done, size_t total);

// The table written at the end: a header, then one row per schema (schema, tables, high,
// medium, low, with a baseline new, status, report file; for a schema that was not scanned,
// the reason in place of the file), then one line of totals. Schemas with findings come first
// (most high, then medium, then low findings first), then those that could not be scanned, then
// the clean ones; each group by name.
std::string summaryTable(std::vector<SchemaOutcome> outcomes);

// The status column: "ok", "ok, N warning(s)" or "failed".
std::string statusText(const SchemaOutcome& outcome);

}  // namespace sqlsift::all
