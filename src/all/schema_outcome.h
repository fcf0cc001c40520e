#pragma once

#include <cstdint>
#include <string>

namespace sqlsift::all {

// What became of one schema.
struct SchemaOutcome {
  std::string Schema;
  std::string ReportPath;  // the report file; written only when Scanned
  bool Scanned = false;
  std::string Failure;     // why not, when not Scanned
  int64_t Tables = 0;
  int64_t High = 0;
  int64_t Medium = 0;
  int64_t Low = 0;
  int64_t Warnings = 0;    // tables that could not be read, and other warnings of the scan
  bool Compared = false;   // compared with a baseline (only when Scanned)
  int64_t New = 0;         // findings the baseline does not hold, when Compared
  std::string NewReportPath;  // their report, when there are any

  int64_t findings() const { return High + Medium + Low; }
};

}  // namespace sqlsift::all
