#pragma once

#include <string>
#include <vector>

#include "all/schema_outcome.h"

namespace sqlsift::all {

// The line written as a schema's scan ends: "[done/total] schema: ...", with the counts when
// the scan ran, with a baseline the number of new findings and their report, and the report
// file or why it was not written.
std::string finishedLine(const SchemaOutcome& outcome, size_t done, size_t total);

// The table written at the end: a header, then one row per schema (schema, tables, high,
// medium, low, with a baseline new, status, report file; for a schema that was not scanned or
// whose report was not written, the reason in place of the file), then one line of totals,
// which count every schema whose scan ran. Schemas with findings come first (most high, then
// medium, then low findings first), then those that could not be scanned, written or wholly
// read, then the clean ones; each group by name.
std::string summaryTable(std::vector<SchemaOutcome> outcomes);

// The status column: "failed" (not scanned), "scanned, report not written", "incomplete, N
// table(s) not read" (or ", table list cut short"), "ok, N warning(s)" (warnings of another kind)
// or "ok".
std::string statusText(const SchemaOutcome& outcome);

}  // namespace sqlsift::all
