#pragma once

// The run's metrics in the Prometheus text format, for node_exporter's textfile collector (or
// anything else that reads that format): gauges named sqlsift_*, each with its help and type
// lines, one series per schema of the run and a few for the run itself.

#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "all/schema_outcome.h"
#include "error.h"

namespace sqlsift::all {

// What the metrics say about the run as a whole.
struct RunFacts {
  double StartTime = 0;  // seconds since the Unix epoch
  double Duration = 0;   // seconds
  int ExitStatus = 0;
};

// A label value as the text format writes it between its quotes: backslash, double quote and
// line feed escaped (\\, \", \n), and each byte that is not part of valid UTF-8, which the
// format does not allow, written as the text \xHH (so as \\xHH between the quotes).
std::string labelValue(std::string_view value);

// The metrics file's text. Per schema (label schema), sorted by name:
//   sqlsift_schema_scanned                  1 when the scan ran to its end, else 0
//   sqlsift_schema_scan_duration_seconds    from the schema's connection to its reports written
//   sqlsift_schema_findings{risk=...}       by risk level, high, medium and low
//   sqlsift_schema_new_findings             those a baseline does not hold
//   sqlsift_schema_tables_scanned
// and sqlsift_run_start_time_seconds, sqlsift_run_duration_seconds, sqlsift_run_exit_status.
// The findings and tables of a schema whose scan did not run are unknown, so they have no
// series (0 would read as clean); new findings have series only for the schemas compared with
// a baseline, and a metric without any series is left out, help and type lines too.
std::string metricsText(std::vector<SchemaOutcome> outcomes, const RunFacts& run);

// Whether the metrics file at `path` can be put there, checked before the first scan: a file can
// be created in its directory, and `path` is not a directory. The error names the path or the
// directory, and the reason.
std::expected<void, Error> checkMetricsPath(const std::string& path);

}  // namespace sqlsift::all
