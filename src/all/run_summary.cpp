/*
 * Builds the run's summary as JSON text by hand, one object per schema in name order, with null
 * where a number is not known.
 */
#include "all/run_summary.h"

#include <algorithm>
#include <filesystem>

#include "all/summary.h"
#include "report/json_string.h"

namespace sqlsift::all {
namespace {

// The value goes in as it is, so callers must pass finished JSON: a number, null or a string
// already through jsonString. The object's final field needs last, since JSON allows no trailing
// comma.
void field(std::string& out, std::string_view name, std::string_view json, bool last = false) {
  out += "      \"";
  out += name;
  out += "\": ";
  out += json;
  out += last ? "\n" : ",\n";
}

// Null keeps a count that was never made apart from a true 0.
std::string countOrNull(bool known, int64_t n) { return known ? std::to_string(n) : "null"; }

}  // namespace

std::string runSummaryJson(std::vector<SchemaOutcome> outcomes, int exitStatus) {
  std::sort(outcomes.begin(), outcomes.end(),
            [](const SchemaOutcome& a, const SchemaOutcome& b) { return a.Schema < b.Schema; });
  std::string out = "{\n  \"exit_status\": " + std::to_string(exitStatus) + ",\n  \"schemas\": [";
  for (size_t i = 0; i < outcomes.size(); ++i) {
    const SchemaOutcome& o = outcomes[i];
    // The comma is written before each entry but the first, so none trails the final one.
    out += i == 0 ? "\n    {\n" : ",\n    {\n";
    field(out, "schema", jsonString(o.Schema));
    field(out, "status", jsonString(statusText(o)));
    field(out, "failure", o.Failure.empty() ? "null" : jsonString(o.Failure));
    field(out, "report",
          o.ReportWritten
              ? jsonString(std::filesystem::path(o.ReportPath).filename().string())
              : "null");
    field(out, "tables", countOrNull(o.Scanned, o.Tables));
    field(out, "high", countOrNull(o.Scanned, o.High));
    field(out, "medium", countOrNull(o.Scanned, o.Medium));
    field(out, "low", countOrNull(o.Scanned, o.Low));
    field(out, "warnings", std::to_string(o.Warnings));
    field(out, "tables_not_read", std::to_string(o.TablesNotRead));
    field(out, "new_findings", countOrNull(o.Compared, o.New));
    field(out, "new_report",
          o.NewReportPath.empty()
              ? "null"
              : jsonString(std::filesystem::path(o.NewReportPath).filename().string()),
          true);
    out += "    }";
  }
  // With no outcomes the bracket closes at once, giving an empty array on one line.
  out += outcomes.empty() ? "]\n}\n" : "\n  ]\n}\n";
  return out;
}

}  // namespace sqlsift::all
