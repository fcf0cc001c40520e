#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "detect/finding.h"
#include "error.h"
#include "report/json_sink.h"

namespace sqlsift {

// Writes the whole result as one JSON document to standard output (outputPath empty) or to the
// file at outputPath, the findings copied through from the sink's spool. The error is the
// whole text of the fatal log line: "Failed to marshal JSON: ...", "Failed to write output
// file: ..." or console::outStatus's.
std::expected<void, Error> outputJSON(const ScanResult& result, JsonSink& findings,
                                      const std::string& outputPath);

// Creates or truncates the file at path (mode 0644 before the umask) and writes the document
// into it. The error reads "open PATH: reason", "write PATH: reason" or "close PATH: reason".
// Once the file is open, the findings are moved out of the sink into it: a sink is written
// this way once.
std::expected<void, Error> writeJSONFile(const ScanResult& result, JsonSink& findings,
                                         const std::string& path);

// The document: two-blank indentation, members in a fixed order, no newline after the last "}".
std::expected<std::string, Error> jsonDocument(const ScanResult& result, JsonSink& findings);

}  // namespace sqlsift
