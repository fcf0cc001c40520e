#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "detect/finding.h"
#include "error.h"

namespace sqlsift {

// Writes the whole result as one JSON document to standard output (outputPath empty) or to the
// file at outputPath. On failure it ends the run through the fatal path.
void outputJSON(const ScanResult& result, const std::string& outputPath);

// The document: two-blank indentation, members in a fixed order, no newline after the last "}".
std::string jsonDocument(const ScanResult& result);

// s as a JSON string, quotes included. "<", ">", "&", U+2028 and U+2029 are escaped so the
// text is safe inside HTML and JavaScript; each byte that begins no valid UTF-8 sequence becomes
// \ufffd, so the result is always valid UTF-8.
std::string jsonString(std::string_view s);

// Creates or truncates the file at path (mode 0644 before the umask) and writes data to it.
// The error reads "open PATH: reason", "write PATH: reason" or "close PATH: reason".
std::expected<void, Error> writeFile(const std::string& path, std::string_view data);

}  // namespace sqlsift
