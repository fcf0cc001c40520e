#pragma once

#include <string>

#include "detect/finding.h"

namespace sqlsift {

// Writes the whole result as one JSON document to standard output (outputPath empty) or to the
// file at outputPath. On failure it ends the run through the fatal path.
void outputJSON(const ScanResult& result, const std::string& outputPath);

}  // namespace sqlsift
