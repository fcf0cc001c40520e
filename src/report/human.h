#pragma once

#include <expected>
#include <string>
#include <vector>

#include "detect/finding.h"
#include "error.h"
#include "report/human_sink.h"

namespace sqlsift {

// Writes the human-readable report to standard output: the summary, then at most 5 high,
// 3 medium and 2 low findings in full (those the sink kept), the rest of each level only
// counted. The error is console::outStatus's.
std::expected<void, Error> outputHuman(const ScanResult& result, const HumanSink& shown);

// Writes one level's findings: the first maxDisplay in full, then how many more there are.
void printFindings(const std::vector<Finding>& findings, int maxDisplay);

// The bytes outputHuman writes.
std::string renderHuman(const ScanResult& result, const HumanSink& shown);

// The bytes printFindings writes.
std::string renderFindings(const std::vector<Finding>& findings, int maxDisplay);

}  // namespace sqlsift
