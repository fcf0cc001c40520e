#pragma once

#include <string>
#include <string_view>

namespace sqlsift::all {

// The file name of a schema's report: every byte outside [A-Za-z0-9_-] written as %XX
// (upper-case hexadecimal), then ".json". So the name never holds "/" or starts with ".", and two
// schemas never share a file. A name that would pass 255 bytes keeps the first part of its
// encoding and ends with "~" and the 64-bit FNV-1a hash of the schema name in hexadecimal.
std::string reportFileName(std::string_view schema);

// The file name of the report of a schema's new findings: as reportFileName, ".new.json" in
// place of ".json" (a report's own name never holds a dot before its suffix, so the two never
// meet).
std::string newFindingsFileName(std::string_view schema);

}  // namespace sqlsift::all
