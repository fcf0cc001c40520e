#pragma once

#include <cstdint>
#include <string>

namespace sqlsift::all {

// What became of one schema.
struct SchemaOutcome {
  std::string Schema;
  std::string ReportPath;      // the report file; written only when ReportWritten
  bool Scanned = false;        // the scan ran to its end, so the counts below hold
  bool ReportWritten = false;  // and its report is in ReportPath
  std::string Failure;         // why it was not scanned, or why a report of it was not written
  int64_t Tables = 0;
  int64_t High = 0;
  int64_t Medium = 0;
  int64_t Low = 0;
  int64_t Warnings = 0;          // every warning of the scan, those below included
  int64_t TablesNotRead = 0;     // tables (or their column lists) not read, or not to the end
  bool TableListCut = false;     // the table list itself ended early
  bool Compared = false;         // compared with a baseline (only when Scanned)
  int64_t New = 0;               // findings the baseline does not hold, when Compared
  std::string NewReportPath;     // their report, when there are any and it was written
  bool NewReportFailed = false;  // compared, but the new findings' report could not be written
  double ScanSeconds = 0;        // from the start of its scan to its reports written, or its end

  int64_t findings() const { return High + Medium + Low; }
  // Its report, and with new findings theirs, in place.
  bool written() const { return ReportWritten && !NewReportFailed; }
  // Scanned and written: the schema needs nothing more of this run.
  bool done() const { return Scanned && written(); }
  bool incomplete() const { return TablesNotRead > 0 || TableListCut; }
};

}  // namespace sqlsift::all
