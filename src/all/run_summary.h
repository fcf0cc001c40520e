#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "all/schema_outcome.h"

namespace sqlsift::all {

// The summary file of a run, beside the reports. A report's name never holds a second dot, so
// no schema's report can have this one.
inline constexpr std::string_view kRunSummaryName = "run.summary.json";

// The summary file's JSON document: the run's exit status and one entry per schema of this run,
// by name: schema, status (as in the summary table), failure (the reason, or null), report (the
// report's file name in the directory, or null when none was written), tables, high, medium,
// low (null when the scan did not run), warnings, tables_not_read, new_findings (null when the
// schema was not compared with a baseline) and new_report (the new findings' file name, or null
// when none was written).
std::string runSummaryJson(std::vector<SchemaOutcome> outcomes, int exitStatus);

}  // namespace sqlsift::all
