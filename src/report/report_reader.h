#pragma once

// Reads back a report in sqlsift's JSON format (json.h) as a stream: a fixed buffer, one finding
// at a time, so that a report of any size is read in flat memory. Only that document is taken:
// the members in sqlsift's order, every finding with its seven strings, whole, and counts that
// agree with the findings. Whitespace between tokens is free, so a copy reformatted by a JSON
// tool still reads.

#include <cstddef>
#include <expected>
#include <functional>
#include <string>
#include <string_view>

#include "detect/finding.h"
#include "error.h"

namespace sqlsift {

// Receives each finding in document order, its strings decoded; valid during the call only.
using ReportFindingHandler = std::function<void(const Finding&)>;

// Receives, before the first finding, the members that stand before the findings: Database,
// Tables and Rows as the document states them (checked against the findings only at the end),
// so that a reader may make room for that many findings.
using ReportHeadHandler = std::function<void(const ScanResult&)>;

// Reads the report in the file at path. The result holds the document's database, tables,
// rows and counts. The error names the file: "open PATH: reason", "read PATH: reason", or
// "PATH: not a sqlsift report: REASON" (with the byte offset where the fault is seen).
std::expected<ScanResult, Error> readReportFile(const std::string& path,
                                                const ReportFindingHandler& onFinding,
                                                const ReportHeadHandler& onHead = nullptr);

// The same for a document in memory; `name` stands for the file in the error.
std::expected<ScanResult, Error> readReportText(std::string_view text, std::string_view name,
                                                const ReportFindingHandler& onFinding,
                                                const ReportHeadHandler& onHead = nullptr);

}  // namespace sqlsift
